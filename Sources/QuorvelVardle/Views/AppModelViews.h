/*
 * Adapts one AppModel to the ViewModel interface, so that views which take a ViewModel&, such as
 * ContainersView and RuntimeCard, can be handed this object. Its one field is a reference to the
 * model, which makes the model's lifetime the main rule here. Views read through the const getters
 * and, for a risky action, record a pending one that is confirmed or cancelled by its id.
 */
#pragma once
// The application model as the views see it: reads, writes and operations
// forwarded to the one AppModel, its change signals passed on.

#include <optional>

#include "QuorvelVardle/Views/ViewModel.h"

namespace QuorvelVardle {

// A forward declaration is enough, as the class holds and returns only a reference.
class AppModel;

class AppModelViews final : public ViewModel {
    Q_OBJECT
public:
    explicit AppModelViews(AppModel& model, QObject* parent = nullptr);

    // Const applies to this object, not to the model: the caller gets a reference it can change
    // the model through.
    AppModel& model() const { return model_; }

    const std::vector<VardleCore::PortRow>& ports() const override;
    std::vector<VardleCore::PortRow> filteredPorts() const override;
    const std::string& portSearch() const override;
    // ContainersView tells two empty states apart by this: with no runtimes, an empty value reads
    // as still looking, a set one as none found.
    const std::optional<Time>& lastRefresh() const override;
    const std::vector<RuntimeState>& runtimes() const override;
    const std::vector<VardleCore::AgentSession>& sessions() const override;
    const StatusMap& statuses() const override;
    double memoryThresholdGB() const override;
    const std::optional<PendingAction>& pending() const override;
    const std::optional<Notice>& notice() const override;
    const std::optional<VardleCore::HistorySummary>& historySummary() const override;
    Tab tab() const override;
    bool isWorking() const override;
    bool fullDiskAccess() const override;
    const VardleCore::AlertSettings& alertSettings() const override;
    bool isWindowOpen() const override;
    bool hasRunaway() const override;
    std::int64_t agentsBusy() const override;
    std::int64_t containersRunning() const override;
    std::vector<VardleCore::AgentSession> runaways() const override;

    void setPortSearch(std::string text) override;
    // A container card's buttons end here with a request to be confirmed; the card itself runs
    // nothing.
    void setPending(PendingAction action) override;
    void setTab(Tab tab) override;
    void setIsWindowOpen(bool open) override;
    void setIsVisible(bool visible) override;
    void setAlertSettings(VardleCore::AlertSettings settings) override;
    void setMemoryThresholdGB(double gigabytes) override;

    void requestStop(const VardleCore::PortRow& row) override;
    void requestQuit(const VardleCore::PortRow& row, const std::string& appName) override;
    void requestStop(const VardleCore::AgentSession& session) override;
    void requestStop(const VardleCore::ProcessRef& process) override;
    void confirm(const std::string& actionID) override;
    void cancel(const std::string& actionID) override;
    void dismissNotice(const QUuid& noticeID) override;
    void loadSizes() override;
    void refresh() override;
    void loadHistory() override;
    std::optional<ExportFile> exportFile(ExportFormat format) override;
    void saveExport(const ExportFile& file, const std::string& path) override;
    void askForNotificationPermissionOnce() override;

private:
    // Not owned: the model must outlive this object.
    AppModel& model_;
};

} // namespace QuorvelVardle
