// The refresh loop, the refresh pass and the container sizes.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <QPointer>
#include <QTimer>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/Diagnostics.h"
#include "VardleCore/Containers/PortContainerMapper.h"

namespace QuorvelVardle {

std::function<void(int)> AppModel::exitProcess = [](int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
};

// ---- The loop ----

void AppModel::start() {
    if (loop_) return;
    restartLoop();
    if (launchOptions_.quitAfter) runQuitAfter(environment_, *launchOptions_.quitAfter);
}

void AppModel::restartLoop() {
    if (loop_) {
        // A pass under way runs to its end; the old loop then ends unpaused.
        loop_->cancelled = true;
        if (loop_->pause) loop_->pause->cancel();
    }
    auto control = std::make_shared<LoopControl>();
    loop_ = control;
    // The new loop's first pass begins on the next turn of the main thread.
    QTimer::singleShot(0, this, [this, control] { runLoop(QPointer<AppModel>(this), control); });
}

QCoro::Task<> AppModel::runLoop(QPointer<AppModel> model, std::shared_ptr<LoopControl> control) {
    while (!control->cancelled) {
        if (!model) co_return;
        co_await model->refresh();
        if (!model || control->cancelled) co_return;
        const bool hidden = !model->isVisible();
        if (hidden) {
            // The pass is over and what it no longer needs is freed: the
            // previous pass's rows, its reads and copies, spread over the
            // arenas of the threads it ran on. The allocator would keep those
            // pages for the next pass; from the second pass on, when a pass's
            // rows are made while the previous ones are still held, that is a
            // lasting step of resident memory. Before the long pause of a
            // hidden app they go back; with the window open the next pass,
            // seconds away, reuses them.
            model->environment()->returnFreeMemory();
        }
        const double pause = hidden ? hiddenPauseSeconds : visiblePauseSeconds;
        const auto wait = model->environment()->makePause();
        control->pause = wait.get();
        co_await wait->wait(pause);
        control->pause = nullptr;
    }
}

QCoro::Task<> AppModel::runQuitAfter(std::shared_ptr<AppEnvironment> environment, double seconds) {
    const auto wait = environment->makePause();
    co_await wait->wait(seconds);
    quitForQA();
}

void AppModel::quitForQA() {
    if (beforeQuitForQA) beforeQuitForQA();
    if (auto* diagnostics = Diagnostics::shared(LaunchOptions::current().diagnosticsPath)) diagnostics->write();
    if (exitProcess) exitProcess(0);
}

// ---- The pass ----

namespace {

// The containers the port rows are marked with: each runtime's as last read,
// kept through the passes in which its engine does not answer.
const std::vector<VardleCore::ContainerInfo>& lastRead(const RuntimeState& state) {
    return state.unread ? state.keptContainers : state.containers;
}

// What the port rows are marked from, runtime by runtime: each runtime that
// runs, with its containers as last read and whether it was read in that
// pass. A runtime that does not run is no runtime's to ask.
std::vector<VardleCore::RuntimeContainers> portContainers(const std::vector<RuntimeState>& states) {
    std::vector<VardleCore::RuntimeContainers> runtimes;
    for (const auto& state : states) {
        if (!state.info.isRunning || !state.info.socketPath) continue;
        runtimes.push_back({state.forwarderRuntime, lastRead(state), state.answered});
    }
    return runtimes;
}

// The card's line for a runtime that could not be read.
std::string unreadError(const VardleCore::EngineFailure& failure) {
    return "Could not read the runtime (" + failure.reason() + ").";
}

// Its engine has answered: in that pass, or before the passes since in which
// it did not.
bool wasRead(const RuntimeState& state) {
    return state.answered || state.unread;
}

const RuntimeState* stateWithID(const std::vector<RuntimeState>& states, const std::string& id) {
    for (const auto& state : states) {
        if (state.id() == id) return &state;
    }
    return nullptr;
}

} // namespace

QCoro::Task<> AppModel::refresh() {
    // The model may be released while the pass waits: after every wait the pass
    // goes on only while it still exists.
    const QPointer<AppModel> self(this);
    const auto environment = environment_;

    // The pass's start time, and the Full Disk Access answer of this pass:
    // the probe opens files, so it runs off the main thread too.
    const auto start = environment->now();
    const auto probed = std::make_shared<std::optional<bool>>();
    const QFuture<void> probing =
        environment->runUtility([environment, probed] { *probed = environment->probeFullDiskAccess(); });
    co_await awaitFuture(probing);
    if (!self) co_return;
    const bool granted = probed->value_or(false);

    // The background read; nothing cancels it.
    // (Awaited futures are named locals first: temporaries with destructors
    // inside an awaited expression are not safe with this compiler.)
    const auto reading = environment->readProcesses(agentSource_, granted);
    auto read = co_await awaitFuture(reading);
    if (!self) co_return;
    ProcessRead fresh = read ? std::move(*read) : ProcessRead{};

    // The first publication: nothing here waits for a container engine.
    setFullDiskAccess(granted);
    const auto now = environment->now();
    monitor_.ingest(fresh.sessions, now);
    StatusMap statuses;
    for (const auto& session : fresh.sessions) {
        const auto id = session.id();
        statuses.emplace(id, monitor_.status(id, now)); // a repeated id keeps its first status
    }
    setStatuses(std::move(statuses));
    setSessions(fresh.sessions);
    // Before the first runtimes are known, no forwarder's port is said to be
    // the runtime's own or a runtime's that was not asked.
    const std::vector<VardleCore::RuntimeContainers> unknown{{std::nullopt, {}, false}};
    setPorts(VardleCore::PortContainerMapper::attach(fresh.ports, lastRefresh_ ? portContainers(runtimes_) : unknown));
    setLastRefresh(environment->now());

    // The runtimes, one after another: their disk images (measured off the
    // main thread first: the meter lists folders and reads file metadata),
    // then the container counts of each running engine.
    const auto diskBytes = std::make_shared<std::vector<std::optional<std::uint64_t>>>(fresh.runtimes.size());
    if (!fresh.runtimes.empty()) {
        const QFuture<void> measuring =
            environment->runUtility([environment, runtimes = fresh.runtimes, diskBytes] {
                for (std::size_t i = 0; i < runtimes.size(); ++i) (*diskBytes)[i] = environment->macDiskBytes(runtimes[i]);
            });
        co_await awaitFuture(measuring);
        if (!self) co_return;
    }
    std::vector<RuntimeState> states;
    bool answered = false;
    for (std::size_t at = 0; at < fresh.runtimes.size(); ++at) {
        const auto& runtime = fresh.runtimes[at];
        RuntimeState state;
        state.info = runtime;
        state.macDiskBytes = (*diskBytes)[at];
        state.forwarderRuntime = runtime.forwarderRuntime();
        if (const auto* kept = stateWithID(runtimes_, runtime.id())) {
            state.sizes = kept->sizes;
            // An engine that does not answer now is taken for what it was.
            if (!state.forwarderRuntime) state.forwarderRuntime = kept->forwarderRuntime;
        }
        // An engine that runs, answered before and does not now: its
        // containers are not known to be gone, so the port rows keep them.
        // (Looked up when needed: the runtimes may have been replaced while
        // waiting.) A runtime that does not run keeps none.
        const auto keepLastRead = [this, &state] {
            const auto* previous = stateWithID(runtimes_, state.id());
            if (!previous || !wasRead(*previous)) return;
            state.unread = true;
            state.keptContainers = lastRead(*previous);
        };
        if (runtime.timedOut) {
            // Its socket is held, but its engine did not answer the probe in
            // time: it is asked nothing more in this pass.
            state.error = unreadError(VardleCore::TransportError::ioFailed(ETIMEDOUT));
            keepLastRead();
        } else if (runtime.isRunning && runtime.socketPath) {
            const std::string& path = *runtime.socketPath;
            auto found = services_.find(path);
            std::shared_ptr<VardleCore::ContainerService> service;
            if (found != services_.end()) {
                service = found->second;
            } else {
                // Stored before the wait, so overlapping passes share it.
                service = environment->makeContainerService(path);
                auto services = services_;
                services.emplace(path, service);
                setServices(std::move(services));
            }
            const auto asked = environment->counts(service);
            const auto counts = co_await awaitFuture(asked);
            if (!self) co_return;
            if (counts && counts->has_value()) {
                state.containers = (*counts)->containers;
                state.answered = true;
                answered = true;
            } else {
                state.error =
                    counts ? unreadError(counts->error()) : std::string("Could not read the runtime (cancelled).");
                keepLastRead();
            }
        }
        states.push_back(std::move(state));
    }

    // The second publication. Sizes stored meanwhile stay with their runtime.
    for (auto& state : states) {
        const auto* current = stateWithID(runtimes_, state.id());
        if (current && current->sizes) state.sizes = current->sizes;
    }
    const auto containers = portContainers(states);
    setRuntimes(std::move(states));
    setRuntimeAnswered(answered);
    setPorts(VardleCore::PortContainerMapper::attach(fresh.ports, containers));
    setLastRefresh(environment->now());

    // Alerts and history.
    co_await runAlertsAndHistory(now);
    if (!self) co_return;

    // Timings, the suite hook and snapshots.
    const double milliseconds = std::chrono::duration<double, std::milli>(environment->now() - start).count();
    if (auto* diagnostics = Diagnostics::shared(LaunchOptions::current().diagnosticsPath)) {
        diagnostics->recordRefresh(milliseconds);
    }
    if (didRefresh_) didRefresh_(suiteCounts());
    emit refreshFinished(milliseconds);
}

// ---- Container sizes ----

QCoro::Task<> AppModel::loadSizes(bool afterChange) {
    const QPointer<AppModel> self(this);
    const auto environment = environment_;

    struct Target {
        std::string id;
        std::string socketPath;
    };
    std::vector<Target> targets;
    for (const auto& state : runtimes_) {
        if (state.info.isMeasurable()) targets.push_back({state.id(), *state.info.socketPath});
    }

    struct Result {
        std::string id;
        std::optional<VardleCore::CachedSizes> reading;
        std::string error;
    };
    std::vector<Result> results;
    for (const auto& target : targets) {
        const auto found = services_.find(target.socketPath);
        if (found == services_.end()) continue; // not queried by a pass yet
        const auto service = found->second;
        const auto asked = environment->sizes(service, afterChange);
        const auto sizes = co_await awaitFuture(asked);
        if (!self) co_return;
        Result result{target.id, std::nullopt, {}};
        if (sizes && sizes->has_value()) {
            result.reading = **sizes;
        } else {
            result.error = sizes ? sizes->error().reason() : std::string("cancelled");
        }
        // A later target with the same runtime replaces the earlier result.
        std::erase_if(results, [&](const Result& earlier) { return earlier.id == target.id; });
        results.push_back(std::move(result));
    }
    if (results.empty()) co_return;

    auto runtimes = runtimes_;
    for (const auto& result : results) {
        for (auto& state : runtimes) {
            if (state.id() != result.id) continue;
            if (result.reading) {
                state.sizes = result.reading;
            } else {
                state.error = "Could not read sizes (" + result.error + ").";
            }
            break; // the first entry with that id
        }
    }
    setRuntimes(std::move(runtimes));
}

// ---- Alerts and history ----

std::string AppModel::toolText(const VardleCore::AgentSession& session) {
    std::string text(VardleCore::displayName(session.tool));
    if (session.version) text += " " + *session.version;
    return text;
}

QCoro::Task<> AppModel::runAlertsAndHistory(Time now) {
    const QPointer<AppModel> self(this);
    const auto environment = environment_;
    const auto notifier = notifier_;

    // Runaway sessions due for an alert; the monitor is asked only while
    // that alert is on, so its alert times do not advance otherwise.
    std::vector<VardleCore::RunawayInput> runaways;
    if (alertSettings_.runawaySession) {
        for (const auto& due : monitor_.alertsDue(now)) {
            const auto found = std::find_if(sessions_.begin(), sessions_.end(),
                                            [&](const auto& session) { return session.id() == due.id; });
            if (found == sessions_.end()) continue; // gone: no alert
            runaways.push_back(VardleCore::RunawayInput{
                due.id, toolText(*found), found->project ? std::optional(found->project->path) : std::nullopt,
                due.reason});
        }
    }
    // The runtimes' disk images and the listeners, then the alerts that are
    // due from all of them.
    std::vector<VardleCore::RuntimeDiskInput> disks;
    for (const auto& state : runtimes_) disks.push_back({state.id(), state.info.displayName, state.macDiskBytes});
    const auto alerts = alertEngine_.evaluate(now, runaways, disks, ports_);

    // One post after another; a post that fails counts as unseen.
    for (const auto& alert : alerts) {
        const bool posted = co_await notifier->post(alert);
        if (!self) co_return;
        if (!posted) setUnseenAlerts(unseenAlerts_ + 1);
    }

    // History, from the fields as they are now.
    const auto entry = VardleCore::HistoryEntry::make(now, ports_, sessions_, statuses_);
    if (!recorder_.shouldRecord(entry)) co_return;
    // A failed append is dropped.
    std::function<void()> append = [store = historyStore_, entry] { (void)store.append(entry); };
    const QFuture<void> appended = environment->runUtility(std::move(append));
    co_await awaitFuture(appended);
}

QCoro::Task<> AppModel::askForNotificationPermissionOnce() {
    auto& defaults = environment_->defaults();
    if (defaults.boolValue(alertPermissionAskedKey).value_or(false)) co_return;
    // Written before asking: one request per user account, whatever its answer.
    defaults.setBool(alertPermissionAskedKey, true);
    const auto notifier = notifier_;
    co_await notifier->requestPermission();
}

} // namespace QuorvelVardle
