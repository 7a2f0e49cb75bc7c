/*
 * Holds view state in plain members and hands it to the views through the getters of ViewModel,
 * with no scanning, stopping or saving behind it. A test sets state, the matching signal fires,
 * and the views read the getters again; in the other direction, a view's operation is appended to
 * a text log before any state it changes. Some operations stop at the log, so their outcome has to
 * be supplied by the test. Writes to the search text, memory threshold and alert settings change
 * state and signal without being logged.
 */
#pragma once
// A model for the view tests: fields the test sets (each setter signals like
// the application model), the model's own port filter, and a record of every
// operation the views call, in order. Like the model, confirming, cancelling
// and dismissing clear what they answer while it is still the one shown.

#include <map>
#include <string>
#include <vector>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "VardleCore/Suite/VardleGlance.h"

namespace ViewsTest {

using namespace QuorvelVardle;

class SpyModel final : public ViewModel {
public:
    // ---- State the test sets ----
    void setPorts(std::vector<VardleCore::PortRow> rows) {
        // The member is replaced before the signal, because a directly connected slot runs inside
        // the emit and reads ports() at once. The other setters keep the same order. Replacing the
        // vector also ends the life of row references taken from ports() earlier.
        ports_ = std::move(rows);
        emit portsChanged();
    }
    void setLastRefresh(std::optional<Time> time) {
        lastRefresh_ = time;
        emit lastRefreshChanged();
    }
    void setRuntimes(std::vector<RuntimeState> runtimes) {
        runtimes_ = std::move(runtimes);
        emit runtimesChanged();
    }
    void setSessions(std::vector<VardleCore::AgentSession> sessions) {
        sessions_ = std::move(sessions);
        emit sessionsChanged();
    }
    void setStatuses(StatusMap statuses) {
        statuses_ = std::move(statuses);
        emit statusesChanged();
    }
    // Written by the views and set by tests alike; the value is what counts.
    void setMemoryThresholdGB(double value) override {
        // Signals even when the value is unchanged, unlike setPortSearch, and leaves no entry in
        // calls.
        memoryThresholdGB_ = value;
        emit memoryThresholdGBChanged();
    }
    void setAlertSettings(VardleCore::AlertSettings settings) override {
        alertSettings_ = settings;
        emit alertSettingsChanged();
    }
    void setNotice(std::optional<Notice> notice) {
        notice_ = std::move(notice);
        emit noticeChanged();
    }
    void setHistorySummary(std::optional<VardleCore::HistorySummary> summary) {
        historySummary_ = std::move(summary);
        emit historySummaryChanged();
    }
    void setIsWorking(bool working) {
        isWorking_ = working;
        emit isWorkingChanged();
    }
    void setFullDiskAccess(bool access) {
        fullDiskAccess_ = access;
        emit fullDiskAccessChanged();
    }
    void setPendingAction(std::optional<PendingAction> action) {
        // Unlike setPending, this leaves no entry in calls, so a test can arrange a pending action
        // without it looking like something a view did. An empty optional clears the action and
        // still signals.
        pending_ = std::move(action);
        emit pendingChanged();
    }
    // What a stop request plans at once, where set: it becomes pending when
    // nothing is (as the model takes one request at a time).
    std::optional<PendingAction> plannedStop;
    void planStop() {
        // plannedStop is copied, not moved, so it stays set for later requests. With A planned,
        // two row stops in a row log two calls but signal pendingChanged once; after A is
        // confirmed or cancelled, a third makes A pending again.
        if (plannedStop && !pending_) setPendingAction(plannedStop);
    }
    // What exportFile gives for each format (none unless set).
    std::map<ExportFormat, ExportFile> exports;
    // Writing these two directly neither logs a call nor signals; the setters further down log but
    // do not signal either.
    bool windowOpen = false;
    bool isVisible = false;

