// The process work of one application refresh, on this machine with at least
// 400 processes (the benchmark starts idle children up to that number and ends
// them by closing their input): a sampler pass with the agent sessions built
// over it, and one port scan. Target: at most 25 ms of processor time per
// refresh (all threads), so a refresh every 5 s costs under 0.5 % of a core.

#include <cerrno>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvelProcess/ProcessReader.h"
#include "VardleCore/Agents/LiveAgentSource.h"
#include "VardleCore/Agents/SessionBuilder.h"
#include "VardleCore/Live/LiveServices.h"

extern char** environ;

namespace {

// Processor time of this process (all threads) so far, in user mode and in the kernel, in ms.
struct ProcessorTime {
    double user = 0;
    double system = 0;
    static ProcessorTime now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        return {ms(usage.ru_utime), ms(usage.ru_stime)};
    }
    double total() const { return user + system; }
};

constexpr std::size_t processTarget = 400;

// Idle children (cat reading a pipe) up to processTarget processes in all;
// each ends when its input closes.
class IdleChildren {
public:
    IdleChildren() {
        const std::size_t now = QuorvelProcess::ProcessReader::allPIDs().size();
        char program[] = "cat";
        char* argv[] = {program, nullptr};
        for (std::size_t i = now; i < processTarget; ++i) {
            int input[2];
            if (::pipe2(input, O_CLOEXEC) != 0) break;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            pid_t pid = 0;
            const int spawned = posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(input[0]);
            if (spawned != 0) {
                ::close(input[1]);
                break;
            }
            children_.push_back({pid, input[1]});
        }
    }
    ~IdleChildren() {
        for (const auto& child : children_) ::close(child.input);
        for (const auto& child : children_) {
            int status = 0;
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    IdleChildren(const IdleChildren&) = delete;
    IdleChildren& operator=(const IdleChildren&) = delete;

private:
    struct Child {
        pid_t pid;
        int input;
    };
    std::vector<Child> children_;
};

void refreshProcessWork(benchmark::State& state) {
    const IdleChildren children;
    const auto live = VardleCore::LiveServices::current();
    const std::string& home = live.home();
    const std::uint32_t uid = live.uid();
    VardleCore::LiveAgentSource source;
    source.sample(); // later passes compute rates, as in the running program
    const auto environment = live.processEnvironment();
    std::size_t processes = 0;
    std::size_t rows = 0;
    // Processor time of each step, summed over the refreshes.
    double samplerTotal = 0;
    double sessionsTotal = 0;
    double scanTotal = 0;
    const ProcessorTime before = ProcessorTime::now();
    for (auto _ : state) {
        const ProcessorTime start = ProcessorTime::now();
        const auto sample = source.sample();
        const ProcessorTime sampled = ProcessorTime::now();
        const VardleCore::SessionBuilder builder(VardleCore::AgentCatalog(home), live.projectResolver(true), uid);
        auto sessions = builder.build(
            sample, [&source](std::int32_t pid) { return source.arguments(pid); },
            [&source](std::int32_t pid) { return source.workingDirectory(pid); });
        const ProcessorTime built = ProcessorTime::now();
        const VardleCore::PortScanner scanner(*environment, live.classifier(), live.projectResolver(true), uid);
        auto scanned = scanner.scan({});
        const ProcessorTime scannedAt = ProcessorTime::now();
        samplerTotal += sampled.total() - start.total();
        sessionsTotal += built.total() - sampled.total();
        scanTotal += scannedAt.total() - built.total();
        rows = scanned.size();
        benchmark::DoNotOptimize(sessions);
        benchmark::DoNotOptimize(scanned);
    }
    const ProcessorTime after = ProcessorTime::now();
    // Where the processor time goes: the program's own work, and the kernel's
    // (reading /proc and the socket table) on its behalf; and by step.
    const auto perRefresh = static_cast<double>(state.iterations());
    state.counters["user_ms"] = (after.user - before.user) / perRefresh;
    state.counters["system_ms"] = (after.system - before.system) / perRefresh;
    state.counters["sampler_ms"] = samplerTotal / perRefresh;
    state.counters["sessions_ms"] = sessionsTotal / perRefresh;
    state.counters["scan_ms"] = scanTotal / perRefresh;
    processes = QuorvelProcess::ProcessReader::allPIDs().size();
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(refreshProcessWork)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
