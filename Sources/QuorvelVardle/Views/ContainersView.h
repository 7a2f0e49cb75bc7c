#pragma once
// The Containers tab: one card per container runtime with whether it runs,
// its containers and disk use, a stop for each running container and the
// clean-ups. Every action only becomes the model's pending action, which the
// confirmation sheet shows; nothing runs from here. The tab asks the model to
// read the engines' disk usage when it is shown and whenever the number of
// measurable runtimes changes while it is shown.

#include <QWidget>

#include <utility>
#include <vector>

#include <optional>
#include <string>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/Views/ListTab.h"
#include "QuorvelVardle/Views/RowList.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace QuorvelVardle {

class ViewModel;

// A card's container rows, keyed by container id.
std::string containerRowKey(const VardleCore::ContainerInfo& container);
using ContainerRowsModel = KeyedRowsModel<VardleCore::ContainerInfo, &containerRowKey>;

// Makes the row of a container in view: its dot, name, image, ports, state and
// "Stop…". Every row of a card has one height, that of a row with "Stop…",
// measured once per width. The names stand in one column, as wide as the
// widest name of the card up to three tenths of the row; a name is measured
// when it first appears, so a refresh that changes k rows measures at most k
// names, and a row whose state text alone changed is updated in place.
class ContainerRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    explicit ContainerRowDelegate(const ContainerRowsModel& rows, QObject* parent = nullptr);

    // What "Stop…" of a row does (the card that shows the rows sets it).
    void setStop(std::function<void(const VardleCore::ContainerInfo&)> stop) { stop_ = std::move(stop); }

    int rowHeight(const QModelIndex& index, int width) override;
    QWidget* createRow(const QModelIndex& index, QWidget* parent) override;
    bool updateRow(QWidget* widget, const QModelIndex& index) override;
    void forget() override;
    // What the row shows (the other accessibleText).
    QString accessibleText(const QModelIndex& index) override;
    // Everything a container's row shows, in words, for assistive
    // technology: its name, image, state ("running", "exited"…), state text
    // and published ports.
    static QString accessibleText(const VardleCore::ContainerInfo& container);

    // The width of the name column in a row of this width.
    int nameColumn(int rowWidth);

    // What the delegate has done so far: rows made (for the view and for
    // measuring) and names measured.
    int rowsMade() const { return rowsMade_; }
    int namesMeasured() const { return namesMeasured_; }

signals:
    // The widest name of the card changed: the rows in view are made again.
    void nameColumnChanged();

private:
    QWidget* make(const VardleCore::ContainerInfo& container, int width, QWidget* parent);
    int widestName();
    void namesMayHaveChanged();

    const ContainerRowsModel& rows_;
    std::function<void(const VardleCore::ContainerInfo&)> stop_;
    int width_ = -1;
    std::optional<int> height_;
    // The advance of each name of the card, measured once.
    std::unordered_map<std::string, int> nameWidths_;
    std::optional<int> widest_;
    bool namesDirty_ = true;
    bool checkPending_ = false;
    int rowsMade_ = 0;
    int namesMeasured_ = 0;
};

class RuntimeCard : public QWidget {
    Q_OBJECT
public:
    enum class Case { remote, measurable, notRunning };

    // The container rows go into `list` (kept by the tab across rebuilds
    // with its rows and their widgets, so a refresh changes only the rows
    // that changed); without one the card makes its own.
    RuntimeCard(ViewModel& model, RuntimeState runtime, QWidget* parent = nullptr, RowList* list = nullptr);

    // A list for a card's container rows, with its rows model and delegate.
    static RowList* makeContainerList();

    const RuntimeState& runtime() const { return runtime_; }
    // The list of container rows, or null when the card lists none.
    RowList* containerRows() const { return list_; }
    static Case caseOf(const RuntimeState& runtime);

    // Whether the card can show this state of its runtime in place: the same
    // kind of card, title and parts (see takeState).
    bool canTake(const RuntimeState& fresh) const {
        return fresh == runtime_ ||
               (caseOf(runtime_) == Case::measurable && caseOf(fresh) == Case::measurable &&
                fresh.info.displayName == runtime_.info.displayName &&
                fresh.error.has_value() == runtime_.error.has_value() && rows_ != nullptr && summary_ != nullptr &&
                cleanup_ != nullptr);
    }
    // Shows the runtime's new state in place: the rows change by difference
    // (a row that stays keeps its widget and the focus it holds), and the
    // summary and clean-ups are made again only when what they show changed.
    // False, with nothing changed, when the card must be made anew.
    bool takeState(const RuntimeState& fresh);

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
    // Brings the clean-up lines up to date in place: each line keeps its
    // widget while its count or text changes, and the keyboard with it.
    void fillCleanup();
    QWidget* volumeLine(const std::string& name);
    QWidget* stat(const QString& label, const QString& value);
    void request(ContainerRequest request);
    // Puts fresh in old's place in the card, the focus on the same button.
    QWidget* replacePart(QWidget* old, QWidget* fresh);

    ViewModel& model_;
    RuntimeState runtime_;
    RowList* rows_;
    RowList* list_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* cleanup_ = nullptr;
    struct CleanupParts {
        QWidget* buttons = nullptr;
        QPushButton* removeStopped = nullptr;
        QPushButton* removeUntagged = nullptr;
        QPushButton* clearBuildCache = nullptr;
        QLabel* volumesHeading = nullptr;
        QWidget* volumes = nullptr;
        // The volumes' lines, by volume name, in order.
        std::vector<std::pair<std::string, QWidget*>> volumeLines;
        QLabel* status = nullptr;
    };
    CleanupParts cleanupParts_;
};

class ContainersView : public ListTab {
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
    // Where the page stands, kept across refreshes as in the lists: on the
    // container row the keyboard is on while it shows (its list keeps it, see
    // RowList::anchorAtKeyboardRow); else at the end when scrolled to the
    // end; else on what lies at its top, by the
    // runtime whose card holds it: a container row (its list keeps it, with
    // its neighbour when it goes), the part of the card below its rows, or
    // the part above them. A card that goes hands over to the one that takes
    // its place.
    struct PageAnchor {
        enum class Part { cardTop, rows, belowRows };
        bool atEnd = false;
        std::optional<std::string> runtime; // none: the page's padding above the cards
        std::size_t card = 0;
        Part part = Part::cardTop;
        int delta = 0;
        // How far past the card's top, for a part the card no longer has.
        int cardDelta = 0;
    };
    // Takes the page's anchor; an anchor on rows is kept by their list.
    PageAnchor captureAnchor();
    void restoreAnchor(const PageAnchor& anchor);

    void bringUpToDate() override;
    // Brings the cards up to date in place; false when they are made anew.
    bool updateCards();
    void runSizesTask();

    ViewModel& model_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    // The list of container rows of each runtime, by runtime id.
    std::map<std::string, QPointer<RowList>> lists_;
    // The key of the sizes task while the tab is shown.
    std::optional<int> sizesKey_;
};

} // namespace QuorvelVardle
