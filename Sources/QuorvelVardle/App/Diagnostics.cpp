/*
 * Measures the running application and writes the figures as one JSON report: refresh durations,
 * the times at which named marks were first reached, processor time, peak memory and the longest
 * main-thread stall. Creating the recorder also starts a watchdog thread, which keeps queuing
 * small probes to the main thread and times how long each waits to run. Refresh durations and
 * marks collect in the recorder until write turns them, with the watchdog's worst wait, into the
 * report.
 */
#include "QuorvelVardle/App/Diagnostics.h"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <thread>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <time.h>
#include <unistd.h>

#include "Common/JsonWriter.h"
#include "Platform/AtomicFile.h"
#include "Platform/ProcessInfo.h"
#include "Platform/Thread.h"

namespace QuorvelVardle {

// What the watchdog thread shares with the recorder and with the probes it
// queues: the worst wait under its own lock, and the main-thread object the
// probes are queued to, guarded so that it is never used once it is gone.
struct Diagnostics::Watchdog::State {
    mutable std::mutex worstLock;
    double worst = 0;

    std::mutex targetLock;
    QObject* target = nullptr;  // lives on the main thread
    bool stopped = false;
    bool started = false;
};

Diagnostics::Watchdog::Watchdog() : state_(std::make_shared<State>()) {}

// Must run on the main thread, where the target lives. Once stopped is set under the lock, the
// thread queues nothing more and ends at its next round; it is not joined, and its own share of
// the state keeps that alive until then.
Diagnostics::Watchdog::~Watchdog() {
    QObject* target = nullptr;
    {
        std::lock_guard lock(state_->targetLock);
        state_->stopped = true;
        target = std::exchange(state_->target, nullptr);
    }
    delete target;  // queued probes that never ran go with it
}

void Diagnostics::Watchdog::start() {
    {
        std::lock_guard lock(state_->targetLock);
        if (state_->started) return;
        state_->started = true;
        state_->target = new QObject();  // made here, so it belongs to the main thread
    }
    // The thread holds the state, not the watchdog object, since being detached it may outlive
    // that object.
    std::thread([state = state_] {
        Platform::setCurrentThreadName(threadName);
        for (;;) {
            const std::uint64_t t0 = Platform::ProcessInfo::monotonicNanoseconds();
            // Shared with the probe, because the wait below may give up and start a new round
            // while this probe is still queued.
            auto signal = std::make_shared<std::binary_semaphore>(0);
            {
                // Held from the check of stopped until the probe is queued, so the destructor
                // cannot delete the target in between.
                std::lock_guard lock(state->targetLock);
                if (state->stopped) return;
                QMetaObject::invokeMethod(
                    state->target,
                    [state, signal, t0] {
                        // Nanoseconds to milliseconds. If the main thread blocks for 12 s, probes
                        // queued at about 0, 5 and 10 s report roughly 12000, 7000 and 2000, and
                        // the first one sets the worst.
                        const double elapsed =
                            static_cast<double>(Platform::ProcessInfo::monotonicNanoseconds() - t0) / 1e6;
                        {
                            std::lock_guard worstLock(state->worstLock);
                            if (state->worst <= elapsed) state->worst = elapsed;
                        }
                        signal->release();
                    },
                    Qt::QueuedConnection);
            }
            // A main thread blocked for longer collects several probes; each
            // measures from its own start when it finally runs.
            (void)signal->try_acquire_for(std::chrono::seconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).detach();
}

// A stall still under way is not included: its probe adds its wait only once it runs.
double Diagnostics::Watchdog::worst() const {
    std::lock_guard lock(state_->worstLock);
    return state_->worst;
}

// The path counts only on the first call. If that call has none, the result stays null for the
// rest of the process, whatever later calls pass.
Diagnostics* Diagnostics::shared(const std::optional<std::filesystem::path>& reportPath) {
    static Diagnostics* const recorder = [&reportPath]() -> Diagnostics* {
        // Lives until the process ends, like its watchdog.
        return reportPath ? new Diagnostics(*reportPath) : nullptr;
    }();
    return recorder;
}

std::function<bool()>& Diagnostics::suiteHost() {
    static std::function<bool()> hook;
    return hook;
}

Diagnostics::Diagnostics(std::filesystem::path output) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(output, error);
    // Made absolute now, so a later change of working directory does not move the report; if that
    // fails, the path is kept as given.
    output_ = error ? std::move(output) : std::move(absolute);
    processStart_ = processStartTime().value_or(std::chrono::system_clock::now());
    watchdog_.start();
}

void Diagnostics::mark(const std::string& name) {
    // The first time stands, which is why recordRefresh can set its mark on every pass.
    if (marks_.contains(name)) return;
    const std::chrono::duration<double> since = std::chrono::system_clock::now() - processStart_;
    marks_.emplace(name, since.count());
}

void Diagnostics::recordRefresh(double milliseconds) {
    refreshMilliseconds.push_back(milliseconds);
    mark("firstRefresh");
}

std::optional<std::chrono::system_clock::time_point> Diagnostics::processStartTime() {
    const auto nanoseconds = Platform::ProcessInfo::ownStartNanoseconds();
    if (!nanoseconds) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(*nanoseconds)));
}

std::uint64_t Diagnostics::peakFootprint() {
    return Platform::ProcessInfo::peakFootprint(static_cast<std::int32_t>(::getpid())).value_or(0);
}

double Diagnostics::processorSeconds() {
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

Common::Json Diagnostics::report() const {
    std::vector<double> sorted = refreshMilliseconds;
    std::sort(sorted.begin(), sorted.end());

    Common::Json marks = Common::Json::object();
    for (const auto& [name, seconds] : marks_) marks[name] = seconds;

    // -1 stands for no reading, so it cannot be mistaken for a very short pass.
    double first = -1;
    double median = -1;
    double worst = -1;
    double worstAfterFirst = -1;
    if (!refreshMilliseconds.empty()) {
        first = refreshMilliseconds.front();
        // With an even count this takes the upper of the two middle values: 10, 20, 30, 40 gives
        // 30.
        median = sorted[sorted.size() / 2];
        worst = sorted.back();
    }
    if (refreshMilliseconds.size() >= 2) {
        // Searches the durations in the order recorded, not the sorted copy, to leave out the
        // first pass: 900, 40, 60 gives 60, while the overall worst is 900.
        worstAfterFirst = *std::max_element(refreshMilliseconds.begin() + 1, refreshMilliseconds.end());
    }
    const auto& host = suiteHost();
    const std::chrono::duration<double> wall = std::chrono::system_clock::now() - processStart_;

    Common::Json report = Common::Json::object();
    report["cpuSeconds"] = processorSeconds();
    report["marks"] = std::move(marks);
    report["peakFootprintBytes"] = peakFootprint();
    report["refreshCount"] = static_cast<std::int64_t>(refreshMilliseconds.size());
    report["refreshFirstMs"] = first;
    report["refreshMedianMs"] = median;
    report["refreshWorstAfterFirstMs"] = worstAfterFirst;
    report["refreshWorstMs"] = worst;
    report["suiteHost"] = host ? host() : false;
    report["wallSeconds"] = wall.count();
    report["worstMainThreadStallMs"] = watchdog_.worst();
    return report;
}

void Diagnostics::write() const {
    const auto text = Common::encodeJson(report(), Common::JsonStyle::pretty);
    // A report that cannot be encoded leaves an earlier file as it was.
    if (!text) return;
    // In one step: a process ended while it writes leaves the last report whole.
    (void)Platform::writeFileAtomically(output_.string(), *text);
}

} // namespace QuorvelVardle
