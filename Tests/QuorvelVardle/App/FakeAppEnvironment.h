#pragma once
// A fake environment for the application model: settable clock, pauses that
// end only when the test's time passes them, settings in memory, and a held
// or immediate answer for every background read and engine call.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include "QuorvelVardle/App/AppEnvironment.h"
#include "Platform/Logger.h"
#include "Support/TempDir.h"
#include "VardleCore/Containers/EngineTransport.h"
#include "VardleCore/Reports/HistoryStore.h"

namespace AppTestSupport {

using QuorvelVardle::AppEnvironment;
using QuorvelVardle::Pause;
using QuorvelVardle::ProcessRead;

using Clock = std::chrono::system_clock;
using CountsResult = VardleCore::EngineResult<VardleCore::ContainerCounts>;
using SizesResult = VardleCore::EngineResult<VardleCore::CachedSizes>;

// Settles a future later, when the test says so.
template <class T>
struct Held {
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    std::string key; // what was asked (a socket path, or empty)

    QFuture<T> future() {
        promise->start();
        return promise->future();
    }
    void settle(T value) {
        promise->addResult(std::move(value));
        promise->finish();
    }
};

template <class T>
QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// Lets queued events (future watchers, zero timers) run.
inline void spin(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Spins until the condition holds or the time-out (real time) passed.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Runs a task to its end, then sets the flag. The task lives in this frame,
// so a temporary task can be handed over safely.
template <class T>
QCoro::Task<> whenDone(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) {
    *result = co_await task;
}
inline QCoro::Task<> whenDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await task;
    *done = true;
}

class NoTransport final : public VardleCore::EngineTransport {
public:
    std::expected<std::string, VardleCore::TransportError> get(const std::string&) const override {
        return std::unexpected(VardleCore::TransportError::connectFailed(111));
    }
};

class FakeAppEnvironment final : public AppEnvironment {
public:
    // ---- Time ----
    Clock::time_point clock = Clock::time_point(std::chrono::seconds(1'800'000'000));

    struct PauseRecord {
        double seconds;
        Clock::time_point end;
        std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>();
        bool ended = false;
    };
    std::vector<std::shared_ptr<PauseRecord>> pauses;

    // Moves the clock on and ends every pause whose end it passed.
    void advance(double seconds) {
        clock += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (auto& pause : pauses) {
            if (!pause->ended && pause->end <= clock) end(*pause);
        }
    }
    std::vector<double> activePauses() const {
        std::vector<double> result;
        for (const auto& pause : pauses) {
            if (!pause->ended) result.push_back(pause->seconds);
        }
        return result;
    }
    static void end(PauseRecord& pause) {
        pause.ended = true;
        pause.promise->finish();
    }

    class FakePause final : public Pause {
    public:
        explicit FakePause(FakeAppEnvironment* owner) : owner_(owner) {}
        QCoro::Task<> wait(double seconds) override {
            auto record = std::make_shared<PauseRecord>();
            record->seconds = seconds;
            record->end = owner_->clock + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(std::max(seconds, 0.0)));
            record->promise->start();
            record_ = record;
            owner_->pauses.push_back(record);
            QFuture<void> future = record->promise->future();
            if (seconds <= 0) end(*record);
            co_await QCoro::detail::QCoroFuture<void>(future).waitForFinished();
        }
        void cancel() override {
            if (const auto record = record_.lock(); record && !record->ended) end(*record);
        }

    private:
        FakeAppEnvironment* owner_;
        std::weak_ptr<PauseRecord> record_;
    };

    Clock::time_point now() override { return clock; }
    std::unique_ptr<Pause> makePause() override { return std::make_unique<FakePause>(this); }

    // ---- Settings ----
    Platform::MemoryDefaults store;
    Platform::Defaults& defaults() override { return store; }
    int settingWrites() const { return store.writes(); }

    // ---- The refresh pass ----
    std::optional<bool> fullDiskAccess = std::nullopt;
    int probes = 0;
    std::optional<bool> probeFullDiskAccess() override {
        ++probes;
        return fullDiskAccess;
    }

    // The answer of the next reads; with holdReads the test settles them.
    ProcessRead nextRead;
    bool holdReads = false;
    std::deque<Held<ProcessRead>> heldReads;
    std::vector<bool> readGrants;
    QFuture<ProcessRead> readProcesses(std::shared_ptr<VardleCore::LiveAgentSource>, bool granted) override {
        readGrants.push_back(granted);
        if (!holdReads) return ready(nextRead);
        heldReads.emplace_back();
        return heldReads.back().future();
    }

    std::map<std::string, std::uint64_t> diskBytes; // by runtime id
    std::optional<std::uint64_t> macDiskBytes(const VardleCore::RuntimeInfo& runtime) override {
        const auto found = diskBytes.find(runtime.id());
        return found == diskBytes.end() ? std::nullopt : std::optional(found->second);
    }

    std::vector<std::string> servicesMade;
    std::map<const VardleCore::ContainerService*, std::string> servicePaths;
    // Engines by socket path: their services read them through the real
    // client, and their counts are read at once (no canned answer needed).
    std::map<std::string, std::shared_ptr<const VardleCore::EngineTransport>> engineTransports;
    std::shared_ptr<VardleCore::ContainerService> makeContainerService(const std::string& socketPath) override {
        servicesMade.push_back(socketPath);
        const auto transport = engineTransports.find(socketPath);
        auto service = std::make_shared<VardleCore::ContainerService>(VardleCore::EngineClient(
            transport != engineTransports.end() ? transport->second : std::make_shared<NoTransport>()));
        servicePaths[service.get()] = socketPath;
        return service;
    }

    // Immediate answers by socket path; a path without one is held.
    std::map<std::string, CountsResult> countsAnswers;
    std::deque<Held<CountsResult>> heldCounts;
    std::vector<std::string> countsAsked;
    QFuture<CountsResult> counts(std::shared_ptr<VardleCore::ContainerService> service) override {
        const std::string path = servicePaths[service.get()];
        countsAsked.push_back(path);
        if (const auto found = countsAnswers.find(path); found != countsAnswers.end()) return ready(found->second);
        if (engineTransports.contains(path)) return ready(service->counts());
        heldCounts.emplace_back();
        heldCounts.back().key = path;
        return heldCounts.back().future();
    }

    std::map<std::string, SizesResult> sizesAnswers;
    std::deque<Held<SizesResult>> heldSizes;
    std::vector<std::pair<std::string, bool>> sizesAsked;
    QFuture<SizesResult> sizes(std::shared_ptr<VardleCore::ContainerService> service, bool afterChange) override {
        const std::string path = servicePaths[service.get()];
        sizesAsked.emplace_back(path, afterChange);
        if (const auto found = sizesAnswers.find(path); found != sizesAnswers.end()) return ready(found->second);
        heldSizes.emplace_back();
        heldSizes.back().key = path;
        return heldSizes.back().future();
    }

    // ---- History: a folder of the test's own ----
    TestSupport::TempDir historyFolder{"qv-history-"};
    std::shared_ptr<Platform::RecordingLogger> historyLog = std::make_shared<Platform::RecordingLogger>();
    VardleCore::HistoryStore historyStore() override {
        return VardleCore::HistoryStore(historyFolder.file("History"), Common::Calendar::utc(), historyLog);
    }
    // The user's calendar.
    Common::Calendar zone = Common::Calendar::utc();
    Common::Calendar calendar() override { return zone; }

    QFuture<void> runUtility(std::function<void()> work) override { return QtConcurrent::run(std::move(work)); }

    // ---- Memory ----
    // Each time free memory was handed back: how many passes had finished (as
    // the test counts them) and how many pauses had begun.
    struct MemoryReturn {
        int passesFinished;
        std::size_t pausesBegun;
        bool operator==(const MemoryReturn&) const = default;
    };
    std::vector<MemoryReturn> memoryReturns;
    std::function<int()> finishedPasses = [] { return 0; };
    void returnFreeMemory() override { memoryReturns.push_back({finishedPasses(), pauses.size()}); }
};

} // namespace AppTestSupport
