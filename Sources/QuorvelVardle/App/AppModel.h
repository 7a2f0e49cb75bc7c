#pragma once
// The single application model: what the views show and what the refresh loop
// keeps current. Lives on the main thread. Every stored field has a getter, a
// setter and a change signal, except two that the refresh pass works on in
// place: the history recorder (private) and the alert engine (read only). A
// field of a type with value equality stores an equal value without a signal;
// pending, notice, monitor, services, didRefresh and suitePopoverSnapshot
// signal on every assignment. The reactions of alertSettings,
// memoryThresholdGB and isVisible run on every assignment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "QuorvelVardle/App/ActionEnvironment.h"
#include "QuorvelVardle/App/AppEnvironment.h"
#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelVardle/App/Notifier.h"
#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Agents/LiveAgentSource.h"
#include "VardleCore/Containers/ContainerService.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Reports/AlertEngine.h"
#include "VardleCore/Reports/AlertSettings.h"
#include "VardleCore/Reports/HistoryRecorder.h"
#include "VardleCore/Reports/HistoryStore.h"
#include "VardleCore/Reports/HistorySummary.h"
#include "VardleCore/Suite/VardleGlance.h"

namespace QuorvelVardle {

class AppModel : public QObject {
    Q_OBJECT

public:
    using Time = std::chrono::system_clock::time_point;
    using ServiceMap = std::map<std::string, std::shared_ptr<VardleCore::ContainerService>>;
    using StatusMap = std::map<std::string, VardleCore::AgentStatus>;
    using SnapshotHook = std::function<void(const std::string& path)>;
    using RefreshHook = std::function<void(const VardleCore::VardleCounts& counts)>;

    // The defaults keys of the persisted settings.
    static constexpr const char* alertSettingsKey = "alertSettings";
    static constexpr const char* memoryThresholdKey = "memoryThresholdGB";
    static constexpr const char* alertPermissionAskedKey = "alertPermissionAsked";

    static constexpr double defaultMemoryThresholdGB = 4.0;
    static constexpr double visiblePauseSeconds = 5;
    static constexpr double hiddenPauseSeconds = 60;

    // The agent monitor's thresholds at creation.
    static VardleCore::AgentMonitor::Thresholds initialThresholds();

