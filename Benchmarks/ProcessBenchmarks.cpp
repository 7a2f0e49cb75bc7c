// One processor-sampler pass and one listening-socket read (afresh, and by a
// scanner kept between passes) over this machine's real process table, beside a `ps -e -o pid,ppid,uid,rss,cputime,comm` run
// timed the same way. Target: a sampler pass costs no more than that ps run.

#include <algorithm>
#include <cerrno>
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

void listeningSocketsRead(benchmark::State& state) {
    std::size_t sockets = 0;
    for (auto _ : state) {
        auto result = ListeningSockets::read();
        sockets = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["sockets"] = static_cast<double>(sockets);
}
BENCHMARK(listeningSocketsRead)->Unit(benchmark::kMillisecond);

// The refresh's scan: one scanner kept from pass to pass, as the running
// program keeps it (every tenth pass still reads every process).
void keptListeningSocketScan(benchmark::State& state) {
    ListeningSocketScanner scanner;
    scanner.scan();
    std::size_t sockets = 0;
    for (auto _ : state) {
        auto result = scanner.scan();
        sockets = result.held.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["sockets"] = static_cast<double>(sockets);
}
BENCHMARK(keptListeningSocketScan)->Unit(benchmark::kMillisecond);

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
