#pragma once
// The application model as the views see it: the fields they read, the few
// they write, and the operations their buttons call. The live form forwards
// to AppModel (AppModelViews); tests give a spy that records each call.

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Reports/AlertSettings.h"
#include "VardleCore/Reports/HistorySummary.h"
#include "VardleCore/Ports/ProcessRef.h"

namespace QuorvelVardle {

class ViewModel : public QObject {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;
    using StatusMap = std::map<std::string, VardleCore::AgentStatus>;

    // The export menu's choice, and what an export gives: the suggested file
    // name and the whole document.
    using ExportFormat = QuorvelVardle::ExportFormat;
    using ExportFile = QuorvelVardle::ExportFile;

    using QObject::QObject;

    // ---- Fields read ----
    virtual const std::vector<VardleCore::PortRow>& ports() const = 0;
    // The rows the Ports tab lists for the current search text.
    virtual std::vector<VardleCore::PortRow> filteredPorts() const = 0;
    virtual const std::string& portSearch() const = 0;
    // The port number the search text reads as (horizontal blanks around it
    // ignored), by the same test the list's filter uses; absent for a text query.
    std::optional<std::uint16_t> searchedPort() const { return searchedPort(portSearch()); }
    static std::optional<std::uint16_t> searchedPort(const std::string& search);
    // The search text without the tabs and space separators around it.
    static QString trimmedSearch(const std::string& search);
    virtual const std::optional<Time>& lastRefresh() const = 0;
    virtual const std::vector<RuntimeState>& runtimes() const = 0;
    virtual const std::vector<VardleCore::AgentSession>& sessions() const = 0;
    virtual const StatusMap& statuses() const = 0;
    virtual double memoryThresholdGB() const = 0;
    virtual const std::optional<PendingAction>& pending() const = 0;
    virtual const std::optional<Notice>& notice() const = 0;
    virtual const std::optional<VardleCore::HistorySummary>& historySummary() const = 0;
    virtual Tab tab() const = 0;
    virtual bool isWorking() const = 0;
    virtual bool fullDiskAccess() const = 0;
    virtual const VardleCore::AlertSettings& alertSettings() const = 0;
    virtual bool isWindowOpen() const = 0;
    // The popover's figures: whether a session runs away, the sessions busy,
    // the containers running, and the sessions that run away, in model order.
    virtual bool hasRunaway() const = 0;
    virtual std::int64_t agentsBusy() const = 0;
    virtual std::int64_t containersRunning() const = 0;
    virtual std::vector<VardleCore::AgentSession> runaways() const = 0;

    // ---- Fields written ----
    virtual void setPortSearch(std::string text) = 0;
    // A container request made by the views. The model prepares it first
    // (finds the docker tool and builds the command line the sheet shows),
    // then it replaces whatever was pending.
    virtual void setPending(PendingAction action) = 0;
    virtual void setTab(Tab tab) = 0;
    virtual void setIsWindowOpen(bool open) = 0;
    virtual void setIsVisible(bool visible) = 0;
    // Saved and handed on by the model on every assignment.
    virtual void setAlertSettings(VardleCore::AlertSettings settings) = 0;
    virtual void setMemoryThresholdGB(double gigabytes) = 0;

    // ---- Operations ----
    virtual void requestStop(const VardleCore::PortRow& row) = 0;
    virtual void requestQuit(const VardleCore::PortRow& row, const std::string& appName) = 0;
    virtual void requestStop(const VardleCore::AgentSession& session) = 0;
    virtual void requestStop(const VardleCore::ProcessRef& process) = 0;
    // Confirms the pending action when it is still the one with this id.
    virtual void confirm(const std::string& actionID) = 0;
    // Clears the pending action when it is still the one with this id.
    virtual void cancel(const std::string& actionID) = 0;
    // Clears the notice when it is still the one with this id.
    virtual void dismissNotice(const QUuid& noticeID) = 0;
    // Reads the disk usage of every running runtime, reusing recent readings.
    virtual void loadSizes() = 0;
    // Starts one refresh pass, beside any that runs already.
    virtual void refresh() = 0;
    // Starts reading the seven-day history; the summary arrives later.
    virtual void loadHistory() = 0;
    // The document of what runs now, or none when it cannot be encoded.
    virtual std::optional<ExportFile> exportFile(ExportFormat format) = 0;
    // Writes an export where the user chose, atomically; a failure becomes
    // the notice "The file was not saved".
    virtual void saveExport(const ExportFile& file, const std::string& path) = 0;
    // Starts the one-time request for notification permission.
    virtual void askForNotificationPermissionOnce() = 0;

signals:
    void portsChanged();
    void portSearchChanged();
    void lastRefreshChanged();
    void runtimesChanged();
    void sessionsChanged();
    void statusesChanged();
    void memoryThresholdGBChanged();
    void pendingChanged();
    void noticeChanged();
    void historySummaryChanged();
    void tabChanged();
    void isWorkingChanged();
    void fullDiskAccessChanged();
    void alertSettingsChanged();
};

} // namespace QuorvelVardle