    // Every operation called, as text: "requestStop(row: 12@0:80)",
    // "requestQuit(row: 12@0:80, appName: Foo)", "requestStop(session: 3@4)",
    // "requestStop(process: 5@6)", "confirm(ID)", "cancel(ID)",
    // "dismissNotice(UUID)", "setPending(ID)", "loadSizes", "setTab(history)",
    // "setIsWindowOpen(true)", "setIsVisible(false)", "refresh", "loadHistory",
    // "exportFile(json)", "saveExport(NAME, PATH)",
    // "askForNotificationPermissionOnce".
    std::vector<std::string> calls;

    // The pending container request, or an empty one when none is pending.
    ContainerRequest pendingRequest() const {
        // A pending action of another kind also ends in the empty request, so an empty result
        // alone does not prove that nothing is pending. The request is returned as a copy and
        // outlives a later clear.
        if (pending_) {
            if (const auto* container = pending_->get<PendingAction::Container>()) {
                return container->request;
            }
        }
        return {};
    }

    // ---- The view model ----
    const std::vector<VardleCore::PortRow>& ports() const override { return ports_; }
    // Computed afresh on each call from the current rows and search text, so there is no cached
    // list to invalidate when either changes.
    std::vector<VardleCore::PortRow> filteredPorts() const override { return AppModel::filter(ports_, search_); }
    const std::string& portSearch() const override { return search_; }
    const std::optional<Time>& lastRefresh() const override { return lastRefresh_; }
    const std::vector<RuntimeState>& runtimes() const override { return runtimes_; }
    const std::vector<VardleCore::AgentSession>& sessions() const override { return sessions_; }
    const StatusMap& statuses() const override { return statuses_; }
    double memoryThresholdGB() const override { return memoryThresholdGB_; }
    const std::optional<PendingAction>& pending() const override { return pending_; }
    const std::optional<Notice>& notice() const override { return notice_; }
    const std::optional<VardleCore::HistorySummary>& historySummary() const override { return historySummary_; }
    Tab tab() const override { return tab_; }
    bool isWindowOpen() const override { return windowOpen; }
    // As the model counts them, from the sessions and statuses set.
    bool hasRunaway() const override { return VardleCore::VardleCounts::anyRunaway(sessionIDs(), statuses_); }
    std::int64_t agentsBusy() const override {
        return VardleCore::VardleCounts::countAgentsBusy(sessionIDs(), statuses_);
    }
    std::int64_t containersRunning() const override {
        std::int64_t running = 0;
        // Sums over runtimes: two runtimes with 2 and 3 running give 5, and no runtimes give 0.
        for (const RuntimeState& runtime : runtimes_) running += static_cast<std::int64_t>(runtime.running());
        return running;
    }
    std::vector<VardleCore::AgentSession> runaways() const override {
        std::vector<VardleCore::AgentSession> found;
        for (const auto& session : sessions_) {
            const auto status = statuses_.find(session.id());
            // A session without a status entry counts as not runaway. The result follows the order
            // of sessions_, not that of the status map.
            if (status != statuses_.end() && status->second.runaway) found.push_back(session);
        }
        return found;
    }
    std::vector<std::string> sessionIDs() const {
        std::vector<std::string> ids;
        for (const auto& session : sessions_) ids.push_back(session.id());
        return ids;
    }
    bool isWorking() const override { return isWorking_; }
    bool fullDiskAccess() const override { return fullDiskAccess_; }
    const VardleCore::AlertSettings& alertSettings() const override { return alertSettings_; }

