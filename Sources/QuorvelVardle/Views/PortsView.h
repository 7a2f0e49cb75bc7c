#pragma once
// The Ports tab: a search bar with a count, then the listening (process,
// port) rows of the last refresh or an empty state. Each row tells the port,
// the program, how far it can be reached, its usage, project and command
// line and what kind of program it is, and offers the one action that suits
// that kind. Nothing here stops or signals anything: the buttons only call
// the model.

#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/Views/ListTab.h"
#include "QuorvelVardle/Views/RowList.h"
#include "VardleCore/Ports/PortModel.h"

class QLabel;
class QLineEdit;
class QScrollArea;

namespace QuorvelVardle {

class ViewModel;

class PortRowView : public QWidget {
    Q_OBJECT
public:
    PortRowView(ViewModel& model, VardleCore::PortRow row, QWidget* parent = nullptr);

    const VardleCore::PortRow& row() const { return row_; }
    // Shows row in place when it differs from the row shown only in its
    // usage figures (processor, memory, running time; the same ones present),
    // which change on nearly every refresh; false, with nothing changed, for
    // any other difference.
    bool showFigures(const VardleCore::PortRow& row);
    // The runtime its "Stop container…" stops through, or none without one.
    const std::optional<VardleCore::RuntimeInfo>& actionRuntime() const { return actionRuntime_; }

    // "This Mac only", "All networks", "Network " + the first address that is
    // not a loopback or wildcard text, else "One network".
    static QString exposure(const VardleCore::PortRow& row);
    // The usage figures the row shows, in order: "CPU 3%", "Memory 48.2 MB",
    // "Running 1 h 2 min", each where the row has it (none for a process
    // that is not the user's).
    static QStringList figureTexts(const VardleCore::PortRow& row);
    // The command line's words joined by blanks, or "" without one.
    static QString commandText(const VardleCore::PortRow& row);
    // The lines that tell what kind of program it is (the system's, a
    // container's, an app's, a background service's with its stop command,
    // another user's), or none.
    static QStringList detailTexts(const VardleCore::PortRow& row);
    // Everything the row shows, in words, for assistive technology: the
    // port, the program, its reach, its project, its figures, what kind of
    // program it is and its command line.
    static QString accessibleText(const VardleCore::PortRow& row);
    // Whose row it is, in words: "python3 on port 8080".
    static QString whose(const VardleCore::PortRow& row);
    // What the row's button does and to whom, for assistive technology:
    // "Stop python3 on port 8080", "Quit Figma (python3 on port 3002)",
    // "Stop container web (port 8080)".
    static QString actionDescription(const VardleCore::PortRow& row);
    // The runtime whose containers include the forwarder's container, first
    // in model order; absent without a container or when no runtime lists it.
    static std::optional<RuntimeState> runtimeOf(const VardleCore::PortRow& row,
                                                 const std::vector<RuntimeState>& runtimes);
    // The request "Stop container…" makes.
    static ContainerRequest containerStopRequest(const VardleCore::ContainerRef& container,
                                                 const VardleCore::RuntimeInfo& runtime);

private:
    QWidget* makeStats();
    QWidget* makeDetail();
    QWidget* makeAction();
    void setFigureTexts();

    ViewModel& model_;
    VardleCore::PortRow row_;
    // The labels of figureTexts(), one each.
    std::vector<QLabel*> figures_;
    std::optional<VardleCore::RuntimeInfo> actionRuntime_;
};

// The rows the tab lists, keyed by PortRow::id() (pid, start time, port).
std::string portRowKey(const VardleCore::PortRow& row);
using PortRowsModel = KeyedRowsModel<VardleCore::PortRow, &portRowKey>;

// Makes a PortRowView for a row in view. A row's height is that of a sample
// row made from it; rows that differ only in what never changes a height
// share one measurement per width.
class PortRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    PortRowDelegate(ViewModel& model, const PortRowsModel& rows, QObject* parent = nullptr);

    int rowHeight(const QModelIndex& index, int width) override;
    QWidget* createRow(const QModelIndex& index, QWidget* parent) override;
    bool updateRow(QWidget* widget, const QModelIndex& index) override;
    void forget() override;
    // What the row shows (PortRowView::accessibleText).
    QString accessibleText(const QModelIndex& index) override;

private:
    // The row as far as its height goes, and whether it offers an action
    // that the runtimes decide.
    struct HeightKey {
        VardleCore::PortRow row;
        bool containerAction = false;
        bool operator==(const HeightKey&) const = default;
    };
    HeightKey heightKeyOf(const VardleCore::PortRow& row) const;

    ViewModel& model_;
    const PortRowsModel& rows_;
    int width_ = -1;
    std::vector<std::pair<HeightKey, int>> heights_;
};

class PortsView : public ListTab {
    Q_OBJECT
public:
    explicit PortsView(ViewModel& model, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    // "N of M listening".
    QString countText() const;
    // The rows in view, in order (empty while the empty state shows).
    std::vector<PortRowView*> rowViews() const;
    // Every row listed, in order, in view or not.
    const PortRowsModel& rows() const { return *rows_; }

private:
    // What changed besides the rows: nothing, the time (the rows' ages), or
    // what the rows do not carry (the runtimes behind the container buttons).
    enum class Besides { nothing, time, runtimes };
    // Brings the tab up to date now when it shows, else when it is shown.
    void follow(Besides besides);
    void bringUpToDate() override;

    ViewModel& model_;
    QLineEdit* search_;
    QLabel* count_;
    PortRowsModel* rows_;
    bool renew_ = false;      // the rows in view follow the runtimes
    bool updateAges_ = false; // the rows in view show their ages anew
};

} // namespace QuorvelVardle