    // Reads the settings through the environment; the tab comes from the
    // launch options (the process's own unless given).
    explicit AppModel(std::shared_ptr<AppEnvironment> environment = makeLiveAppEnvironment(),
                      std::shared_ptr<Notifier> notifier = nullptr,
                      std::optional<LaunchOptions> launchOptions = std::nullopt, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const std::shared_ptr<AppEnvironment>& environment() const { return environment_; }
    const LaunchOptions& launchOptions() const { return launchOptions_; }

    // ---- Stored fields ----
    const std::vector<VardleCore::PortRow>& ports() const { return ports_; }
    void setPorts(std::vector<VardleCore::PortRow> value);
    const std::vector<RuntimeState>& runtimes() const { return runtimes_; }
    void setRuntimes(std::vector<RuntimeState> value);
    const std::vector<VardleCore::AgentSession>& sessions() const { return sessions_; }
    void setSessions(std::vector<VardleCore::AgentSession> value);
    const StatusMap& statuses() const { return statuses_; }
    void setStatuses(StatusMap value);
    const std::optional<Time>& lastRefresh() const { return lastRefresh_; }
    void setLastRefresh(std::optional<Time> value);
    bool fullDiskAccess() const { return fullDiskAccess_; }
    void setFullDiskAccess(bool value);
    const std::optional<VardleCore::HistorySummary>& historySummary() const { return historySummary_; }
    void setHistorySummary(std::optional<VardleCore::HistorySummary> value);
    std::int64_t unseenAlerts() const { return unseenAlerts_; }
    void setUnseenAlerts(std::int64_t value);
    // Saved under "alertSettings" and handed to the alert engine on every
    // assignment.
    const VardleCore::AlertSettings& alertSettings() const { return alertSettings_; }
    void setAlertSettings(VardleCore::AlertSettings value);
    const std::optional<PendingAction>& pending() const { return pending_; }
    void setPending(std::optional<PendingAction> value);
    const std::optional<Notice>& notice() const { return notice_; }
    void setNotice(std::optional<Notice> value);
    bool isWorking() const { return isWorking_; }
    void setIsWorking(bool value);
    Tab tab() const { return tab_; }
    void setTab(Tab value);
    const std::string& portSearch() const { return portSearch_; }
    void setPortSearch(std::string value);
    bool isWindowOpen() const { return isWindowOpen_; }
    void setIsWindowOpen(bool value);
    bool isVisible() const { return isVisible_; }
    void setIsVisible(bool value);
    double memoryThresholdGB() const { return memoryThresholdGB_; }
    void setMemoryThresholdGB(double value);
    const std::shared_ptr<Notifier>& notifier() const { return notifier_; }
    const VardleCore::HistoryStore& historyStore() const { return historyStore_; }
    const VardleCore::AlertEngine& alertEngine() const { return alertEngine_; }
    VardleCore::AgentMonitor& monitor() { return monitor_; }
    const VardleCore::AgentMonitor& monitor() const { return monitor_; }
    void setMonitor(VardleCore::AgentMonitor value);
    const std::shared_ptr<VardleCore::LiveAgentSource>& agentSource() const { return agentSource_; }
    const ServiceMap& services() const { return services_; }
    void setServices(ServiceMap value);
    bool snapshotScheduled() const { return snapshotScheduled_; }
    void setSnapshotScheduled(bool value);
    // Called with suiteCounts() at the end of every refresh pass (set by the
    // suite link).
    const RefreshHook& didRefresh() const { return didRefresh_; }
    void setDidRefresh(RefreshHook value);
    const SnapshotHook& suitePopoverSnapshot() const { return suitePopoverSnapshot_; }
    void setSuitePopoverSnapshot(SnapshotHook value);
    bool runtimeAnswered() const { return runtimeAnswered_; }
    void setRuntimeAnswered(bool value);

    // Run before every scripted quit (set by the suite link).
    static std::function<void()> beforeQuitForQA;
    // Ends the process with a status, at once (no terminate callbacks). Tests
    // replace it.
    static std::function<void(int status)> exitProcess;
    // The scripted quit: beforeQuitForQA, then exitProcess(0).
    static void quitForQA();

    // ---- Derived values ----
    bool hasRunaway() const;
    std::int64_t agentsBusy() const;
    std::int64_t containersRunning() const;
    std::vector<VardleCore::AgentSession> runaways() const;
    std::vector<VardleCore::PortRow> filteredPorts() const;
    // This application's counts for the suite; running containers only while
    // an engine answered in the latest runtime step.
    VardleCore::VardleCounts suiteCounts() const;
    // The rows a Ports-tab query selects (blanks trimmed; a port number, else a
    // case-insensitive piece of a process name or project path).
    static std::vector<VardleCore::PortRow> filter(const std::vector<VardleCore::PortRow>& ports,
                                                   const std::string& query);
    // Bytes of a threshold in units of 1024^3 bytes, saturating; 0 for a value
    // that is not a number or not above 0.
    static std::uint64_t thresholdBytes(double gigabytes);

    // ---- Refresh loop and pass ----
    // Starts the loop and arms "--quit-after"; does nothing when a loop exists.
    void start();
    bool hasLoop() const { return loop_ != nullptr; }
    // One refresh pass.
    QCoro::Task<> refresh();
    // Reads the disk usage of every running runtime with a socket.
    QCoro::Task<> loadSizes(bool afterChange);

    // ---- Alerts ----
    // Asks for notification permission once per user account (the settings
    // window calls it when an alert is switched on).
    QCoro::Task<> askForNotificationPermissionOnce();
    // The tool text of a runaway alert: the display name, and the version
    // after one blank when there is one.
    static std::string toolText(const VardleCore::AgentSession& session);

    // ---- Stop and quit requests, confirmation, history and export ----
    // (Operations added by the actions code live in their own source files;
    // declare them in this section.)

    // What the actions reach outside the model; the live parts unless replaced.
    void setActionEnvironment(std::shared_ptr<ActionEnvironment> value) { actionEnvironment_ = std::move(value); }

    // A new stopper from the action environment, with the Full Disk Access
    // answer of this moment.
    VardleCore::Stopper stopper() const;

    // Requests: each plans in the background and then sets pending (a plan)
    // or notice (a refusal); nothing is signalled. They return at once.
    // One request at a time for each thing: while a stop, quit or container
    // action for it is being planned, waits for its confirmation or is being
    // carried out, a further request for the same thing (the same row, session, process,
    // application or container action) does nothing; requests for other
    // things replace the pending one as they end.
    // A planning (or a container request's preparation) that has not ended
    // after planBoundSeconds gives its thing back with a notice that says so;
    // its late result is dropped. Planning reads the process table, and a
    // read that hangs (a program whose folder lies on a network file system
    // that stopped answering) never returns.
    void requestStop(const VardleCore::PortRow& row);
    void requestStop(const VardleCore::AgentSession& session);
    void requestStop(const VardleCore::ProcessRef& process);
    // A quit of the application bundle that holds the row's program, or a
    // notice when the program lies in no bundle.
    void requestQuit(const VardleCore::PortRow& row, const std::string& appName);
    // A container request of the views: the docker tool is looked for and
    // the command line built off the main thread, by the wiring that later
    // runs it; then pending holds the prepared request (its tool and command
    // text), replacing whatever was pending.
    void requestContainer(ContainerRequest request);
    // The request with the tool the environment finds and the command line
    // it would run; the not-found text when there is no tool, no socket or
    // no valid command. Reads the disk: call it off the main thread.
    static PendingAction prepareContainer(ActionEnvironment& environment, ContainerRequest request);

    // Carries out the pending action the confirmation sheet shows, identified
    // by its id: nothing happens when nothing is pending or when a later
    // request has replaced it (the sheet then shows the new one). Returns at
    // once; the action runs in a task on the main thread. A stop that has not
    // ended after planBoundSeconds plus the stopper's wait is given up with a
    // notice (and sends nothing from then on), so its thing is given back.
    void confirm(const std::string& shownActionID);
    // The confirmation sheet's Cancel (or its dismissal): clears pending only
    // while it still holds the action with that id.
    void cancelPending(const std::string& shownActionID);
    // The notice sheet's OK (or its dismissal): clears notice only while it
    // still holds the notice with that id.
    void dismissNotice(const QUuid& shownNoticeID);

    // The notice of a container action's report (pure).
    static Notice notice(const VardleCore::ActionReport& report, const ContainerRequest& request);
    // A byte count of a notice as a file size; a count above the largest
    // signed 64-bit value is written as that value.
    static std::string diskText(std::uint64_t bytes);
    // The paragraph after a stop's message for n surviving processes.
    static std::string survivorParagraph(std::size_t count);

    // How long a request waits for its planning or preparation. A plan reads
    // the process table in well under a second, and a system command it runs
    // is cut off after as long as this; a plan that takes longer has met a
    // read that hangs.
    static constexpr double planBoundSeconds = 10;
    // The notice's message when the planning of the stop of `stopOf` (a
    // process or session as the user knows it), or the preparation of a
    // container command when absent, did not end in time.
    static std::string timeoutText(const std::optional<std::string>& stopOf);

    // The outcome of one stop planning: a plan, a refusal, or another failure's text.
    using PlanResult = std::variant<VardleCore::StopPlan, VardleCore::StopRefusal, std::string>;

    // ---- History and export ----
    using ExportFormat = QuorvelVardle::ExportFormat;
    using ExportFile = QuorvelVardle::ExportFile;
    static constexpr const char* notSavedTitle = "The file was not saved";

    // Reads the seven days of history in the background and publishes their
    // summary (by the user's calendar) on the main thread. Returns at once;
    // loads are not serialised, the last to finish sets the field last.
    void loadHistory();
    // The export document of what runs now: "vardle-" + the day in UTC +
    // ".md" or ".json". Nothing when the JSON form cannot be encoded.
    std::optional<ExportFile> exportFile(ExportFormat format) const;
    // Writes the export to path atomically (a temporary file beside it, then
    // renamed over it). On failure the target is left as it was and notice
    // says "The file was not saved" with the system's error text; false then.
    bool saveExport(const ExportFile& file, const std::string& path);

private:
    // Whether a request for `subject` is being planned or waits for its
    // confirmation; otherwise marks it planned from now on.
    bool takeRequest(const std::string& subject);
    // A request for `subject` has ended; with `setPending`, the pending
    // action it set stands for it while it is pending.
    void requestEnded(const std::string& subject, bool setPending);
    // `name`: the process or session as the user knows it.
    // A stopper that signals through `sender`.
    VardleCore::Stopper stopper(std::shared_ptr<VardleCore::SignalSender> sender) const;
    void startPlanning(std::string subject, std::string name, std::function<PlanResult()> plan, bool session);
    // Sets pending (true) or notice (false).
    bool handlePlan(PlanResult result, bool session);
    // `subject`: what the request that set the action was for, or empty.
    QCoro::Task<> runConfirmation(PendingAction action, std::string subject);
    QCoro::Task<> performStop(VardleCore::StopPlan plan, bool session);
    // Asks at once; a task only so that every action is awaited alike.
    QCoro::Task<> performQuit(PendingAction::QuitApp quit);
    QCoro::Task<> performContainer(PendingAction::Container container);
    static QCoro::Task<> runLoadHistory(QPointer<AppModel> model, QFuture<void> reading,
                                        std::shared_ptr<VardleCore::HistorySummary> summary);

    std::shared_ptr<ActionEnvironment> actionEnvironment_ = std::make_shared<ActionEnvironment>();

signals:
    void portsChanged();
    void runtimesChanged();
    void sessionsChanged();
    void statusesChanged();
    void lastRefreshChanged();
    void fullDiskAccessChanged();
    void historySummaryChanged();
    void unseenAlertsChanged();
    void alertSettingsChanged();
    void pendingChanged();
    void noticeChanged();
    void isWorkingChanged();
    void tabChanged();
    void portSearchChanged();
    void isWindowOpenChanged();
    void isVisibleChanged();
    void memoryThresholdGBChanged();
    void monitorChanged();
    void servicesChanged();
    void snapshotScheduledChanged();
    void didRefreshChanged();
    void suitePopoverSnapshotChanged();
    void runtimeAnsweredChanged();
    // A refresh pass has ended; its duration from its first step.
    void refreshFinished(double milliseconds);

private:
    struct LoopControl {
        bool cancelled = false;
        Pause* pause = nullptr; // the pause the loop awaits, if any
    };

    void assertMainThread() const;
    std::vector<std::string> sessionIDs() const;
    void restartLoop();
    static QCoro::Task<> runLoop(QPointer<AppModel> model, std::shared_ptr<LoopControl> control);
    static QCoro::Task<> runQuitAfter(std::shared_ptr<AppEnvironment> environment, double seconds);
    QCoro::Task<> runAlertsAndHistory(Time now);
    void readSettings();

    std::shared_ptr<AppEnvironment> environment_;
    LaunchOptions launchOptions_;

    std::vector<VardleCore::PortRow> ports_;
    std::vector<RuntimeState> runtimes_;
    std::vector<VardleCore::AgentSession> sessions_;
    StatusMap statuses_;
    std::optional<Time> lastRefresh_;
    bool fullDiskAccess_ = false;
    std::optional<VardleCore::HistorySummary> historySummary_;
    std::int64_t unseenAlerts_ = 0;
    VardleCore::AlertSettings alertSettings_;
    std::optional<PendingAction> pending_;
    // The subjects of the requests being planned or carried out, and of the
    // pending action (with its id) while it is the one a request set.
    std::vector<std::string> planning_;
    std::optional<std::pair<std::string, std::string>> pendingSubject_;
    std::optional<Notice> notice_;
    bool isWorking_ = false;
    Tab tab_ = Tab::ports;
    std::string portSearch_;
    bool isWindowOpen_ = false;
    bool isVisible_ = false;
    double memoryThresholdGB_ = defaultMemoryThresholdGB;
    std::shared_ptr<Notifier> notifier_;
    VardleCore::HistoryStore historyStore_;
    VardleCore::HistoryRecorder recorder_{300};
    VardleCore::AlertEngine alertEngine_{VardleCore::AlertSettings{}, 1800};
    VardleCore::AgentMonitor monitor_;
    std::shared_ptr<VardleCore::LiveAgentSource> agentSource_;
    ServiceMap services_;
    std::shared_ptr<LoopControl> loop_;
    bool snapshotScheduled_ = false;
    RefreshHook didRefresh_;
    SnapshotHook suitePopoverSnapshot_;
    bool runtimeAnswered_ = false;
};

} // namespace QuorvelVardle
