#pragma once
// One app's membership of the suite. It reads every member's status record
// from every suite folder, runs the suite state machine, publishes the result
// as observable state (a change signal per property, emitted only when the
// value really changes), takes part in the host election through the host
// lock, creates and removes the host while its app hosts, writes this app's
// own record, keeps the shared settings and answers open requests.
//
// Everything runs on the main thread. Every callback (timer, folder watches,
// lock, open requests, system events, delayed jobs) holds the participant
// weakly and does nothing once it is gone or shut down. The services it uses
// come in an environment, so tests drive it on a loop of virtual time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QObject>

#include "Platform/Defaults.h"
#include "Platform/FolderWatcher.h"
#include "Platform/Logger.h"
#include "Platform/MainLoop.h"
#include "Platform/OpenRequestBus.h"
#include "Platform/SystemEvents.h"
#include "QuorvelSuite/GlanceRecord.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelSuite/HostLock.h"
#include "QuorvelSuite/SuiteApp.h"
#include "QuorvelSuite/SuiteFolder.h"
#include "QuorvelSuite/SuiteSettings.h"
#include "QuorvelSuite/SuiteStateMachine.h"
#include "QuorvelUI/SuiteHost.h"

namespace QuorvelUI {

// The services a participant runs on.
struct SuiteParticipantEnvironment {
    std::shared_ptr<Platform::MainLoop> loop;
    std::shared_ptr<Platform::FolderWatcher> watcher;
    std::shared_ptr<Platform::OpenRequestBus> bus;      // may be null: no open requests
    std::shared_ptr<Platform::SystemEvents> system;     // used only when observing the system
    std::shared_ptr<Platform::Logger> log;              // the participant's problems
    std::shared_ptr<Platform::Logger> lockLog;          // the host lock's problems (null: the system log)
    SuiteHostMaker makeHost;
    double lockRetrySeconds = 5;

    // The live services: the toolkit's loop, the folder watcher, the session bus, the
    // application's quit and logind's wake, the system log, and the desktop's
    // host (systemSuiteHostMaker(): tray item, floating panel, hot key).
    static SuiteParticipantEnvironment live();
};

class SuiteParticipant final : public QObject, public std::enable_shared_from_this<SuiteParticipant> {
    Q_OBJECT

public:
    // The key of the own-icon setting in the defaults.
    static constexpr const char* showOwnIconKey = "QuorvelSuite.showOwnIcon";
    // The open request's name (the message that carries it).
    static constexpr const char* openNotification = "com.quorvel.suite.open";
    // Settings are saved this long after the last change.
    static constexpr double persistDelay = 0.4;
    // The hosting flag is checked again this often, this many times, after a host is made.
    static constexpr double hostingRecheckDelay = 0.25;
    static constexpr std::int64_t hostingRechecks = 12;

    // Prepares the folders, evaluates once, starts the host lock (apps that may
    // host), the folder watches, the timer, the open-request observer and,
    // with observeSystem, the termination and wake observers. Never fails.
    static std::shared_ptr<SuiteParticipant> create(QuorvelSuite::SuiteApp app,
                                                    std::vector<QuorvelSuite::SuiteFolder> folders,
                                                    std::shared_ptr<Platform::Defaults> defaults,
                                                    SuiteStatusItemFactory statusItems, std::function<double()> clock,
                                                    bool observeSystem, std::function<void()> onOpen,
                                                    SuiteParticipantEnvironment environment);
    ~SuiteParticipant() override;

    // Asks the member app to open its main window (through the bus of the
    // participant made last in this process).
    static void requestOpen(QuorvelSuite::SuiteApp app);

    // ---- Observable state ----
    QuorvelSuite::SuiteApp app() const { return app_; }
    bool isActive() const { return isActive_; }
    bool isHost() const { return isHost_; }
    const std::vector<QuorvelSuite::SuiteRow>& rows() const { return rows_; }
    QuorvelSuite::GlanceLevel worstLevel() const { return worstLevel_; }
    const MenuBarValues& menuBarValues() const { return menuBarValues_; }

    // The shared settings. Assigning is honoured only on the host, and only
    // when the value differs: it is stored, the host updated and the settings
    // saved 0.4 s after the last change.
    const QuorvelSuite::SuiteSettings& settings() const { return settingsStorage_; }
    void setSettings(const QuorvelSuite::SuiteSettings& settings);
    // The floating bar's new top-left corner (host only); saved soon.
    void floatingBarMoved(double x, double y);

    // Whether this app's own menu-bar icon shows. Setting false while shown
    // means the user removed it: it stays hidden for this run until the
    // own-icon setting is turned on.
    bool showsOwnIcon() const;
    void setShowsOwnIcon(bool shows);
    // The user's choice to show the own icon even while the suite hosts it.
    bool showOwnIconSetting() const { return showOwnIconStorage_; }
    void setShowOwnIconSetting(bool value);

