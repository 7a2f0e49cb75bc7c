/*
 * Puts the application model behind the ViewModel interface that the views use. Changes travel
 * outward as signals of the same names, while reads and commands travel inward as direct calls.
 * Nothing but a reference to the model is kept here, so there is no second copy of the state to
 * fall out of step. Where a call does more than forward, it is to choose the model's function by
 * the kind of action, as setPending() does, or to fix an argument, as loadSizes() does.
 */
#include "QuorvelVardle/Views/AppModelViews.h"

#include <variant>

#include "Common/Overloaded.h"
#include "QuorvelVardle/App/AppModel.h"

namespace QuorvelVardle {

// Connects signal to signal, so a view that listens to ViewModel hears each of these changes with
// no slot in between. A change signal added to both classes needs its own line here, or the views
// will not hear it. The model is held by reference and must outlive this object.
AppModelViews::AppModelViews(AppModel& model, QObject* parent) : ViewModel(parent), model_(model) {
    connect(&model_, &AppModel::portsChanged, this, &ViewModel::portsChanged);
    connect(&model_, &AppModel::portSearchChanged, this, &ViewModel::portSearchChanged);
    connect(&model_, &AppModel::lastRefreshChanged, this, &ViewModel::lastRefreshChanged);
    connect(&model_, &AppModel::runtimesChanged, this, &ViewModel::runtimesChanged);
    connect(&model_, &AppModel::sessionsChanged, this, &ViewModel::sessionsChanged);
    connect(&model_, &AppModel::statusesChanged, this, &ViewModel::statusesChanged);
    connect(&model_, &AppModel::memoryThresholdGBChanged, this, &ViewModel::memoryThresholdGBChanged);
    connect(&model_, &AppModel::pendingChanged, this, &ViewModel::pendingChanged);
    connect(&model_, &AppModel::noticeChanged, this, &ViewModel::noticeChanged);
    connect(&model_, &AppModel::historySummaryChanged, this, &ViewModel::historySummaryChanged);
    connect(&model_, &AppModel::tabChanged, this, &ViewModel::tabChanged);
    connect(&model_, &AppModel::isWorkingChanged, this, &ViewModel::isWorkingChanged);
    connect(&model_, &AppModel::fullDiskAccessChanged, this, &ViewModel::fullDiskAccessChanged);
    connect(&model_, &AppModel::alertSettingsChanged, this, &ViewModel::alertSettingsChanged);
}

// The getters that return a reference make no copy here. A caller that needs the value beyond the
// model's next change should copy it.
const std::vector<VardleCore::PortRow>& AppModelViews::ports() const { return model_.ports(); }
// Returned by value, so the caller owns the list and may keep it.
std::vector<VardleCore::PortRow> AppModelViews::filteredPorts() const { return model_.filteredPorts(); }
const std::string& AppModelViews::portSearch() const { return model_.portSearch(); }
// Can be empty; AgentsView then holds back its words about an empty list.
const std::optional<ViewModel::Time>& AppModelViews::lastRefresh() const { return model_.lastRefresh(); }
const std::vector<RuntimeState>& AppModelViews::runtimes() const { return model_.runtimes(); }
const std::vector<VardleCore::AgentSession>& AppModelViews::sessions() const { return model_.sessions(); }
// Looked up by session id. A session may lack an entry, so callers must allow for a failed search,
// as AgentsView does.
const ViewModel::StatusMap& AppModelViews::statuses() const { return model_.statuses(); }
double AppModelViews::memoryThresholdGB() const { return model_.memoryThresholdGB(); }
const std::optional<PendingAction>& AppModelViews::pending() const { return model_.pending(); }
const std::optional<Notice>& AppModelViews::notice() const { return model_.notice(); }
const std::optional<VardleCore::HistorySummary>& AppModelViews::historySummary() const {
    return model_.historySummary();
}
Tab AppModelViews::tab() const { return model_.tab(); }
bool AppModelViews::isWorking() const { return model_.isWorking(); }
bool AppModelViews::fullDiskAccess() const { return model_.fullDiskAccess(); }
const VardleCore::AlertSettings& AppModelViews::alertSettings() const { return model_.alertSettings(); }
bool AppModelViews::isWindowOpen() const { return model_.isWindowOpen(); }
bool AppModelViews::hasRunaway() const { return model_.hasRunaway(); }
std::int64_t AppModelViews::agentsBusy() const { return model_.agentsBusy(); }
std::int64_t AppModelViews::containersRunning() const { return model_.containersRunning(); }
std::vector<VardleCore::AgentSession> AppModelViews::runaways() const { return model_.runaways(); }

void AppModelViews::setPortSearch(std::string text) { model_.setPortSearch(std::move(text)); }
// The action is this function's own copy, so its request, or the whole of it, can be moved on. The
// parameters for Stop and QuitApp have no name because they refer into the action being moved and
// must not be read afterwards. A new kind of action needs its own lambda, or the visit does not
// compile.
void AppModelViews::setPending(PendingAction action) {
    // A container request is prepared by the model first; the others are
    // pending as they are.
    std::visit(Common::Overloaded{
                   [&](PendingAction::Container& container) { model_.requestContainer(std::move(container.request)); },
                   [&](const PendingAction::Stop&) { model_.setPending(std::move(action)); },
                   [&](const PendingAction::QuitApp&) { model_.setPending(std::move(action)); },
               },
               action.value);
}
// The setters here emit nothing themselves. A view learns of the change when the model emits its
// signal and the constructor's connections pass it on.
void AppModelViews::setTab(Tab tab) { model_.setTab(tab); }
void AppModelViews::setIsWindowOpen(bool open) { model_.setIsWindowOpen(open); }
void AppModelViews::setIsVisible(bool visible) { model_.setIsVisible(visible); }
void AppModelViews::setAlertSettings(VardleCore::AlertSettings settings) { model_.setAlertSettings(settings); }
void AppModelViews::setMemoryThresholdGB(double gigabytes) { model_.setMemoryThresholdGB(gigabytes); }

// The argument's type picks the overload: a port row, an agent session or a process.
void AppModelViews::requestStop(const VardleCore::PortRow& row) { model_.requestStop(row); }
void AppModelViews::requestQuit(const VardleCore::PortRow& row, const std::string& appName) {
    model_.requestQuit(row, appName);
}
// The stop button of an AgentRowView arrives here when this object is its view model.
void AppModelViews::requestStop(const VardleCore::AgentSession& session) { model_.requestStop(session); }
void AppModelViews::requestStop(const VardleCore::ProcessRef& process) { model_.requestStop(process); }
// No check is made here that the id belongs to the action now pending; it goes to the model as
// given.
void AppModelViews::confirm(const std::string& actionID) { model_.confirm(actionID); }
void AppModelViews::cancel(const std::string& actionID) { model_.cancelPending(actionID); }
void AppModelViews::dismissNotice(const QUuid& noticeID) { model_.dismissNotice(noticeID); }

void AppModelViews::loadSizes() {
    // A task of its own that runs to its end; the model holds itself weakly
    // across its awaits.
    model_.loadSizes(false);
}

// The tasks below run to their ends on their own; the model holds itself
// weakly across its awaits.
void AppModelViews::refresh() { model_.refresh(); }
void AppModelViews::askForNotificationPermissionOnce() { model_.askForNotificationPermissionOnce(); }

void AppModelViews::loadHistory() { model_.loadHistory(); }
// An empty result is passed on as it is, so the caller must test it before giving the file to
// saveExport().
std::optional<ViewModel::ExportFile> AppModelViews::exportFile(ExportFormat format) {
    return model_.exportFile(format);
}
// Gives nothing back, so a caller cannot tell from the call itself whether the file was written.
void AppModelViews::saveExport(const ExportFile& file, const std::string& path) { model_.saveExport(file, path); }

} // namespace QuorvelVardle
