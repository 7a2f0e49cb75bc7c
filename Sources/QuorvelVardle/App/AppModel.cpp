// The model's fields, settings, reactions and derived values.

#include "QuorvelVardle/App/AppModel.h"

#include <cmath>
#include <limits>
#include <utility>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QTimer>

#include "Common/Text.h"
#include "VardleCore/Ports/PortScanner.h"

namespace QuorvelVardle {

// Holds the state that the views and the refresh loop share: construction loads saved settings
// through the environment, setters check the thread, store and signal, and read-only functions
// compute counts and port rows from the stored fields. Control enters mostly through the setters;
// those for alert settings, memory threshold and visibility also pass the value on to the
// defaults, the alert engine, the monitor or the loop. Signals go out after the field is stored,
// so a directly connected slot reads the new value. Settings must be read before the alert engine
// and monitor are given theirs.
std::function<void()> AppModel::beforeQuitForQA;

VardleCore::AgentMonitor::Thresholds AppModel::initialThresholds() {
    VardleCore::AgentMonitor::Thresholds thresholds;
    thresholds.busyPercent = 10;
    thresholds.busyWindow = 30;
    thresholds.runawayPercent = 90;
    thresholds.runawayWindow = 600;
    thresholds.runawayCoverage = 0.9;
    // 4 x 1024^3 bytes, the same as thresholdBytes(defaultMemoryThresholdGB); the constructor
    // replaces it once the stored threshold has been read.
    thresholds.memoryBytes = 4'294'967'296ULL;
    thresholds.alertCooldown = 1800;
    return thresholds;
}

// Works in double and converts last: 0.5 gives 536870912, and a fraction of a byte is cut off. Not
// a number counts as the default of 4 GB, and infinity ends at the largest 64-bit value.
std::uint64_t AppModel::thresholdBytes(double gigabytes) {
    if (std::isnan(gigabytes)) return thresholdBytes(defaultMemoryThresholdGB);
    // Negative values must stop here, because converting a negative double of -1 or below to an
    // unsigned integer is undefined.
    if (!(gigabytes > 0)) return 0;
    const double bytes = gigabytes * 1024.0 * 1024.0 * 1024.0;
    // 2^64 is exactly representable; anything at or above it saturates.
    if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // In range by now: above 0 and below 2^64, so the conversion is defined.
    return static_cast<std::uint64_t>(bytes);
}

// The initialisers read environment_, not the parameter, which has been moved from by then; this
// relies on environment_ being declared before launchOptions_, historyStore_ and monitor_. The
// environment must not be null. Fields are assigned directly rather than through setters, so
// nothing is signalled or written back to the defaults.
AppModel::AppModel(std::shared_ptr<AppEnvironment> environment, std::shared_ptr<Notifier> notifier,
                   std::optional<LaunchOptions> launchOptions, QObject* parent)
    : QObject(parent), environment_(std::move(environment)),
      launchOptions_(launchOptions ? std::move(*launchOptions) : LaunchOptions::current()),
      historyStore_(environment_->historyStore()), monitor_(initialThresholds()) {
    // The tab "--open" names, else Ports.
    tab_ = launchOptions_.openTab.value_or(Tab::ports);
    // The services the model owns, then the settings it keeps (the memory
    // threshold and the alert settings, handed to the alerts and the monitor).
    notifier_ = notifier ? std::move(notifier) : std::make_shared<Notifier>();
    agentSource_ = std::make_shared<VardleCore::LiveAgentSource>();
    readSettings();
    // The engine was built with default settings, so it needs the ones just read; setAlertSettings
    // keeps the two in step afterwards.
    alertEngine_.settings = alertSettings_;
    // The pruning job started next captures the store and the time by value and nothing of the
    // model, so it may outlast it.
    monitor_.thresholds.memoryBytes = thresholdBytes(memoryThresholdGB_);
    // Old history files go, in the background; nothing waits for it.
    environment_->runUtility([store = historyStore_, now = environment_->now()] { (void)store.prune(now); });
}

AppModel::~AppModel() {
    // The loop ends at its next turn; cutting its pause short lets that turn
    // come now instead of after up to a minute.
    if (loop_) {
        // The flag is set before the pause is cut short, so the loop finds it when it resumes. The
        // control block is shared with the loop's coroutine and can therefore outlive this object.
        loop_->cancelled = true;
        // The pointer is null while the loop is not waiting; then there is nothing to cut short.
        if (loop_->pause) loop_->pause->cancel();
    }
}

void AppModel::readSettings() {
    // A stored threshold is used when it is a finite number of GB above 0 whose
    // byte count fits 64 bits (below 2^34 GB).
    const auto stored = environment_->defaults().doubleValue(memoryThresholdKey);
    // Set first, so a missing or rejected stored value leaves the default in place.
    memoryThresholdGB_ = defaultMemoryThresholdGB;
    // The upper bound is 2^34 GB, and 2^34 x 2^30 is 2^64, the first byte count that no longer
    // fits. The finite test also turns away a stored value that is not a number.
    if (stored && std::isfinite(*stored) && *stored > 0 && *stored < 17179869184.0) memoryThresholdGB_ = *stored;
    // Alert settings that do not decode (a member missing or of another kind)
    // give the defaults; the stored data stays until the next assignment.
    alertSettings_ = VardleCore::AlertSettings{};
    if (const auto data = environment_->defaults().dataValue(alertSettingsKey)) {
        if (auto decoded = VardleCore::AlertSettings::fromJsonText(*data)) alertSettings_ = *decoded;
    }
}

void AppModel::assertMainThread() const {
    // Compares with the thread this object belongs to, which is the main thread as long as the
    // model is created there and not moved.
    if (QThread::currentThread() != thread()) {
        qFatal("AppModel: a field was written outside the main thread");
    }
}

// ---- Setters ----

namespace {

// Stores the value and returns true only when it differs, which lets the setters signal real
// changes alone. Both arguments must have the same type, and T needs operator==.
template <class T>
bool assign(T& field, T&& value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

} // namespace

void AppModel::setPorts(std::vector<VardleCore::PortRow> value) {
    assertMainThread();
    if (assign(ports_, std::move(value))) emit portsChanged();
}

void AppModel::setRuntimes(std::vector<RuntimeState> value) {
    assertMainThread();
    if (assign(runtimes_, std::move(value))) emit runtimesChanged();
}

void AppModel::setSessions(std::vector<VardleCore::AgentSession> value) {
    assertMainThread();
    if (assign(sessions_, std::move(value))) emit sessionsChanged();
}

void AppModel::setStatuses(StatusMap value) {
    assertMainThread();
    if (assign(statuses_, std::move(value))) emit statusesChanged();
}

void AppModel::setLastRefresh(std::optional<Time> value) {
    assertMainThread();
    if (assign(lastRefresh_, std::move(value))) emit lastRefreshChanged();
}

void AppModel::setFullDiskAccess(bool value) {
    assertMainThread();
    if (assign(fullDiskAccess_, std::move(value))) emit fullDiskAccessChanged();
}

void AppModel::setHistorySummary(std::optional<VardleCore::HistorySummary> value) {
    assertMainThread();
    if (assign(historySummary_, std::move(value))) emit historySummaryChanged();
}

void AppModel::setAlertSettings(VardleCore::AlertSettings value) {
    assertMainThread();
    // Assigns from a copy, because the value itself is still needed below for saving and for the
    // engine.
    const bool changed = assign(alertSettings_, VardleCore::AlertSettings(value));
    if (changed) emit alertSettingsChanged();
    // The reaction runs on every assignment.
    environment_->defaults().setData(alertSettingsKey, value.jsonText());
    alertEngine_.settings = value;
}

void AppModel::setUnseenAlerts(std::int64_t value) {
    assertMainThread();
    if (assign(unseenAlerts_, std::move(value))) emit unseenAlertsChanged();
}

void AppModel::setPending(std::optional<PendingAction> value) {
    assertMainThread();
    pending_ = std::move(value);
    emit pendingChanged();
}

void AppModel::setNotice(std::optional<Notice> value) {
    assertMainThread();
    notice_ = std::move(value);
    emit noticeChanged();
}

void AppModel::setIsWorking(bool value) {
    assertMainThread();
    if (assign(isWorking_, std::move(value))) emit isWorkingChanged();
}

void AppModel::setTab(Tab value) {
    assertMainThread();
    if (assign(tab_, std::move(value))) emit tabChanged();
}

void AppModel::setPortSearch(std::string value) {
    assertMainThread();
    if (assign(portSearch_, std::move(value))) emit portSearchChanged();
}

void AppModel::setIsWindowOpen(bool value) {
    assertMainThread();
    if (assign(isWindowOpen_, std::move(value))) emit isWindowOpenChanged();
}

void AppModel::setIsVisible(bool value) {
    assertMainThread();
    // Taken before the assignment, since the loop restart below depends on a real change while the
    // clearing of unseen alerts does not.
    const bool previous = isVisible_;
    if (assign(isVisible_, std::move(value))) emit isVisibleChanged();
    // The reaction runs on every assignment.
    if (value && unseenAlerts_ != 0) setUnseenAlerts(0);
    // Runs after the field holds the new visibility. Repeating the same value leaves the current
    // loop and its pause alone.
    if (value != previous) restartLoop();
}

void AppModel::setMemoryThresholdGB(double value) {
    assertMainThread();
    // Not a number never counts as equal.
    const bool equal = !std::isnan(value) && value == memoryThresholdGB_;
    memoryThresholdGB_ = value;
    if (!equal) emit memoryThresholdGBChanged();
    // The reaction runs on every assignment.
    environment_->defaults().setDouble(memoryThresholdKey, value);
    // Takes effect in the monitor at once, without a restart of the loop; not a number is stored
    // as given but reaches the monitor as 4 GB.
    monitor_.thresholds.memoryBytes = thresholdBytes(value);
}

void AppModel::setMonitor(VardleCore::AgentMonitor value) {
    assertMainThread();
    monitor_ = std::move(value);
    emit monitorChanged();
}

void AppModel::setServices(ServiceMap value) {
    assertMainThread();
    services_ = std::move(value);
    emit servicesChanged();
}

void AppModel::setSnapshotScheduled(bool value) {
    assertMainThread();
    if (assign(snapshotScheduled_, std::move(value))) emit snapshotScheduledChanged();
}

void AppModel::setDidRefresh(RefreshHook value) {
    assertMainThread();
    didRefresh_ = std::move(value);
    emit didRefreshChanged();
}

void AppModel::setSuitePopoverSnapshot(SnapshotHook value) {
    assertMainThread();
    suitePopoverSnapshot_ = std::move(value);
    emit suitePopoverSnapshotChanged();
}

void AppModel::setRuntimeAnswered(bool value) {
    assertMainThread();
    if (assign(runtimeAnswered_, std::move(value))) emit runtimeAnsweredChanged();
}

// ---- Derived values ----

std::vector<std::string> AppModel::sessionIDs() const {
    std::vector<std::string> ids;
    ids.reserve(sessions_.size());
    for (const auto& session : sessions_) ids.push_back(session.id());
    return ids;
}

bool AppModel::hasRunaway() const {
    return VardleCore::VardleCounts::anyRunaway(sessionIDs(), statuses_);
}

std::int64_t AppModel::agentsBusy() const {
    return VardleCore::VardleCounts::countAgentsBusy(sessionIDs(), statuses_);
}

VardleCore::VardleCounts AppModel::suiteCounts() const {
    // An absent container count differs from 0: it says that no engine answered, whereas 0 says
    // that one did and nothing runs.
    return VardleCore::VardleCounts::make(ports_, sessionIDs(), statuses_,
                                          runtimeAnswered_ ? std::optional(containersRunning()) : std::nullopt,
                                          unseenAlerts_);
}

std::int64_t AppModel::containersRunning() const {
    std::int64_t running = 0;
    // Sums over all runtimes, so two with 3 and 2 running containers give 5; an empty list gives
    // 0.
    for (const auto& runtime : runtimes_) running += static_cast<std::int64_t>(runtime.running());
    return running;
}

std::vector<VardleCore::AgentSession> AppModel::runaways() const {
    std::vector<VardleCore::AgentSession> result;
    for (const auto& session : sessions_) {
        const auto found = statuses_.find(session.id());
        // A session without a status entry is not counted as a runaway. The result keeps the order
        // of the sessions.
        if (found != statuses_.end() && found->second.runaway) result.push_back(session);
    }
    return result;
}

std::vector<VardleCore::PortRow> AppModel::filteredPorts() const {
    return filter(ports_, portSearch_);
}

namespace {

QString lowered(const std::string& text) {
    // Goes through QString so that letters outside ASCII are lowered too; the explicit length
    // keeps the conversion from depending on a terminating zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

} // namespace

std::vector<VardleCore::PortRow> AppModel::filter(const std::vector<VardleCore::PortRow>& ports,
                                                  const std::string& search) {
    const std::string trimmed = Common::trimSpaceSeparators(search);
    const QString query = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    // A blank search selects every row, in the given order.
    if (query.isEmpty()) return ports;
    // A query that reads as a port number is settled here alone: names and paths are not searched
    // for it, even when no row has that port.
    if (const auto port = LaunchOptions::portNumber(query.toStdString())) {
        return VardleCore::PortScanner::rows(*port, ports);
    }
    // The needle and the texts are lowered alike, so "Node" finds a process called "node-server".
    const QString needle = query.toLower();
    std::vector<VardleCore::PortRow> result;
    for (const auto& row : ports) {
        // The two tests share one condition, so a row that matches by both name and path is added
        // once; a row without a project can match by name only.
        if (lowered(row.processName).contains(needle) ||
            (row.project && lowered(row.project->path).contains(needle))) {
            result.push_back(row);
        }
    }
    return result;
}

} // namespace QuorvelVardle
