#pragma once
// What every list tells assistive technology, in one way: a table of one
// column whose rows are the list's rows, in order, in view or not, and whose
// row count says how many there are in one answer (a reader that counts the
// items of a list asks each of them, which for tens of thousands of rows
// takes it many seconds); each row named by what it shows, focused while it
// is the current row of a list with the keyboard, showing while it is in
// view, with the row's buttons as its children. An item holds its row by identity: the same item (and the same
// id on the accessibility bus) stands for the row whatever comes and goes
// around it, and goes only with its row or with the list.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>

#include <unordered_map>
#include <vector>

#include "Platform/Qt/AccessibleEvents.h"

class QAbstractItemModel;

namespace QuorvelVardle {

// A list widget that assistive technology sees as a table of its rows. The
// widget derives from it too; the items it made go with it. It speaks for
// its rows (see Platform/Qt/AccessibleEvents.h): the focus on a row is its
// own event, and a row that is not shown tells nothing of its parts.
class AccessibleList : public Platform::AccessibleEvents::Speaker {
public:
    AccessibleList() = default;
    AccessibleList(const AccessibleList&) = delete;
    AccessibleList& operator=(const AccessibleList&) = delete;

    // The list's widget.
    virtual QWidget* listWidget() = 0;
    virtual QAbstractItemModel* rowsModel() const = 0;
    // What a row shows, in words: its name as an item.
    virtual QString rowName(const QModelIndex& index) const = 0;
    // A row's place on screen (global coordinates).
    virtual QRect rowOnScreen(const QModelIndex& index) const = 0;
    // Whether any of a row shows.
    virtual bool rowShown(const QModelIndex& index) const = 0;
    // The current row, or -1.
    virtual int keyboardRow() const = 0;
    // The row at a point of the screen, or -1.
    virtual int rowAtScreen(QPoint point) const = 0;
    // The controls of a row in view, in their order; none by default.
    virtual QList<QWidget*> rowControls(const QModelIndex& index) const;

    // The item of a row, made on first use and kept while its row stays.
    QAccessibleInterface* rowItem(int row);
    // The row an item stands for, or -1.
    int rowOfItem(const QAccessibleInterface* item);

    // Tells assistive technology that the keyboard is on the current row:
    // the one focus event for the list. The toolkit's own focus event for a
    // list that has the keyboard on a row (sent whenever the list takes the
    // focus) is not passed on, nor a focus event for the row that has the
    // focus already.
    void announceKeyboardRow();
    bool speaksForItsFocus() const override { return keyboardRow() >= 0; }

    // Makes the list and its items known to the accessibility framework
    // (once per program).
    static void install();
    // Shows or hides the widget of a row (a child of the list): assistive
    // technology hears of the row alone, not of each of its parts.
    static void setRowVisible(QWidget* row, bool visible);

protected:
    ~AccessibleList();
    // Follows the rows of this model (the list's).
    void watchRows(QAbstractItemModel* model);

private:
    // Brings the row → item table up to date after the rows changed; drops
    // the items of rows that went.
    void reindex();

    struct Item {
        QPersistentModelIndex index;
        QAccessible::Id id;
    };
    std::vector<Item> items_;
    std::unordered_map<int, QAccessible::Id> byRow_;
    bool stale_ = false;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace QuorvelVardle
