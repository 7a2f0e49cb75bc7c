#pragma once
// The Containers tab: one card per container runtime with whether it runs,
// its containers and disk use, a stop for each running container and the
// clean-ups. Every action only becomes the model's pending action, which the
// confirmation sheet shows; nothing runs from here. The tab asks the model to
// read the engines' disk usage when it is shown and whenever the number of
// measurable runtimes changes while it is shown.

#include <QWidget>

#include <optional>
#include <string>

#include <map>
#include <memory>

#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/Views/RowList.h"

class QScrollArea;
class QVBoxLayout;

namespace QuorvelVardle {

class ViewModel;

// A card's container rows, keyed by container id.
std::string containerRowKey(const VardleCore::ContainerInfo& container);
using ContainerRowsModel = KeyedRowsModel<VardleCore::ContainerInfo, &containerRowKey>;

class RuntimeCard : public QWidget {
    Q_OBJECT
public:
    enum class Case { remote, measurable, notRunning };

    // The container rows go into `rows` (kept by the tab across rebuilds, so
    // a row keeps its identity); without one the card keeps its own.
    RuntimeCard(ViewModel& model, RuntimeState runtime, QWidget* parent = nullptr,
                ContainerRowsModel* rows = nullptr);

    const RuntimeState& runtime() const { return runtime_; }
    // The list of container rows, or null when the card lists none.
    RowList* containerRows() const { return list_; }
    static Case caseOf(const RuntimeState& runtime);

    // The requests of the card's buttons, from the runtime as it is now.
    static ContainerRequest stopRequest(const RuntimeState& runtime, const VardleCore::ContainerInfo& container);
    static ContainerRequest removeStoppedRequest(const RuntimeState& runtime);
    static ContainerRequest removeDanglingRequest(const RuntimeState& runtime);
    static ContainerRequest clearBuildCacheRequest(const RuntimeState& runtime);
    static ContainerRequest removeVolumeRequest(const RuntimeState& runtime, const std::string& volume);
    // The distinct public ports, ascending, each ":" + number, joined by blanks.
    static QString portsText(const VardleCore::ContainerInfo& container);

private:
    QWidget* summary();
    QWidget* containerList();
    QWidget* cleanup();
    QWidget* stat(const QString& label, const QString& value);
    void request(ContainerRequest request);

    ViewModel& model_;
    RuntimeState runtime_;
    ContainerRowsModel* rows_;
    RowList* list_ = nullptr;
};

class ContainersView : public QWidget {
    Q_OBJECT
public:
    explicit ContainersView(ViewModel& model, QWidget* parent = nullptr);

    std::vector<RuntimeCard*> cards() const;
    // The number of runtimes that are running and have a socket.
    static int measurableCount(const std::vector<RuntimeState>& runtimes);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Brings the tab up to date now when it shows, else when it is shown.
    void follow();
    void rebuild();
    void runSizesTask();

    ViewModel& model_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    bool stale_ = false;
    // The container rows of each runtime, by runtime id.
    std::map<std::string, ContainerRowsModel*> rows_;
    // The key of the sizes task while the tab is shown.
    std::optional<int> sizesKey_;
};

} // namespace QuorvelVardle
