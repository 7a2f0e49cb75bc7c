#pragma once
// How every list takes the keyboard, in one way. A list is one stop in the
// window's Tab order. The keyboard comes in on the current row when the
// whole of it is in view, else on the first whole row in view: the view
// never moves to meet the keyboard (only a list with no row in view shows
// its current row, or its first). A click makes the clicked row current, a
// move of the list's own (from a row's button, a row made again) keeps the
// row. Up, Down, Page Up, Page Down, Home and End move the current row, a
// page being the height the list shows on screen. Assistive technology hears
// one focus event when the keyboard comes in: the row's (see
// AccessibleList::announceKeyboardRow).

#include <Qt>

#include <functional>
#include <utility>

class QAbstractScrollArea;
class QPoint;
class QWidget;
template <typename T>
class QList;

namespace QuorvelVardle {

class ListKeyboard {
public:
    // The keys that move the current row (taken by the list at its ends too:
    // an arrow never reaches the tab picker).
    static bool isNavigationKey(int key);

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

    // Tab out of a list: the focus goes to the next (or previous) widget of
    // the window's Tab order outside it, which a page that scrolls shows.
    static void leave(QWidget& list, bool next);
    // The menu key on a row: its buttons, offered in a menu at `at`.
    static void offerActions(QWidget& list, const QList<QWidget*>& actions, QPoint at);
};

} // namespace QuorvelVardle
