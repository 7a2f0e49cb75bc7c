// One processor-sampler pass and one listening-socket read (afresh, and by a
// scanner kept between passes) over this machine's real process table, beside a `ps -e -o pid,ppid,uid,rss,cputime,comm` run
// timed the same way. Target: a sampler pass costs no more than that ps run.
// The listening-socket reads run twice: with each process's descriptor count
// as this kernel gives it in the size of /proc/PID/fd (from Linux 6.2 on), and
// with that size withheld, as earlier kernels give it (the count then comes
// from a listing of the folder).

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "QuorvelProcess/ProcessSampler.h"

extern char** environ;

namespace {

using namespace QuorvelProcess;

void samplerPass(benchmark::State& state) {
    ProcessSampler sampler(std::make_shared<LiveProcessSource>(), MachClock::current());
    sampler.sample(); // later passes compute rates, as in the running program
    std::size_t processes = 0;
    for (auto _ : state) {
        auto sample = sampler.sample();
        processes = sample.processes.size();
        benchmark::DoNotOptimize(sample);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(samplerPass)->Unit(benchmark::kMillisecond);

// The live process table, with no descriptor count in any folder.
class SizeWithheld final : public ListeningSocketScanner::Source {
public:
    std::vector<Platform::ListeningSocketRecord> table() const override { return live_->table(); }
    std::vector<std::int32_t> pids() const override { return live_->pids(); }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override { return live_->startStamp(pid); }
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing) const override {
        auto folder = live_->descriptorFolder(pid, countByListing);
        if (folder && !countByListing) folder->count = 0;
        return folder;
    }
    std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override {
        return live_->descriptorCount(pid);
    }
    std::optional<std::uint32_t> onlyReadableOwner() const override { return live_->onlyReadableOwner(); }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        return live_->descriptors(pid);
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        return live_->descriptorSockets(pid, fds);
    }

private:
    std::shared_ptr<const Source> live_ = ListeningSocketScanner::liveSource();
};

std::shared_ptr<const ListeningSocketScanner::Source> sourceFor(bool sizeWithheld) {
    if (sizeWithheld) return std::make_shared<SizeWithheld>();
    return ListeningSocketScanner::liveSource();
}

// As ListeningSocketScanner::scanOnce() reads.
void listeningSocketsRead(benchmark::State& state, bool sizeWithheld) {
    const auto source = sourceFor(sizeWithheld);
    std::size_t sockets = 0;
    for (auto _ : state) {
        auto result = ListeningSocketScanner(1, source).scan().held;
        sockets = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["sockets"] = static_cast<double>(sockets);
}
BENCHMARK_CAPTURE(listeningSocketsRead, sizeAsThisKernelGivesIt, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(listeningSocketsRead, sizeWithheld, true)->Unit(benchmark::kMillisecond);

// The refresh's scan: one scanner kept from pass to pass, as the running
// program keeps it (every tenth pass still reads every process).
void keptListeningSocketScan(benchmark::State& state, bool sizeWithheld) {
    ListeningSocketScanner scanner(1, sourceFor(sizeWithheld));
    scanner.scan();
    std::size_t sockets = 0;
    for (auto _ : state) {
        auto result = scanner.scan();
        sockets = result.held.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["sockets"] = static_cast<double>(sockets);
}
BENCHMARK_CAPTURE(keptListeningSocketScan, sizeAsThisKernelGivesIt, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(keptListeningSocketScan, sizeWithheld, true)->Unit(benchmark::kMillisecond);

// ps -e -o pid,ppid,uid,rss,cputime,comm, its output read to the end.
void psCommand(benchmark::State& state) {
    std::vector<std::string> args{"ps", "-e", "-o", "pid,ppid,uid,rss,cputime,comm"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::size_t lines = 0;
    for (auto _ : state) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "ps", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            state.SkipWithError("ps could not be started");
            return;
        }
        std::string text;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        benchmark::DoNotOptimize(text);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(psCommand)->Unit(benchmark::kMillisecond);

} // namespace
