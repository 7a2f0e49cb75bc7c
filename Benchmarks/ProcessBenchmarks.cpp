// One processor-sampler pass and one listening-socket read (afresh, and by a
// scanner kept between passes) over this machine's real process table, beside a `ps -e -o pid,ppid,uid,rss,cputime,comm` run
// timed the same way. Target: a sampler pass costs no more than that ps run.
// The listening-socket reads run twice: with each process's descriptor count
// as this kernel gives it in the size of /proc/PID/fd (from Linux 6.2 on), and
// with that size withheld, as earlier kernels give it (the count then comes
// from a listing of the folder).

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/ListeningSockets.h"
#include "QuorvelProcess/ProcessSampler.h"
#include "SendDescriptor.h"
#include "SizeWithheld.h"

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

using Bench::sourceFor;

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

// 1,000 listeners of this process on 127.0.0.1, for the span of a benchmark.
class OwnListeners {
public:
    explicit OwnListeners(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 4) != 0) {
                if (fd >= 0) ::close(fd);
                return;
            }
            fds_.push_back(fd);
        }
    }
    ~OwnListeners() {
        for (const int fd : fds_) ::close(fd);
    }
    OwnListeners(const OwnListeners&) = delete;
    OwnListeners& operator=(const OwnListeners&) = delete;
    std::size_t size() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};

// A listener sent over a local connection of this process and never taken:
// in flight, held by no process, for the span of a benchmark.
class ListenerInFlight {
public:
    ListenerInFlight() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) return;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0) {
            if (listener >= 0) ::close(listener);
            return;
        }
        sent_ = sendDescriptor(pair_[0], listener);
        ::close(listener);
    }
    ~ListenerInFlight() {
        for (const int fd : pair_) {
            if (fd >= 0) ::close(fd);
        }
    }
    ListenerInFlight(const ListenerInFlight&) = delete;
    ListenerInFlight& operator=(const ListenerInFlight&) = delete;
    bool sent() const { return sent_; }

private:
    int pair_[2] = {-1, -1};
    bool sent_ = false;
};

// A kept pass at 1,000 listeners of this process, as the refresh runs it, and
// the same while one listener is in flight for good: held by no process, it
// is looked for by the walks of the first two passes that find it so, then by
// every tenth pass's walk (in both). Their processor times per pass compared
// tell what a listener left in flight costs once it has stayed so. Run as root in a network namespace of its
// own (`unshare -n`), so the machine's own listeners are not in the table.
void keptPassWithAListenerInFlight(benchmark::State& state, bool sizeWithheld, bool inFlight) {
    const OwnListeners listeners(1000);
    std::optional<ListenerInFlight> flight;
    if (inFlight) flight.emplace();
    if (listeners.size() < 1000 || (flight && !flight->sent())) {
        state.SkipWithError("could not open 1,000 listeners and one in flight (raise the descriptor limit)");
        return;
    }
    ListeningSocketScanner scanner(1, sourceFor(sizeWithheld));
    scanner.scan();
    std::size_t walks = 0;
    for (auto _ : state) {
        auto result = scanner.scan();
        walks += scanner.lastPass().walkedAll ? 1 : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["walkedShare"] = static_cast<double>(walks) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(keptPassWithAListenerInFlight, sizeAsThisKernelGivesIt, false, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(keptPassWithAListenerInFlight, sizeAsThisKernelGivesItOneInFlight, false, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(keptPassWithAListenerInFlight, sizeWithheld, true, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(keptPassWithAListenerInFlight, sizeWithheldOneInFlight, true, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// A minute of refreshes with the window open (12 passes, one every 5 s) from
// the moment a listener goes into flight and stays there (its sender ended,
// its receiver never takes it), against the same minute without it: the
// passes the socket makes walk over every process are all in it. Each
// iteration is one such minute on the kept scanner, a new listener going
// into flight at its start; the processor time per iteration divided by 12
// is the mean cost of a refresh's scan in that minute.
void minuteFromAListenerGoingIntoFlight(benchmark::State& state, bool sizeWithheld, bool inFlight) {
    const OwnListeners listeners(1000);
    if (listeners.size() < 1000) {
        state.SkipWithError("could not open 1,000 listeners (raise the descriptor limit)");
        return;
    }
    ListeningSocketScanner scanner(1, sourceFor(sizeWithheld));
    for (int pass = 0; pass < 3; ++pass) scanner.scan();
    std::size_t walks = 0;
    for (auto _ : state) {
        std::optional<ListenerInFlight> flight;
        if (inFlight) flight.emplace();
        for (int pass = 0; pass < 12; ++pass) {
            auto result = scanner.scan();
            walks += scanner.lastPass().walkedAll ? 1 : 0;
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["walksPerMinute"] = static_cast<double>(walks) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(minuteFromAListenerGoingIntoFlight, sizeAsThisKernelGivesIt, false, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(minuteFromAListenerGoingIntoFlight, sizeAsThisKernelGivesItOneInFlight, false, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(minuteFromAListenerGoingIntoFlight, sizeWithheld, true, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(minuteFromAListenerGoingIntoFlight, sizeWithheldOneInFlight, true, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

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
