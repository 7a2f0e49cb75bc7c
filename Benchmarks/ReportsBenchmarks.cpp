// History and export at scale. A week of history at one record every 5 s
// (120,960 lines of 20 ports and 3 sessions each) is written once to a
// temporary folder; the benchmarks then read it back and summarise it, and
// export a snapshot of 500 ports, 10 runtimes with 200 containers and 20
// sessions. Targets on the reference machine: the week read and summarised in
// under 0.5 s and 64 MiB peak memory (peakMiB), each export under 20 ms.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "HistoryStreaming.h"
#include "PeakMemory.h"

#include "Common/Calendar.h"
#include "VardleCore/Reports/ExportSnapshot.h"
#include "VardleCore/Reports/HistoryStore.h"
#include "VardleCore/Reports/HistorySummary.h"

namespace {

using namespace VardleCore;
using Common::TimePoint;

// One record every 5 s makes 17,280 a day, so an index divided by 720 counts hours from the start
// of the week.
constexpr int recordsPerDay = 24 * 60 * 60 / 5;
constexpr int days = 7;

// 23:59:55 is the last 5 s slot of a UTC day, so the week fills whole days: index 0 falls on
// 2026-03-04T00:00:00Z and index 120,959 on this instant.
const TimePoint now = *Common::parseISO8601("2026-03-10T23:59:55Z");

HistoryEntry weekRecord(int index) {
    static const char* processes[] = {"node", "postgres", "redis-server", "python3", "java", "ruby", "nginx", "deno"};
    static const char* exposures[] = {"This Mac only", "One network", "All networks"};
    HistoryEntry entry;
    entry.time = now - std::chrono::seconds(5LL * (days * recordsPerDay - 1 - index));
    // The last three listeners move up by 100 for one hour in every three: records 0 to 719 list
    // ports 3117 to 3119, and records 720 to 2159 list 3017 to 3019. Odd values of p carry a
    // project folder, even ones none.
    for (int p = 0; p < 20; ++p) {
        // Mostly the same listeners, a few that come and go.
        const int port = 3000 + p + ((index / 720) % 3 == 0 && p > 16 ? 100 : 0);
        entry.ports.push_back(HistoryPort{port, processes[p % 8], exposures[p % 3],
                                          p % 2 ? std::optional<std::string>("~/code/project-" + std::to_string(p))
                                                : std::nullopt});
    }
    // The third value depends on index % 7, so it changes from one record to the next and stays
    // between 12.5 and 20.5.
    for (int s = 0; s < 3; ++s) {
        entry.sessions.push_back(HistorySession{s == 0 ? "Claude Code" : "Codex",
                                                "~/code/agent-" + std::to_string(s), 12.5 + s + (index % 7),
                                                1'500'000'000LL + s});
    }
    return entry;
}

// The folder with a week of day files, written once per run.
const HistoryStore& week() {
    // A function-local static is built on the first call, so both reading benchmarks share one
    // folder and the week is written only once.
    static const HistoryStore store = [] {
        std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qv-bench-XXXXXX";
        // mkdtemp replaces the X's in place, so from here on pattern holds the path of the folder
        // it created.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        // The store gets a UTC calendar, matching the times in weekRecord; the list benchmark
        // hands the same one to the summary, so the machine's own zone plays no part there.
        HistoryStore made(pattern, Common::Calendar::utc());
        std::ofstream file;
        std::string open;
        for (int i = 0; i < days * recordsPerDay; ++i) {
            const HistoryEntry entry = weekRecord(i);
            const std::string path = made.fileURL(entry.time);
            // Records come in time order, so the stream is reopened only when the path changes;
            // open starts empty, which makes the first record open a file.
            if (path != open) {
                // The old file must be closed first, because open() fails on a stream that already
                // has one. On the first pass there is nothing to close and failbit is set, but a
                // successful open() clears it.
                file.close();
                file.open(path, std::ios::binary | std::ios::app);
                open = path;
            }
            file << *entry.jsonLine();
        }
        file.close();
        // Removed at exit; the path is kept where static destruction cannot reach it.
        static const std::string* folder = new std::string(made.directory());
        // std::atexit takes a plain function pointer, so this lambda can capture nothing; it
        // reaches folder because that is static.
        std::atexit([] { std::system(("rm -rf '" + *folder + "'").c_str()); });
        return made;
    }();
    return store;
}

using BenchmarkSupport::peakMemoryMiB;
using BenchmarkSupport::resetPeakMemory;

void BM_ReadWeekAndSummarise(benchmark::State& state) {
    // Fetched before state is passed on, so if this benchmark is the first to need the folder, the
    // writing is done before the measuring starts.
    const HistoryStore& store = week();
    BenchmarkSupport::streamAndSummarise(state, store, now);
}
BENCHMARK(BM_ReadWeekAndSummarise)->Unit(benchmark::kMillisecond)->Iterations(5);

// The list form keeps every record in memory at once.
void BM_ReadWeekAsListAndSummarise(benchmark::State& state) {
    const HistoryStore& store = week();
    double peak = 0;
    for (auto _ : state) {
        // Reset in each iteration so that a reading covers that pass alone; the counter then
        // reports the highest of them.
        resetPeakMemory();
        const auto entries = store.read(now);
        const HistorySummary summary = HistorySummary::make(entries, store.calendar());
        benchmark::DoNotOptimize(summary);
        // Read while entries and summary are both still alive, so the peak includes the whole
        // list.
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["peakMiB"] = peak;
}
BENCHMARK(BM_ReadWeekAsListAndSummarise)->Unit(benchmark::kMillisecond)->Iterations(2);

// Builds the same data on every call, from loop indexes and fixed values, so the Markdown and JSON
// exports render equal snapshots. Names repeat on purpose of the modulo: 500 ports share 40
// process names and 25 projects.
ExportSnapshot bigSnapshot() {
    std::vector<PortRow> ports;
    for (int i = 0; i < 500; ++i) {
        PortRow row{.port = static_cast<std::uint16_t>(1024 + i),
                    .addresses = {"127.0.0.1", "::1"},
                    .addressClass = static_cast<AddressClass>(i % 3),
                    .pid = 1000 + i,
                    .startTime = 1'700'000'000'000'000ULL + static_cast<std::uint64_t>(i),
                    .processName = "process-" + std::to_string(i % 40),
                    .project = ProjectInfo{"~/code/project-" + std::to_string(i % 25), true}};
        // Every tenth port, 50 in all, belongs to a container.
        if (i % 10 == 0) row.container = ContainerRef{"id", "container-" + std::to_string(i), "image", "docker"};
        ports.push_back(std::move(row));
    }
    std::vector<RuntimeSummary> runtimes;
    for (int r = 0; r < 10; ++r) {
        RuntimeSummary runtime{"Runtime " + std::to_string(r), {}, 25'300'000'000ULL * static_cast<unsigned>(r)};
        for (int c = 0; c < 20; ++c) {
            // Each container is published on the same port for IPv4 and IPv6, and 7 of the 20 in a
            // runtime are "exited" (c = 0, 3, up to 18). The ids are all equal, so they cannot
            // tell containers apart.
            runtime.containers.push_back(ContainerInfo{std::string(64, 'a'),
                                                       {"/service-" + std::to_string(c)},
                                                       "registry.example/team/image:" + std::to_string(c),
                                                       c % 3 ? "running" : "exited",
                                                       "Up 3 hours",
                                                       {PublishedPort{"0.0.0.0", 80, static_cast<std::uint16_t>(8000 + c), "tcp"},
                                                        PublishedPort{"::", 80, static_cast<std::uint16_t>(8000 + c), "tcp"}}});
        }
        runtimes.push_back(std::move(runtime));
    }
    std::vector<AgentSession> sessions;
    AgentStatusMap statuses;
    for (int s = 0; s < 20; ++s) {
        // The sessions have 0 to 3 children in turn, each a value-initialised entry, so only their
        // number varies.
        AgentSession session{.tool = static_cast<AgentTool>(s % 5),
                             .version = "1.2." + std::to_string(s),
                             .managedBy = std::nullopt,
                             .root = ProcessRef{QuorvelProcess::ProcessIdentity(5000 + s, 42), "agent", std::nullopt, {}},
                             .wrapper = std::nullopt,
                             .project = ProjectInfo{"~/code/agent-" + std::to_string(s), true},
                             .children = std::vector<QuorvelProcess::ProcessUsage>(static_cast<std::size_t>(s % 4)),
                             .startTime = 42,
                             .footprint = 2'000'000'000ULL + static_cast<unsigned>(s),
                             .cpuPercent = std::nullopt};
        AgentStatus status;
        status.cpuNow = 10.0 * s + 0.25;
        status.isBusy = s % 2 == 0;
        // The status is stored under the session's id, which has to be read before the session is
        // moved from on the next line.
        statuses.emplace(session.id(), status);
        sessions.push_back(std::move(session));
    }
    return ExportSnapshot::make(ports, runtimes, sessions, statuses, now);
}

// The snapshot and the calendar are made before the loop, so only the rendering is timed. The
// calendar is the machine's live one, unlike the UTC calendar of the history.
void BM_ExportMarkdown(benchmark::State& state) {
    const ExportSnapshot snapshot = bigSnapshot();
    const Common::Calendar calendar = Common::Calendar::current();
    for (auto _ : state) benchmark::DoNotOptimize(ExportRenderer::markdown(snapshot, calendar, {}));
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

void BM_ExportJson(benchmark::State& state) {
    const ExportSnapshot snapshot = bigSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(ExportRenderer::json(snapshot));
}
BENCHMARK(BM_ExportJson)->Unit(benchmark::kMillisecond);

} // namespace
