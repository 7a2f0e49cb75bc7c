/*
 * Publishes this app's glance record to the suite folders, reads back the records found there and
 * hosts the shared suite interface while it holds the lock and the suite is active. Timer ticks,
 * folder changes, lock changes and waking from sleep lead to evaluate, which feeds the state
 * machine, signals what changed and lets reconcileHost make, update or tear down the host.
 * writeIfDue then publishes if the schedule asks for it. Callbacks hold weak pointers, so the
 * object must be owned by a shared_ptr before start runs. shutdown ends the work once and leaves a
 * stopped record.
 */
#include "QuorvelUI/SuiteParticipant.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace QuorvelSuite;

namespace QuorvelUI {

namespace {

// The bus is kept for the whole process, not per participant: the last one started with a bus sets
// it, and until then it is null and requestOpen does nothing.
std::shared_ptr<Platform::OpenRequestBus>& processBus() {
    static std::shared_ptr<Platform::OpenRequestBus> bus;
    return bus;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and shutdown.

SuiteParticipant::SuiteParticipant(SuiteApp app, std::vector<SuiteFolder> folders,
                                   std::shared_ptr<Platform::Defaults> defaults, SuiteStatusItemFactory statusItems,
                                   std::function<double()> clock, bool observeSystem, std::function<void()> onOpen,
                                   SuiteParticipantEnvironment environment)
    : app_(app), folders_(std::move(folders)), defaults_(std::move(defaults)), statusItems_(std::move(statusItems)),
      clock_(std::move(clock)), observesSystem_(observeSystem), onOpen_(std::move(onOpen)),
      env_(std::move(environment)) {}

SuiteParticipant::~SuiteParticipant() = default;

std::shared_ptr<SuiteParticipant> SuiteParticipant::create(SuiteApp app, std::vector<SuiteFolder> folders,
                                                           std::shared_ptr<Platform::Defaults> defaults,
                                                           SuiteStatusItemFactory statusItems,
                                                           std::function<double()> clock, bool observeSystem,
                                                           std::function<void()> onOpen,
                                                           SuiteParticipantEnvironment environment) {
    std::shared_ptr<SuiteParticipant> participant(
        new SuiteParticipant(app, std::move(folders), std::move(defaults), std::move(statusItems), std::move(clock),
                             observeSystem, std::move(onOpen), std::move(environment)));
    // Not part of the constructor, because weak_from_this gives an empty pointer until the
    // shared_ptr exists, and the callbacks would then do nothing.
    participant->start();
    return participant;
}

void SuiteParticipant::start() {
    if (env_.bus) processBus() = env_.bus;
    showOwnIconStorage_ = defaults_ ? defaults_->boolValue(showOwnIconKey).value_or(false) : false;
    for (const auto& folder : folders_) {
        if (auto prepared = folder.prepare(); !prepared) {
            // The folder stays in folders_, so later reads and writes still try it.
            if (env_.log) env_.log->error("suite folder not usable: " + prepared.error().description());
        }
    }
    // The lock is not made yet, so this evaluation cannot start hosting; that takes a later one
    // that finds the lock held.
    evaluate();
    startLocks();
    startWatching();
    // Ten serves as the ttl until publish gives another one, which means an interval of 4.5.
    startTimer(10);
    startOpenObserver();
    if (observesSystem_) startSystemObservers();
}

// Wraps body for callbacks that may outlive the participant. The weak pointer does not keep it
// alive, the locked one holds it for the length of the call, and after shutdown body is skipped.
template <class Body>
std::function<void()> SuiteParticipant::guarded(Body body) {
    return [weak = weak_from_this(), body = std::move(body)] {
        auto self = weak.lock();
        if (!self || self->didShutdown_) return;
        body(*self);
    };
}

void SuiteParticipant::shutdown() {
    // Setting the flag first makes a second call return at once and turns guarded callbacks that
    // are still queued into no-ops.
    if (std::exchange(didShutdown_, true)) return;
    timer_.reset();
    watchers_.clear();
    tokens_.clear();
    openObserver_.reset();
    hostingRecheck_.reset();
    if (host_) {
        host_->tearDown();
        host_.reset();
    }
    setIsHost(false);
    // A delayed save still waiting is carried out now, or the last settings change would be lost.
    if (persistTask_) persistSettings();
    const std::int64_t ttl = last_ ? last_->ttl : 10;
    // Goes straight to write, because writeIfDue refuses once didShutdown_ is set.
    write(GlanceRecord(app_, false, GlanceState::stopped, clock_(), ttl, GlanceLevel::ok, {}));
    // Released last, so that another app can take the lock only after this host is gone and the
    // stopped record has been attempted.
    if (lock_) lock_->release();
}

void SuiteParticipant::requestOpen(SuiteApp app) {
    if (auto& bus = processBus()) bus->post(std::string(rawValue(app)));
}

// The key, not the message, decides what counts as a repeat; it is remembered for the life of the
// participant.
void SuiteParticipant::logOnce(const std::string& key, const std::string& message) {
    if (!loggedProblems_.insert(key).second) return;
    if (env_.log) env_.log->error(message);
}

// ---------------------------------------------------------------------------
// Evaluation.

std::map<SuiteApp, GlanceRecord> SuiteParticipant::readRecords() const {
    std::map<SuiteApp, GlanceRecord> records;
    for (const auto& folder : folders_) {
        for (const auto& [app, result] : GlanceStore(folder).readAll()) {
            const GlanceRecord* record = result.record();
            if (!record) continue;
            auto found = records.find(app);
            // The newest record of an app wins across folders: one at 100 in the first and one at
            // 105 in the second give the second. At equal times the earlier folder's record stays.
            if (found != records.end() && found->second.at >= record->at) continue;
            records.insert_or_assign(app, *record);
        }
    }
    return records;
}

// Lets this app count as running before its own record can be read back: a missing or stale one is
// replaced in the result by a plain ok record dated now. After a failed write nothing is added, so
// the machine sees only what the folders hold.
std::map<SuiteApp, GlanceRecord> SuiteParticipant::recordsWithSelf(double now) {
    auto records = readRecords();
    if (!participates(app_) || didShutdown_ || lastWriteFailed_) return records;
    if (auto own = records.find(app_); own != records.end() && own->second.isFresh(now)) return records;
    records.insert_or_assign(app_, GlanceRecord(app_, false, GlanceState::running, now, last_ ? last_->ttl : 10,
                                                GlanceLevel::ok, {}));
    return records;
}

// Runs change and signals once if the outcome or one of the three fields behind it differs.
// Switching the user's wish on while the rules already show the icon is therefore signalled too.
template <class Change>
void SuiteParticipant::changingOwnIcon(Change change) {
    const bool before = showsOwnIcon();
    const auto fields = std::tuple(ownIconByRules_, showOwnIconStorage_, removedByUser_);
    change();
    if (fields != std::tuple(ownIconByRules_, showOwnIconStorage_, removedByUser_) || before != showsOwnIcon())
        emit showsOwnIconChanged();
}

void SuiteParticipant::evaluate() {
    const double now = clock_();
    machine_.update(recordsWithSelf(now), now);
    // From here on each stored value is replaced before its signal goes out, so listeners find the
    // new one.
    if (isActive_ != machine_.isActive()) {
        isActive_ = machine_.isActive();
        emit isActiveChanged();
    }
    if (auto rows = machine_.rows(); rows != rows_) {
        rows_ = std::move(rows);
        emit rowsChanged();
    }
    if (auto worst = machine_.worstLevel(); worst != worstLevel_) {
        worstLevel_ = worst;
        emit worstLevelChanged();
    }
    if (bool byRules = machine_.showsOwnIcon(false); byRules != ownIconByRules_)
        changingOwnIcon([&] { ownIconByRules_ = byRules; });
    if (auto values = machine_.menuBarValues(settingsStorage_.menuBarValues); !sameValues(values, menuBarValues_)) {
        menuBarValues_ = std::move(values);
        emit menuBarValuesChanged();
    }
    // Comes last, so that an existing host is updated after the values above have been renewed.
    reconcileHost();
}

void SuiteParticipant::reconcileHost() {
    if (didShutdown_) return;
    const bool shouldHost = canHost(app_) && lock_ && lock_->isHeld() && machine_.isActive();
    if (shouldHost && host_) {
        host_->update();
    } else if (shouldHost && env_.makeHost) {
        if (!folders_.empty()) {
            // setSettings ignores changes while this app does not host, so on taking over the copy
            // in memory gives way to the one stored in the first folder. This has to happen before
            // the host is made, which brings itself up to date at once.
            auto read = SuiteSettings::read(folders_.front());
            if (read != settingsStorage_) {
                settingsStorage_ = std::move(read);
                emit settingsChanged();
            }
        }
        // Each new host gets a full allowance of visibility rechecks.
        hostingRechecksLeft_ = hostingRechecks;
        host_ = env_.makeHost(*this, statusItems_, observesSystem_);
    } else if (!shouldHost && host_) {
        host_->tearDown();
        host_.reset();
    }
    updateHostingFlag();
}

bool SuiteParticipant::sameValues(const MenuBarValues& a, const MenuBarValues& b) {
    return a == b;
}

// ---------------------------------------------------------------------------
// Publishing.

double SuiteParticipant::timerInterval(std::int64_t ttl) {
    // A ttl of 3 or less gives 1.0, 10 gives 4.5, and 11 or more gives 5.0. From 3 up the interval
    // stays below half the ttl, so a record can be renewed before it runs out.
    const double clamped = static_cast<double>(std::clamp<std::int64_t>(ttl, 3, 60));
    return std::min(0.5 * clamped - 0.5, 5.0);
}

void SuiteParticipant::publish(GlanceLevel level, std::vector<GlanceMetric> metrics, std::int64_t ttl) {
    const bool first = !last_.has_value();
    last_ = Published{level, std::move(metrics), ttl};
    // With an unchanged ttl the timer keeps its beat; restarting it on each publish could put off
    // the tick again and again.
    if (ttl != timerTTL_) startTimer(ttl);
    // The first call evaluates before writing, so that the record carries a current host flag.
    // Later calls leave evaluation to the timer and outside events.
    if (first) evaluate();
    writeIfDue(0);
}

void SuiteParticipant::startTimer(std::int64_t ttl) {
    if (didShutdown_) return;
    timer_.reset();
    timerTTL_ = ttl;
    const double interval = timerInterval(ttl);
    timer_ = env_.loop->repeat(interval, interval * 0.1, guarded([](SuiteParticipant& self) { self.tick(); }));
}

void SuiteParticipant::tick() {
    evaluate();
    syncStatusItemPosition();
    // Asks whether the record falls due before the next tick, not just now. The margin covers the
    // interval plus the tenth that startTimer hands to repeat: 4.95 for a ttl of 10.
    writeIfDue(1.1 * timerInterval(timerTTL_));
}

void SuiteParticipant::writeIfDue(double margin) {
    if (didShutdown_ || !last_) return;
    const double now = clock_();
    GlanceRecord record(app_, isHost_, GlanceState::running, now, last_->ttl, last_->level, last_->metrics);
    if (auto problem = GlanceCodec::problem(record)) {
        logOnce("invalid:" + *problem, "glance record not written: " + *problem);
        // Counts as a failed write, so recordsWithSelf stops adding this app on its own.
        lastWriteFailed_ = true;
        return;
    }
    if (!schedule_.isDue(record, now + margin)) return;
    const bool ok = write(record);
    lastWriteFailed_ = !ok;
    // The schedule hears only of records that reached at least one folder.
    if (ok) schedule_.didWrite(record);
}

// Succeeds when at least one folder took the record; a failing folder is logged once and does not
// keep the others from being tried.
bool SuiteParticipant::write(const GlanceRecord& record) {
    bool any = false;
    for (const auto& folder : folders_) {
        if (auto written = GlanceStore(folder).write(record); written) {
            any = true;
        } else {
            logOnce("write:" + folder.url, "glance record not written: " + written.error().description());
        }
    }
    return any;
}

void SuiteParticipant::setIsHost(bool value) {
    if (isHost_ == value) return;
    isHost_ = value;
    emit isHostChanged();
}

// This app counts as host only while its item is really visible, not as soon as host_ exists. An
// item not yet visible is looked at again after a delay, with one recheck pending at a time, until
// the allowance set in reconcileHost is used up.
void SuiteParticipant::updateHostingFlag() {
    bool visible = false;
    if (host_) {
        if (SuiteStatusItem* item = host_->statusItem()) visible = item->isVisible();
        if (host_ && !visible && !hostingRecheck_ && hostingRechecksLeft_ > 0) {
            --hostingRechecksLeft_;
            hostingRecheck_ = env_.loop->schedule(hostingRecheckDelay, guarded([](SuiteParticipant& self) {
                                                      // Cleared before the next look, because a recheck
                                                      // that still seems pending would block a further
                                                      // one.
                                                      self.hostingRecheck_.reset();
                                                      self.updateHostingFlag();
                                                  }));
        }
    }
    if (visible != isHost_) {
        setIsHost(visible);
        // The host flag is part of the record, so a change is offered for writing without waiting
        // for a tick.
        writeIfDue(0);
    }
}

// ---------------------------------------------------------------------------
// Settings and the own icon.

bool SuiteParticipant::showsOwnIcon() const {
    // Removal by the user outweighs both the rules and the stored wish.
    return (ownIconByRules_ || showOwnIconStorage_) && !removedByUser_;
}

void SuiteParticipant::setShowsOwnIcon(bool shows) {
    // Only hiding an icon that now shows has an effect. Removal is undone through
    // setShowOwnIconSetting(true), which clears removedByUser_.
    if (shows || !showsOwnIcon()) return;
    setShowOwnIconSetting(false);
    changingOwnIcon([&] { removedByUser_ = true; });
}

void SuiteParticipant::setShowOwnIconSetting(bool value) {
    changingOwnIcon([&] {
        if (showOwnIconStorage_ != value) {
            showOwnIconStorage_ = value;
            emit showOwnIconSettingChanged();
        }
        if (value) removedByUser_ = false;
    });
    if (defaults_) defaults_->setBool(showOwnIconKey, value);
}

void SuiteParticipant::setSettings(const SuiteSettings& settings) {
    if (!isHost_ || settings == settingsStorage_) return;
    settingsStorage_ = settings;
    emit settingsChanged();
    if (host_) host_->update();
    persistSoon();
}

// Reports where the bar already stands, so unlike setSettings it does not call the host's update
// itself.
void SuiteParticipant::floatingBarMoved(double x, double y) {
    if (!isHost_) return;
    settingsStorage_.floatingTopLeft = SuiteSettings::Point{x, y};
    emit settingsChanged();
    persistSoon();
}

void SuiteParticipant::syncStatusItemPosition() {
    if (!isHost_ || !statusItems_.preferredPosition) return;
    const std::optional<double> place = statusItems_.preferredPosition();
    if (!place) return;
    const auto& stored = settingsStorage_.statusItemPosition;
    // Runs on every tick, so an unchanged place must end here or the settings would be saved each
    // time.
    if (stored && *stored == *place) return;
    settingsStorage_.statusItemPosition = *place;
    emit settingsChanged();
    persistSettings();
}

// Each call replaces the waiting task, so the many steps of a drag end in one save, persistDelay
// after the last step.
void SuiteParticipant::persistSoon() {
    persistTask_.reset();
    persistTask_ = env_.loop->schedule(persistDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->persistSettings();
    });
}

void SuiteParticipant::persistSettings() {
    // An empty task means that no save is waiting, which is what shutdown tests.
    persistTask_.reset();
    for (const auto& folder : folders_) {
        if (auto written = settingsStorage_.write(folder); !written)
            logOnce("settings:" + folder.url, "suite settings not saved: " + written.error().description());
    }
}

// ---------------------------------------------------------------------------
// Outside events.

void SuiteParticipant::afterOutsideEvent() {
    evaluate();
    syncStatusItemPosition();
    writeIfDue(0);
}

void SuiteParticipant::startLocks() {
    // Without a lock reconcileHost never hosts, so such an app only publishes and reads.
    if (!canHost(app_) || folders_.empty()) return;
    std::vector<std::string> paths;
    for (const auto& folder : folders_) paths.push_back(folder.lockURL());
    lock_ = HostLock::make(std::move(paths), env_.lockLog,
                           std::chrono::milliseconds(static_cast<long>(env_.lockRetrySeconds * 1000)));
    // The callback holds just the loop and a weakly bound job, so the lock does not keep the
    // participant alive; evaluation runs from the loop, not inside the lock's call.
    lock_->start([loop = env_.loop, job = guarded([](SuiteParticipant& self) { self.afterOutsideEvent(); })] {
        loop->post(job);
    });
}

void SuiteParticipant::startWatching() {
    if (!env_.watcher) return;
    for (const auto& folder : folders_) {
        auto watch = env_.watcher->watch(folder.glancesURL(),
                                         guarded([](SuiteParticipant& self) { self.afterOutsideEvent(); }));
        // Where no watch could be made, changes are still found by the next tick.
        if (watch) watchers_.push_back(std::move(watch));
    }
}

void SuiteParticipant::startOpenObserver() {
    if (!env_.bus) return;
    openObserver_ = env_.bus->observe(std::string(rawValue(app_)), [onOpen = onOpen_] {
        if (onOpen) onOpen();
    });
}

void SuiteParticipant::startSystemObservers() {
    if (!env_.system) return;
    // Needs no guarded wrapper, since shutdown itself returns on a repeated call.
    if (auto token = env_.system->observeWillTerminate([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->shutdown();
        }))
        tokens_.push_back(std::move(token));
    if (auto token = env_.system->observeDidWake(guarded([](SuiteParticipant& self) { self.didWake(); })))
        tokens_.push_back(std::move(token));
}

void SuiteParticipant::didWake() {
    if (didShutdown_) return;
    const double now = clock_();
    // The machine has to know of the wake before evaluate judges the records, and forceNext has to
    // come before writeIfDue asks the schedule.
    machine_.didWake(now);
    schedule_.forceNext();
    afterOutsideEvent();
}

} // namespace QuorvelUI