    // ---- Operations ----
    // Hands this app's level and metrics over; writes the record when due.
    void publish(QuorvelSuite::GlanceLevel level, std::vector<QuorvelSuite::GlanceMetric> metrics, std::int64_t ttl);
    // Reads all records, updates the state and reconciles hosting.
    void evaluate();
    // Leaves the suite: host torn down, pending settings saved, a final
    // "stopped" record written, the lock released last. Runs once.
    void shutdown();

    // Exposed for tests and diagnostics.
    std::map<QuorvelSuite::SuiteApp, QuorvelSuite::GlanceRecord> recordsWithSelf(double now);
    std::map<QuorvelSuite::SuiteApp, QuorvelSuite::GlanceRecord> readRecords() const;
    bool didShutdown() const { return didShutdown_; }
    bool lastWriteFailed() const { return lastWriteFailed_; }
    SuiteHost* host() const { return host_.get(); }
    const std::shared_ptr<QuorvelSuite::HostLock>& lock() const { return lock_; }
    // The timer's interval for a lifetime: min(0.5 * clamp(ttl, 3, 60) - 0.5, 5).
    static double timerInterval(std::int64_t ttl);
    static bool sameValues(const MenuBarValues& a, const MenuBarValues& b);

signals:
    void isActiveChanged();
    void isHostChanged();
    void rowsChanged();
    void worstLevelChanged();
    void menuBarValuesChanged();
    void settingsChanged();
    void showOwnIconSettingChanged();
    void showsOwnIconChanged();

private:
    SuiteParticipant(QuorvelSuite::SuiteApp app, std::vector<QuorvelSuite::SuiteFolder> folders,
                     std::shared_ptr<Platform::Defaults> defaults, SuiteStatusItemFactory statusItems,
                     std::function<double()> clock, bool observeSystem, std::function<void()> onOpen,
                     SuiteParticipantEnvironment environment);
    void start();

    // Runs body on a live participant that has not shut down.
    template <class Body>
    std::function<void()> guarded(Body body);

    void reconcileHost();
    void logOnce(const std::string& key, const std::string& message);

    void startTimer(std::int64_t ttl);
    void tick();
    void writeIfDue(double margin);
    bool write(const QuorvelSuite::GlanceRecord& record);
    void updateHostingFlag();
    void setIsHost(bool value);

    void syncStatusItemPosition();
    void persistSoon();
    void persistSettings();

    void startLocks();
    void startWatching();
    void startOpenObserver();
    void startSystemObservers();
    void didWake();
    void afterOutsideEvent();

    // Runs change and emits showsOwnIconChanged when the own-icon answer moved.
    template <class Change>
    void changingOwnIcon(Change change);

    const QuorvelSuite::SuiteApp app_;
    bool isActive_ = false;
    bool isHost_ = false;
    std::vector<QuorvelSuite::SuiteRow> rows_;
    QuorvelSuite::GlanceLevel worstLevel_ = QuorvelSuite::GlanceLevel::ok;
    MenuBarValues menuBarValues_;
    QuorvelSuite::SuiteSettings settingsStorage_;
    bool showOwnIconStorage_ = false;
    bool removedByUser_ = false;
    bool ownIconByRules_ = true;

    const std::vector<QuorvelSuite::SuiteFolder> folders_;
    const std::shared_ptr<Platform::Defaults> defaults_;
    const SuiteStatusItemFactory statusItems_;
    const std::function<double()> clock_;
    const bool observesSystem_;
    const std::function<void()> onOpen_;
    const SuiteParticipantEnvironment env_;

    QuorvelSuite::SuiteStateMachine machine_;
    bool lastWriteFailed_ = false;
    QuorvelSuite::PublishSchedule schedule_;
    struct Published {
        QuorvelSuite::GlanceLevel level;
        std::vector<QuorvelSuite::GlanceMetric> metrics;
        std::int64_t ttl;
    };
    std::optional<Published> last_;
    std::shared_ptr<QuorvelSuite::HostLock> lock_;
    std::unique_ptr<SuiteHost> host_;
    std::vector<Platform::CancelHandle> watchers_;
    Platform::CancelHandle timer_;
    std::int64_t timerTTL_ = 10;
    std::vector<Platform::CancelHandle> tokens_;
    Platform::CancelHandle openObserver_;
    Platform::CancelHandle persistTask_;
    Platform::CancelHandle hostingRecheck_;
    std::int64_t hostingRechecksLeft_ = 0;
    std::set<std::string> loggedProblems_;
    bool didShutdown_ = false;
};

} // namespace QuorvelUI
