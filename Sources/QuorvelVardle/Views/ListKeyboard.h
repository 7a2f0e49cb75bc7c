#pragma once
// How every list takes the keyboard, in one place: each list holds a
// ListKeyboard over its rows, which decides which key moves the current row
// where, on which row the keyboard comes in and what a click does.
//
// A list is one stop in the window's Tab order. The keyboard comes in on the
// current row when the whole of it is in view, else on the first whole row
// in view: the view never moves to meet the keyboard (only a list with no
// row in view shows its current row, or its first). The keyboard coming
// straight back from where Tab (or Shift+Tab) took it out of the list, the
// view as it was then, comes back to the current row and shows it. A click
// makes the clicked row current, a move of the list's own (from a row's
// button, a row made again) keeps the row. Up, Down, Page Up, Page Down, Home
// and End move the current row, a page being the height the list shows on
// screen. Return (or Enter) on the list presses the current row's first
// button, once per press (the key gate, Platform/Qt/KeyGate.h, lets a
// held Return's repeats reach nothing). Assistive
// technology hears one focus event when the keyboard comes
// in or the current row moves: the row's (see
// AccessibleList::announceKeyboardRow).

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <Qt>

#include <functional>
#include <optional>
#include <utility>

class QAbstractScrollArea;
class QKeyEvent;
class QWidget;
template <typename T>
class QList;

namespace QuorvelVardle {

class ListKeyboard {
public:
    // What the keyboard asks of a list and does to it; every list answers.
    class Rows {
    public:
        virtual int keyboardRowCount() const = 0;
        // The current row, or -1.
        virtual int keyboardRow() const = 0;
        // The first and last row in view (first > last when none).
        virtual std::pair<int, int> keyboardRowsInView() const = 0;
        // Whether the whole row lies in view.
        virtual bool keyboardRowWhollyInView(int row) const = 0;
        // The rows Page Up and Page Down move by (see pageStep).
        virtual int keyboardPageRows() const = 0;
        // Makes the row current, quietly; with show, scrolls the least that
        // shows it.
        virtual void takeKeyboardRow(int row, bool show) = 0;
        // Tells assistive technology that the keyboard is on the current row
        // (and redraws its focus ring).
        virtual void announceKeyboardRowMoved() = 0;
        // The current row's buttons, in order: Return presses the first.
        // None for a list whose rows have none.
        virtual QList<QWidget*> keyboardRowActions() const;

    protected:
        ~Rows() = default;
    };

    ListKeyboard(QWidget& list, Rows& rows);
    ~ListKeyboard();
    ListKeyboard(const ListKeyboard&) = delete;
    ListKeyboard& operator=(const ListKeyboard&) = delete;

    // A key on the list, or on a row's button passed on to it: true when it
    // was the list's (the keys that move the current row, taken at the ends
    // too: an arrow never reaches the tab picker; Return and Enter on the
    // list itself, which press the current row's first button).
    bool keyPress(QKeyEvent& event);
    // The keyboard comes into the list (its focus-in event).
    void focusIn(Qt::FocusReason reason);
    void focusOut() { clicked_ = false; }
    // A press of the pointer on the list: on this row, or -1 beside the rows.
    void mousePress(int row);
    // Tab out of the list: the focus goes to the next (or previous) widget of
    // the window's Tab order outside it, which a page that scrolls shows.
    void leave(bool next);

    // The keys that move the current row.
    static bool isNavigationKey(int key);
    // The row a key moves the current row to: of `count` rows, from
    // `current` (-1: none yet, then from the rows in view), `page` rows a
    // page. None for a key that moves nothing.
    static std::optional<int> target(int key, int current, int count, std::pair<int, int> inView, int page);

    // Whether the keyboard coming in for this reason chooses its row here: a
    // click chooses its own, and a move of the list's own keeps the current
    // row when there is one.
    static bool choosesRow(Qt::FocusReason reason, bool hasCurrentRow);

    // The row the keyboard comes in on, of `count` rows with `inView` the
    // first and last row in view (first > last when none), and whether the
    // list must show it (no row was in view).
    struct Entry {
        int row = -1;
        bool show = false;
    };
    static Entry entry(int current, int count, std::pair<int, int> inView, const std::function<bool(int)>& wholeInView);

    // The height the list shows on screen: its viewport's, or the page's
    // that scrolls it when it lies on one.
    static int shownHeight(const QAbstractScrollArea& list, bool onPage);
    // The rows Page Up and Page Down move by: a page less one row.
    static int pageStep(int shownHeight, int rowHeight);

    // The menu key on a row: its buttons, offered in a menu at `at`.
    static void offerActions(QWidget& list, const QList<QWidget*>& actions, QPoint at);

private:
    // Where the list stands in its window, and how far it is scrolled: the
    // view, as far as the keyboard's coming back is concerned.
    struct View {
        QPoint at;
        int scrolled = 0;
        bool operator==(const View&) const = default;
    };
    View view() const;
    // Whether the keyboard comes straight back from where leave() took it,
    // the view as it was then.
    bool comingBack(Qt::FocusReason reason) const;
    void enter();

    QWidget& list_;
    Rows& rows_;
    bool clicked_ = false;
    // Where leave() took the keyboard (while it is still there), and the
    // view then.
    QPointer<QWidget> wentTo_;
    View viewWhenLeft_;
    QMetaObject::Connection watch_;
};

} // namespace QuorvelVardle
