#pragma once
// The lists of the Ports, Agents and Containers tabs: rows over a list model
// keyed by identity (KeyedRowsModel), made into widgets by a RowDelegate
// only for the rows in view. Rows out of view cost one entry in the model
// and one height; nothing is built or painted for them. The list takes the
// keyboard as every list does (ListKeyboard), tells assistive technology of
// its rows as every list does (AccessibleList) and keeps its place as every
// list does (ScrollAnchor).

#include <QAbstractScrollArea>
#include <QMargins>
#include <QPersistentModelIndex>
#include <QPointer>

#include <optional>
#include <utility>
#include <vector>

#include "QuorvelVardle/Views/HeldRow.h"
#include "QuorvelUI/KeyboardPlace.h"
#include "QuorvelVardle/Views/KeyedRowsModel.h"
#include "QuorvelVardle/Views/ListAccessible.h"
#include "QuorvelVardle/Views/ListKeyboard.h"
#include "QuorvelVardle/Views/RowDelegate.h"
#include "QuorvelVardle/Views/ScrollAnchor.h"

namespace QuorvelVardle {

// The list is one stop in the keyboard's Tab order (see ListKeyboard). On
// it, the view follows the current row; Tab goes through the current row's
// buttons and on out of the list; Enter presses the row's first button, the
// menu key offers them all. The current row is an item, not a place: it
// follows its row whatever comes and goes (when it goes, its neighbour takes
// its place, once, in view) and has a focus ring while the list has the
// focus; the focus on a row's button stays on it (or goes straight to the
// same button of the row made again, or, when the row went, of the
// neighbour that took its place), and assistive technology hears of the
// focus only when it moves. The view stays on the row at its top, or at the
// end when scrolled to the end, whatever comes and goes; while the keyboard
// is in the list, on the current row where it shows. Assistive technology
// sees a table of one column whose rows are the list's rows, each named by
// what it shows.
class RowList : public QAbstractScrollArea, public AccessibleList, public ListKeyboard::Rows {
    Q_OBJECT
public:
    explicit RowList(QWidget* parent = nullptr);

    // How far the focus ring reaches beyond its row at the sides, where the
    // insets leave as much room.
    static constexpr int focusRingOutset = 6;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    void setDelegate(RowDelegate* delegate);
    RowDelegate* delegate() const { return delegate_; }

    // The look: padding around the rows, the rounded card colour behind
    // them (the inset list), and whether the last row has a divider too.
    void setInsets(QMargins insets);
    void setCardBackground(bool card);
    void setDividerAfterLast(bool divider);
    // Inside a page that scrolls: as tall as its rows, no scrolling of its
    // own; a row has a widget while the page shows it.
    void setEmbedded(bool embedded);

    // The widgets of the rows in view, in row order.
    std::vector<QWidget*> rowWidgets() const;
    // The widget of a row, or null while it is out of view.
    QWidget* rowWidget(int row) const;
    // The first and last row in view (first > last when none).
    std::pair<int, int> rowsInView() const;
    // A row's place in the list's content (before scrolling).
    QRect rowRect(int row) const;
    int contentHeight() const { return contentHeight_; }
    void scrollToRow(int row);
    // Scrolls the least that shows the whole row (the page, when embedded).
    void showRow(int row);

    // The anchor: the row at height y of the content (before scrolling) and
    // how far y lies past its top. It stays with its row whatever comes and
    // goes, and goes to its neighbour when the row goes. The list's own
    // scrolling keeps its anchor at the top of the view; a page that holds
    // an embedded list sets it there to stay on the same row.
    void anchorAt(int y);
    // With the keyboard in the list and its current row wholly in view,
    // anchors on that row instead, y being the height of the page's top in
    // the list (as for anchorAt): true when it did. The row keeps its place
    // on screen, and its neighbour takes that place when it goes.
    bool anchorAtKeyboardRow(int y);
    // Where the anchor's height lies now, or none without an anchor.
    std::optional<int> anchorY();

    // The row the keyboard is on, or -1.
    int currentRow() const { return current_.row(); }
    // Makes a row current and shows it.
    void setCurrentRow(int row);
    // The buttons of a row in view, in their order: what Tab, Enter and the
    // menu key reach.
    static QList<QWidget*> rowActions(QWidget* rowWidget);

    // Makes the widgets in view again, for what the model does not carry
    // (a change elsewhere in the application model).
    void renewRows();
    // Brings the widgets in view up to date with their rows, in place where
    // the delegate can (texts that age), else makes them again.
    void updateRows();
    // Measures every row again (after the delegate forgot its heights).
    void remeasure();
    // Brings the widgets in view up to date at once (they follow the model
    // on the next turn of the event loop otherwise).
    void syncNow();

    QSize sizeHint() const override;
    // Qt::ImCursorRectangle: the current row (what a page shows when the
    // list takes the focus).
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // What assistive technology is told of the rows.
    QWidget* listWidget() override { return this; }
    QAbstractItemModel* rowsModel() const override { return model_; }
    QString rowName(const QModelIndex& index) const override;
    QRect rowOnScreen(const QModelIndex& index) const override;
    bool rowShown(const QModelIndex& index) const override;
    int keyboardRow() const override { return currentRow(); }
    int rowAtScreen(QPoint point) const override;
    QList<QWidget*> rowControls(const QModelIndex& index) const override;

