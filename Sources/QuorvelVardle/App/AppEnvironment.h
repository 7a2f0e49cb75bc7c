#pragma once
// What the application model reaches outside itself: clocks, pauses, settings,
// the background reads and the container engines. One live implementation;
// tests pass fakes whose futures they settle themselves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "Common/Calendar.h"
#include "Platform/Defaults.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Agents/LiveAgentSource.h"
#include "VardleCore/Containers/ContainerService.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Reports/HistoryStore.h"

namespace QuorvelVardle {

// The result of one background read of the refresh pass.
struct ProcessRead {
    std::vector<VardleCore::PortRow> ports;
    std::vector<VardleCore::AgentSession> sessions;
    std::vector<VardleCore::RuntimeInfo> runtimes;
};

// One wait that may be cut short. wait() always resumes its awaiter later, on
// the main thread (never inside wait() itself), when the time is up or after
// cancel().
class Pause {
public:
    virtual ~Pause() = default;
    virtual QCoro::Task<> wait(double seconds) = 0;
    virtual void cancel() = 0;
};

class AppEnvironment {
public:
    virtual ~AppEnvironment() = default;

    // ---- Clocks and waits ----
    virtual std::chrono::system_clock::time_point now() = 0;
    // Waits that span system sleep.
    virtual std::unique_ptr<Pause> makePause() = 0;

    // ---- The application's standard user defaults ----
    virtual Platform::Defaults& defaults() = 0;

    // ---- The refresh pass ----
    // Full Disk Access: yes, no or cannot tell. Main thread; reads files only.
    virtual std::optional<bool> probeFullDiskAccess() = 0;
    // Samples the processes, builds the sessions, scans the ports and detects
    // the runtimes, off the main thread at utility priority.
    virtual QFuture<ProcessRead> readProcesses(std::shared_ptr<VardleCore::LiveAgentSource> source,
                                               bool fullDiskAccess) = 0;
    // Bytes the runtime's disk images occupy here. Main thread; metadata only.
    virtual std::optional<std::uint64_t> macDiskBytes(const VardleCore::RuntimeInfo& runtime) = 0;
    // The serialising service of one engine socket.
    virtual std::shared_ptr<VardleCore::ContainerService> makeContainerService(const std::string& socketPath) = 0;
    virtual QFuture<VardleCore::EngineResult<VardleCore::ContainerCounts>>
    counts(std::shared_ptr<VardleCore::ContainerService> service) = 0;
    virtual QFuture<VardleCore::EngineResult<VardleCore::CachedSizes>>
    sizes(std::shared_ptr<VardleCore::ContainerService> service, bool afterChange) = 0;

    // ---- History ----
    // The history day files of this user.
    virtual VardleCore::HistoryStore historyStore() = 0;
    // The user's current calendar: the machine's time zone.
    virtual Common::Calendar calendar() { return Common::Calendar::current(); }

    // ---- Background work at utility priority ----
    virtual QFuture<void> runUtility(std::function<void()> work) = 0;

    // ---- Memory ----
    // Hands the heap memory that is free again back to the system. The loop
    // calls it after each pass, before its pause.
    virtual void returnFreeMemory() = 0;
};

// The live environment: the machine's clocks, the boot-time pause, the typed
// defaults store, the real readers and engines, on bounded thread pools.
std::shared_ptr<AppEnvironment> makeLiveAppEnvironment();

// Awaits a future on the main thread; absent when it ended without a result
// (cancelled, or its promise dropped).
template <class T>
QCoro::Task<std::optional<T>> awaitFuture(QFuture<T> future) {
    // Named locals, never temporaries with destructors inside the awaited
    // expression: this compiler may destroy those twice.
    const QFuture<void> finished(future);
    QCoro::detail::QCoroFuture<void> wrapper(finished);
    auto waiting = wrapper.waitForFinished();
    co_await waiting;
    if (future.isCanceled() || future.resultCount() == 0) co_return std::nullopt;
    co_return future.result();
}

inline QCoro::Task<> awaitFuture(QFuture<void> future) {
    QCoro::detail::QCoroFuture<void> wrapper(future);
    auto waiting = wrapper.waitForFinished();
    co_await waiting;
}

// A wait with a bound: the future's value (absent when it ended without
// one), or timedOut when the bound came first.
template <class T>
struct BoundedResult {
    std::optional<T> value;
    bool timedOut = false;
};

namespace detail {

// The two sides of a bounded wait; whichever ends first finishes `first`.
struct BoundRace {
    QPromise<void> first;
    std::unique_ptr<Pause> bound;
    QThreadPool* pool = nullptr;
    bool over = false;
    bool timedOut = false;

    bool end(bool byBound) {
        if (over) return false;
        over = true;
        timedOut = byBound;
        first.finish();
        return true;
    }
};

inline QCoro::Task<> runBound(std::shared_ptr<BoundRace> race, double seconds) {
    auto waiting = race->bound->wait(seconds);
    co_await waiting;
    // The work keeps its thread, perhaps for good (a read stuck in the
    // kernel cannot be cut short): the pool may start another in its place
    // until it ends.
    if (race->end(true) && race->pool) race->pool->releaseThread();
}

template <class T>
QCoro::Task<> watchWork(std::shared_ptr<BoundRace> race, QFuture<T> work) {
    const QFuture<void> finished(work);
    auto waiting = awaitFuture(finished);
    co_await waiting;
    if (race->end(false)) {
        race->bound->cancel();
    } else if (race->pool) {
        race->pool->reserveThread();  // the thread it held is the pool's own again
    }
}

} // namespace detail

// Awaits a future for at most `seconds` of the pause's time. When the time is
// up first, the work is left to itself and its result, whenever it comes, is
// dropped; `pool`, the pool the work runs in, may meanwhile start one more
// thread, so that work that never ends does not take a thread from later work.
template <class T>
QCoro::Task<BoundedResult<T>> awaitFutureWithin(QFuture<T> future, std::unique_ptr<Pause> bound, double seconds,
                                                QThreadPool* pool) {
    auto race = std::make_shared<detail::BoundRace>();
    race->bound = std::move(bound);
    race->pool = pool;
    race->first.start();
    const QFuture<void> first = race->first.future();
    detail::runBound(race, seconds);
    detail::watchWork(race, future);
    auto waiting = awaitFuture(first);
    co_await waiting;
    if (race->timedOut) co_return BoundedResult<T>{std::nullopt, true};
    if (future.isCanceled() || future.resultCount() == 0) co_return BoundedResult<T>{};
    co_return BoundedResult<T>{future.result(), false};
}

} // namespace QuorvelVardle