    void setPortSearch(std::string text) override {
        // Equal text ends here without a signal, so a search field that writes back the text it
        // was just given cannot start a loop.
        if (text == search_) {
            return;
        }
        search_ = std::move(text);
        emit portSearchChanged();
    }
    void setPending(PendingAction action) override {
        // The id is read before the action is moved from on the next line. Unlike planStop, this
        // replaces an action that is already pending.
        calls.push_back("setPending(" + action.id() + ")");
        pending_ = std::move(action);
        emit pendingChanged();
    }
    void requestStop(const VardleCore::PortRow& row) override {
        calls.push_back("requestStop(row: " + row.id() + ")");
        // Of the request operations, this is the one that can make plannedStop pending; quitting
        // an app and stopping a session or process are just logged.
        planStop();
    }
    void requestQuit(const VardleCore::PortRow& row, const std::string& appName) override {
        calls.push_back("requestQuit(row: " + row.id() + ", appName: " + appName + ")");
    }
    void requestStop(const VardleCore::AgentSession& session) override {
        calls.push_back("requestStop(session: " + session.id() + ")");
    }
    void requestStop(const VardleCore::ProcessRef& process) override {
        calls.push_back("requestStop(process: " + process.identity.description() + ")");
    }
    void confirm(const std::string& actionID) override {
        calls.push_back("confirm(" + actionID + ")");
        // Logged first and whether or not the id matches, so a late answer to an action no longer
        // shown still appears in calls.
        clearPending(actionID);
    }
    void cancel(const std::string& actionID) override {
        calls.push_back("cancel(" + actionID + ")");
        clearPending(actionID);
    }
    void dismissNotice(const QUuid& noticeID) override {
        calls.push_back("dismissNotice(" + uuidText(noticeID) + ")");
        // A notice that has replaced the dismissed one has another id and stays. Clearing goes
        // through setNotice, which signals but adds no second log entry.
        if (notice_ && notice_->id == noticeID) {
            setNotice(std::nullopt);
        }
    }
    void loadSizes() override { calls.push_back("loadSizes"); }
    void setTab(Tab tab) override {
        calls.push_back("setTab(" + std::string(rawValue(tab)) + ")");
        // Signals even when the tab is already the current one.
        tab_ = tab;
        emit tabChanged();
    }
    void setIsWindowOpen(bool open) override {
        calls.push_back(open ? "setIsWindowOpen(true)" : "setIsWindowOpen(false)");
        windowOpen = open;
    }
    void setIsVisible(bool visible) override {
        calls.push_back(visible ? "setIsVisible(true)" : "setIsVisible(false)");
        isVisible = visible;
    }
    // Leaves lastRefresh and the rows as they are; a test that needs the effect of a refresh sets
    // them itself.
    void refresh() override { calls.push_back("refresh"); }
    void loadHistory() override { calls.push_back("loadHistory"); }
    std::optional<ExportFile> exportFile(ExportFormat format) override {
        // Any format other than json is logged as markdown.
        calls.push_back(format == ExportFormat::json ? "exportFile(json)" : "exportFile(markdown)");
        const auto found = exports.find(format);
        // The explicit optional gives both branches a common type. The stored file is copied, so
        // the same export can be asked for again.
        return found == exports.end() ? std::nullopt : std::optional<ExportFile>(found->second);
    }
    void saveExport(const ExportFile& file, const std::string& path) override {
        // Nothing is written to the path, and the log holds the file's name but not its contents.
        calls.push_back("saveExport(" + file.name + ", " + path + ")");
    }
    void askForNotificationPermissionOnce() override { calls.push_back("askForNotificationPermissionOnce"); }

private:
    void clearPending(const std::string& actionID) {
        // With A pending, an answer to B changes nothing and sends no signal. After a match the
        // action is reset before the signal, so slots already see pending() empty.
        if (pending_ && pending_->id() == actionID) {
            pending_.reset();
            emit pendingChanged();
        }
    }

    std::vector<VardleCore::PortRow> ports_;
    std::string search_;
    std::optional<Time> lastRefresh_;
    std::vector<RuntimeState> runtimes_;
    std::vector<VardleCore::AgentSession> sessions_;
    StatusMap statuses_;
    // Starting values are in place without a signal, so a view built on a fresh model has to read
    // the getters once itself.
    double memoryThresholdGB_ = 4.0;
    std::optional<PendingAction> pending_;
    std::optional<Notice> notice_;
    std::optional<VardleCore::HistorySummary> historySummary_;
    Tab tab_ = Tab::ports;
    bool isWorking_ = false;
    bool fullDiskAccess_ = false;
    VardleCore::AlertSettings alertSettings_;
};

} // namespace ViewsTest