    // What the keyboard asks of the rows (see ListKeyboard).
    int keyboardRowCount() const override;
    std::pair<int, int> keyboardRowsInView() const override { return rowsInView(); }
    bool keyboardRowWhollyInView(int row) const override { return wholeRowInView(row); }
    int keyboardPageRows() const override { return pageRows(); }
    void takeKeyboardRow(int row, bool show) override;
    void announceKeyboardRowMoved() override { announceCurrent(); }
    QList<QWidget*> keyboardRowActions() const override;

signals:
    void currentRowChanged(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Live;
    // After a change of its row: updates the widget in place where the
    // delegate can, else drops it (keeping the focus's place) for a new one.
    void refreshLive(Live& live);
    void measure();
    // Measures these rows; true when a height changed (then the rows'
    // places want placeTops()).
    bool measureRows(int first, int last);
    void placeTops();
    void sync();
    void scheduleSync();
    void dropRows(int first, int last);
    void watchPage();
    QRect band() const;
    int rowWidth() const;
    int scrollOffset() const;
    // The row a point of the viewport lies on, or -1.
    int rowAt(int y) const;
    // The rows a page holds, about.
    int pageRows() const;
    void adoptRow(QWidget* widget, const QModelIndex& index);
    // Lets a row's widget go: the focus one of its buttons had moves to the
    // list and, with keepFocus, comes back to the row made again (see
    // focusRow_).
    void retireRow(const Live& live, bool keepFocus);
    void leaveList(bool next);
    // Whether the whole row lies in view.
    bool wholeRowInView(int row) const;
    // Lets the widget that kept the focus for its row made again go.
    void dropFocusHolder();
    // The current row went, and with it the widget `live` holding the
    // focus: the same control of the row now current (the neighbour that
    // took its place) takes the focus over. False when the focus was not
    // in it.
    bool passFocusToCurrent(const Live& live);
    // The widget of a row, going, holds the focus (on `focused`, one of its
    // controls) until the widget of `row` takes it on the same control.
    void holdFocus(QWidget* widget, QWidget* focused, const QPersistentModelIndex& row);
    // Offers the current row's buttons in a menu below the row's start.
    void showActionsMenu();
    // Makes the row whose widget holds child the current row (quietly: the
    // list takes the focus next).
    void takeRowOf(QWidget* child);
    // The row whose widget in view holds child, or none.
    QPersistentModelIndex rowOf(const QWidget* child) const;
    // A key that presses on its release (see heldPress_) on a row's button:
    // true when the list pressed the button itself.
    bool followPress(QWidget* button, const QKeyEvent& key);
    void announceCurrent();
    // After the current row went (and the model's change is over): its
    // neighbour is current, once.
    void currentReplaced();
    // The widget of the list's window that has the keyboard, or has it back
    // when the window is active again: while a sheet or another program has
    // the keyboard, the user's place in the list is still where it was.
    QWidget* windowFocus() const;
    // Whether the keyboard is (or comes back) on the list or on one of its
    // rows' buttons.
    bool keyboardInList() const;
    // The row at the top of the view and how far it is scrolled past, or
    // the end.
    void captureAnchor();
    // anchorAtKeyboardRow, for the current row wholly in view or (not
    // wholly) in view at all.
    bool keepKeyboardRowAt(int y, bool wholly);
    // A change of the model begins (ends at the next sync): the keyboard's
    // row is held, and the scroll bar waits for the end.
    void beginChange();
    // The scroll bar takes the range and the place the rows and the anchor
    // gave the view (see pendingOffset_).
    void settleBar();

    QAbstractItemModel* model_ = nullptr;
    RowDelegate* delegate_ = nullptr;
    QMargins insets_;
    bool card_ = false;
    bool dividerAfterLast_ = false;
    bool embedded_ = false;
    bool syncPending_ = false;
    std::vector<int> heights_;
    std::vector<int> tops_;
    int contentHeight_ = 0;
    int measuredWidth_ = -1;
    struct Live {
        QPersistentModelIndex index;
        QPointer<QWidget> widget;
        // Its row changed since the last sync.
        bool changed = false;
    };
    std::vector<Live> live_;
    // The row whose widget held the keyboard focus when a change replaced
    // it, and which of its focusable children had it: the new widget takes
    // the focus back, so that a refresh never drops the user's place.
    QPersistentModelIndex focusRow_;
    QuorvelUI::KeyboardPlace focusControl_;
    // The widget replaced, holding the focus until the new one takes it.
    QPointer<QWidget> focusHolder_;
    HeldRow current_{this};
    ListKeyboard keyboard_{*this, *this};
    // The current row went since the last sync: its neighbour took over.
    bool currentWent_ = false;
    // The focus held (see holdFocus) is that of a row that went, for its
    // neighbour.
    bool focusPassed_ = false;
    // A key that presses a button as it is released (Space, Select), down
    // on a row's button: its row and the button's place among the row's.
    // Its release presses the same button of that row, whatever widget a
    // refresh made for the row meanwhile (whose button never saw the key go
    // down); of a row that went, it presses nothing.
    struct HeldPress {
        int key = 0;
        QPersistentModelIndex row;
        QuorvelUI::KeyboardPlace control;
    };
    std::optional<HeldPress> heldPress_;
    ScrollAnchor anchor_{this};
    bool restoring_ = false;
    // The model is changing: the view's place is worked out at each step,
    // and the scroll bar takes it once the change is over.
    bool changing_ = false;
    // The scroll bar does not show the view's place yet, which is this.
    bool barStale_ = false;
    int pendingOffset_ = 0;
    std::vector<QPointer<QObject>> watched_;
    std::vector<QMetaObject::Connection> modelConnections_;
};

} // namespace QuorvelVardle
