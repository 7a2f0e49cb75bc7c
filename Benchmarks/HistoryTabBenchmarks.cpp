// The History tab and the history files at the scale a busy machine reaches.
//
// BM_HistoryTabOpens: a week of 1,500 records a day, 20 ports each, drawn from
// 10,000 distinct (port, program) pairs, and one record of 20,000 ports, in a
// temporary folder. The tab is opened the way the application opens it: the
// files are read and summarised on a worker thread while the main thread runs
// its event loop, then the summary is handed to the view, which shows it.
// Reported: the worst main-thread stall from opening until shown (stallMs:
// the larger of a probe queued to the main thread every 5 ms and the timed
// main-thread step of taking the summary and drawing it, mainStepMs), the
// time until shown (shownMs), the main thread's step on scrolling to the end
// (scrollMs), the port lines shown (portLines) and the process's peak memory
// (peakMiB). Targets: stall <= 100 ms, shown <= 1 s, peak <= 200 MiB.
//
// BM_ReadAndSummariseLargeDay: one day file of about 500 MB (records of 20
// ports from the same 10,000 pairs) read and summarised as the History tab
// does; time per run and peak memory of the reading (peakMiB, target < 64 MiB).
// Its file is written to a temporary folder and removed at the end.

#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "HistoryStreaming.h"
#include "PeakMemory.h"

#include "Common/Calendar.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "SpyModel.h"
#include "VardleCore/Reports/HistoryStore.h"
#include "VardleCore/Reports/HistorySummary.h"

namespace {

using namespace VardleCore;
using Common::TimePoint;
using Clock = std::chrono::steady_clock;

const TimePoint now = *Common::parseISO8601("2026-03-10T23:59:55Z");
constexpr int pairs = 10'000;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/qv-bench-history-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The pair with this number: ports from 1024 up, programs that share ports.
HistoryPort pairPort(int pair) {
    static const char* exposures[] = {"This Mac only", "One network", "All networks"};
    return HistoryPort{1024 + pair / 2, "server-" + std::to_string(pair % 997), exposures[pair % 3],
                       pair % 4 == 0 ? std::optional<std::string>("~/code/project-" + std::to_string(pair % 50))
                                     : std::nullopt};
}

HistoryEntry record(TimePoint time, int index, int ports) {
    HistoryEntry entry;
    entry.time = time;
    for (int p = 0; p < ports; ++p) entry.ports.push_back(pairPort((index * 7919 + p * 104729) % pairs));
    entry.sessions.push_back(HistorySession{"Codex", "~/code/agent", 12.5, 1'500'000'000LL});
    return entry;
}

using BenchmarkSupport::peakMemoryMiB;
using BenchmarkSupport::resetPeakMemory;

// A week of 1,500 records a day, and one record of 20,000 ports.
std::string writeWeek() {
    const std::string folder = temporaryFolder();
    const HistoryStore store(folder, Common::Calendar::utc());
    std::ofstream file;
    std::string open;
    constexpr int perDay = 1500;
    for (int i = 0; i < 7 * perDay; ++i) {
        const TimePoint time = now - std::chrono::seconds(static_cast<long long>(7 * perDay - 1 - i) * 57);
        HistoryEntry entry = record(time, i, i == 7 * perDay - 100 ? 20'000 : 20);
        if (i == 7 * perDay - 100) {
            entry.ports.clear();
            for (int p = 0; p < 20'000; ++p) entry.ports.push_back(HistoryPort{p % 65536, "wide-" + std::to_string(p % 3), "One network", std::nullopt});
        }
        const std::string path = store.fileURL(entry.time);
        if (path != open) {
            file.close();
            file.open(path, std::ios::binary | std::ios::app);
            open = path;
        }
        file << *entry.jsonLine();
    }
    return folder;
}

// Probes the main thread every 5 ms and keeps the longest wait.
class StallProbe {
public:
    explicit StallProbe(QObject* target) : target_(target) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const auto t0 = Clock::now();
                auto done = std::make_shared<std::atomic<bool>>(false);
                QMetaObject::invokeMethod(
                    target_,
                    [this, t0, done] {
                        const double waited = milliseconds(Clock::now() - t0);
                        std::lock_guard lock(mutex_);
                        worst_ = std::max(worst_, waited);
                        *done = true;
                    },
                    Qt::QueuedConnection);
                while (!*done && !stop_) std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~StallProbe() {
        stop_ = true;
        thread_.join();
    }
    double worst() {
        std::lock_guard lock(mutex_);
        return worst_;
    }

private:
    QObject* target_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    double worst_ = 0;
};

void BM_HistoryTabOpens(benchmark::State& state) {
    const std::string folder = writeWeek();
    const HistoryStore store(folder, Common::Calendar::utc());
    double stall = 0;
    double shown = 0;
    double scroll = 0;
    double step = 0;
    double peak = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        ViewsTest::SpyModel model;
        QuorvelVardle::HistoryView view(model);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(980, 760);
        view.show();
        QApplication::processEvents();
        QObject target;
        resetPeakMemory();

        double worstStep = 0;
        const auto start = Clock::now();
        StallProbe probe(&target);
        // The worker's share, as the application's load runs it.
        std::future<HistorySummary> summary = std::async(std::launch::async, [&store] {
            HistorySummary::Builder builder(Common::Calendar::utc());
            store.forEachRecord(now, [&builder](const HistoryEntry& entry) { builder.add(entry); });
            return builder.finish();
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (summary.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
            poll.stop();
            // The main thread's share: take the summary, rebuild, draw.
            const auto taken = Clock::now();
            model.setHistorySummary(summary.get());
            view.repaint();
            worstStep = std::max(worstStep, milliseconds(Clock::now() - taken));
            loop.quit();
        });
        poll.start(1);
        loop.exec();
        shown = milliseconds(Clock::now() - start);
        lines = static_cast<std::size_t>(view.portsSeen().rowCount());

        // Scrolling to the end draws the last lines only.
        auto* scrollArea = view.findChild<QScrollArea*>();
        const auto scrolled = Clock::now();
        scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
        view.repaint();
        scroll = milliseconds(Clock::now() - scrolled);
        QApplication::processEvents();
        stall = std::max(probe.worst(), worstStep);
        step = worstStep;
        peak = peakMemoryMiB();
    }
    std::filesystem::remove_all(folder);
    state.counters["stallMs"] = stall;
    state.counters["shownMs"] = shown;
    state.counters["scrollMs"] = scroll;
    state.counters["mainStepMs"] = step;
    state.counters["peakMiB"] = peak;
    state.counters["portLines"] = static_cast<double>(lines);
}
BENCHMARK(BM_HistoryTabOpens)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadAndSummariseLargeDay(benchmark::State& state) {
    const std::string folder = temporaryFolder();
    const HistoryStore store(folder, Common::Calendar::utc());
    std::size_t written = 0;
    {
        std::ofstream file(store.fileURL(now), std::ios::binary);
        const TimePoint dayStart = Common::Calendar::utc().startOfDay(now);
        for (int i = 0; written < 500ULL * 1000 * 1000; ++i) {
            const std::string line = *record(dayStart + std::chrono::milliseconds(i * 200), i, 20).jsonLine();
            file << line;
            written += line.size();
        }
    }
    BenchmarkSupport::streamAndSummarise(state, store, now);
    std::filesystem::remove_all(folder);
    state.counters["fileMB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_ReadAndSummariseLargeDay)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QuorvelVardle::Theme::apply(QuorvelVardle::Appearance::light);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
