#pragma once
// What the list tabs share (Ports, Agents, Containers): a tab follows the
// model only while it is shown, and brings itself up to date when it is
// shown again. The Ports and Agents tabs list their rows on the card colour,
// with an empty state (a text, or a spinner before the first refresh) in the
// list's place while no row is listed.

#include <QWidget>

#include <optional>
#include <vector>

#include "QuorvelVardle/Views/RowList.h"

class QAbstractItemModel;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace QuorvelVardle {

class RowDelegate;

class ListTab : public QWidget {
    Q_OBJECT
public:
    // The list of rows (hidden while the empty state shows); null in a tab
    // without one.
    RowList* list() const { return list_; }
    // The empty state's text, or empty while the list or the spinner shows.
    QString emptyText() const;
    bool showsSpinner() const { return spinner_; }

protected:
    // The widgets of the rows in view, in order, as the tab's kind of row
    // (none while the empty state shows).
    template <class RowView>
    std::vector<RowView*> rowViewsAs() const {
        std::vector<RowView*> views;
        if (list_ == nullptr || list_->isHidden()) return views;
        for (QWidget* widget : list_->rowWidgets()) {
            if (auto* view = qobject_cast<RowView*>(widget)) views.push_back(view);
        }
        return views;
    }

    explicit ListTab(QWidget* parent = nullptr);

    // Brings the tab up to date now when it shows, else when it is shown.
    void follow();
    virtual void bringUpToDate() = 0;
    void showEvent(QShowEvent* event) override;

    // Adds the list of rows (and the empty state's place) to the tab's stack.
    void addList(QVBoxLayout* stack, QAbstractItemModel* model, RowDelegate* delegate);
    // Puts the empty state in the list's place: the text, or the spinner
    // when there is none yet.
    void setEmpty(const std::optional<QString>& text);
    // Shows the list or the empty state, and the rows in view as they are.
    void showList(bool listed);

private:
    QScrollArea* emptyPlace_ = nullptr;
    RowList* list_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    bool spinner_ = false;
    bool stale_ = false;
};

} // namespace QuorvelVardle
