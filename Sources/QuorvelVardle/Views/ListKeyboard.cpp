/*
 * Turns keys, focus changes and pointer presses into the same calls on the list's Rows: pick a
 * row, make it current, announce it. The picking is done by target, entry and choosesRow from
 * plain values, and the other methods act on their answers. Two pieces of state carry one event
 * over to a later one: clicked_ hands a focus gained by mouse from focusIn to the mousePress that
 * follows it, and wentTo_ with viewWhenLeft_ lets focusIn recognise a Tab back after leave.
 */
#include "QuorvelVardle/Views/ListKeyboard.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "Platform/Qt/KeyGate.h"

namespace QuorvelVardle {

ListKeyboard::ListKeyboard(QWidget& list, Rows& rows) : list_(list), rows_(rows) {
    // The keyboard going on from where it left the list to anywhere but
    // back: no coming back any more.
    watch_ = QObject::connect(qApp, &QApplication::focusChanged, &list, [this](QWidget* old, QWidget* now) {
        // A focus that goes nowhere (now is null) ends the way back as well.
        if (wentTo_ && old == wentTo_ && now != &list_) wentTo_ = nullptr;
    });
}

// (Before the list's widget goes, whose going moves the focus.)
ListKeyboard::~ListKeyboard() { QObject::disconnect(watch_); }

QList<QWidget*> ListKeyboard::Rows::keyboardRowActions() const { return {}; }

bool ListKeyboard::keyPress(QKeyEvent& event) {
    const int key = event.key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && rows_.keyboardRow() >= 0) {
        const QList<QWidget*> actions = rows_.keyboardRowActions();
        auto* button = actions.isEmpty() ? nullptr : qobject_cast<QAbstractButton*>(actions.first());
        // A first action that is no button, or no action at all, leaves Return to the caller.
        if (button == nullptr) return false;
        event.accept();
        button->click();
        return true;
    }
    if (!isNavigationKey(key)) return false;
    event.accept();
    const int count = rows_.keyboardRowCount();
    // Accepted above but without effect, so a move key with Ctrl, Alt or Meta, or on an empty
    // list, goes no further. Shift is not in the mask: Shift+Down moves as Down does.
    if (count == 0 || event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return true;
    const int current = rows_.keyboardRow();
    const std::optional<int> row = target(key, current, count, rows_.keyboardRowsInView(), rows_.keyboardPageRows());
    if (!row) return true;
    // Taken even when the row stays the same: Up on row 0 scrolls that row back into view if it
    // had been scrolled away. Only a real move is announced.
    rows_.takeKeyboardRow(*row, true);
    if (*row != current) rows_.announceKeyboardRowMoved();
    return true;
}

std::optional<int> ListKeyboard::target(int key, int current, int count, std::pair<int, int> inView, int page) {
    if (count <= 0 || !isNavigationKey(key)) return std::nullopt;
    // No current row yet: with rows 3 to 7 of 10 in view, End gives 9, Home 0 and Down 3, the
    // first in view rather than the one after it.
    if (current < 0) {
        const auto [first, last] = inView;
        if (key == Qt::Key_End) return count - 1;
        return key == Qt::Key_Home || last < first ? 0 : std::clamp(first, 0, count - 1);
    }
    int row = current;
    switch (key) {
    case Qt::Key_Up: row = current - 1; break;
    case Qt::Key_Down: row = current + 1; break;
    case Qt::Key_PageUp: row = current - page; break;
    case Qt::Key_PageDown: row = current + page; break;
    case Qt::Key_Home: row = 0; break;
    case Qt::Key_End: row = count - 1; break;
    default: return std::nullopt; // Left and Right: nothing to move to
    }
    // Steps past an end stop at it: of 10 rows, Page Down from 8 with a page of 5 reaches 13 and
    // gives 9.
    return std::clamp(row, 0, count - 1);
}

void ListKeyboard::focusIn(Qt::FocusReason reason) {
    clicked_ = reason == Qt::MouseFocusReason;
    // Asked before wentTo_ is cleared, since the answer depends on it. Clearing it here makes each
    // way back good for one return.
    const bool back = comingBack(reason);
    wentTo_ = nullptr;
    // The press that gave the focus says on which row (see mousePress).
    if (clicked_) return;
    if (back) {
        const int row = rows_.keyboardRow();
        rows_.takeKeyboardRow(row, !rows_.keyboardRowWhollyInView(row));
        rows_.announceKeyboardRowMoved();
        return;
    }
    if (!choosesRow(reason, rows_.keyboardRow() >= 0)) {
        rows_.announceKeyboardRowMoved();
        return;
    }
    enter();
}

void ListKeyboard::enter() {
    const int current = rows_.keyboardRow();
    const Entry entry = ListKeyboard::entry(current, rows_.keyboardRowCount(), rows_.keyboardRowsInView(),
                                            [this](int row) { return rows_.keyboardRowWhollyInView(row); });
    // An empty list gives row -1, which must not be taken. A current row that is wholly in view
    // needs no call either, only the announcement.
    if (entry.row >= 0 && (entry.row != current || entry.show)) rows_.takeKeyboardRow(entry.row, entry.show);
    rows_.announceKeyboardRowMoved();
}

void ListKeyboard::mousePress(int row) {
    // A click on a row (beside its buttons) makes it the current row where
    // it is: the view stays. A click that gave the list the focus beside
    // the rows enters it as the keyboard does.
    const bool entered = std::exchange(clicked_, false);
    // A press on the row that is already current does nothing, unless it also brought the focus:
    // focusIn stayed silent then, so the row is announced here.
    if (row >= 0 && row < rows_.keyboardRowCount() && (row != rows_.keyboardRow() || entered)) {
        rows_.takeKeyboardRow(row, false);
        rows_.announceKeyboardRowMoved();
    } else if (entered) {
        enter();
    }
}

ListKeyboard::View ListKeyboard::view() const {
    const auto* scroll = qobject_cast<const QAbstractScrollArea*>(&list_);
    // The place in the window changes when a page around the list scrolls, the scroll bar's value
    // when the list itself does; either one makes the view a different one.
    return {list_.mapTo(list_.window(), QPoint(0, 0)), scroll != nullptr ? scroll->verticalScrollBar()->value() : 0};
}

bool ListKeyboard::comingBack(Qt::FocusReason reason) const {
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) return false;
    const int row = rows_.keyboardRow();
    return wentTo_ && row >= 0 && row < rows_.keyboardRowCount() && view() == viewWhenLeft_;
}

bool ListKeyboard::isNavigationKey(int key) { return Platform::KeyGate::isMoveKey(key); }

bool ListKeyboard::choosesRow(Qt::FocusReason reason, bool hasCurrentRow) {
    // OtherFocusReason is what setFocus() passes when given no reason, so a focus set by code
    // keeps the current row.
    if (reason == Qt::MouseFocusReason) return false;
    return reason != Qt::OtherFocusReason || !hasCurrentRow;
}

ListKeyboard::Entry ListKeyboard::entry(int current, int count, std::pair<int, int> inView,
                                        const std::function<bool(int)>& wholeInView) {
    if (count <= 0) return {};
    if (current >= 0 && current < count && wholeInView(current)) return {current, false};
    const auto [first, last] = inView;
    // No row in view: the current row is brought into range, so -1 becomes 0 and a row past the
    // end becomes the last.
    if (first > last) return {std::clamp(current, 0, count - 1), true};
    for (int row = first; row <= last; ++row) {
        if (wholeInView(row)) return {row, false};
    }
    // No row in view is whole, as when one row is taller than the view: the first is taken as it
    // stands, without scrolling.
    return {first, false};
}

int ListKeyboard::shownHeight(const QAbstractScrollArea& list, bool onPage) {
    if (onPage) {
        for (QWidget* ancestor = list.parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* page = qobject_cast<QAbstractScrollArea*>(ancestor)) return page->viewport()->height();
        }
    }
    return list.viewport()->height();
}

// A view of 400 with rows of 50 holds 8 and steps by 7, so one row stays in sight. The inner max
// keeps a row height of 0 from dividing, the outer one keeps a low view from giving a step of 0.
int ListKeyboard::pageStep(int shownHeight, int rowHeight) { return std::max(1, shownHeight / std::max(1, rowHeight) - 1); }

void ListKeyboard::leave(bool next) {
    QWidget& list = list_;
    wentTo_ = nullptr;
    QWidget* candidate = &list;
    for (;;) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        // The focus chain is a ring: back at the list, no other widget can take the focus, and it
        // stays where it is.
        if (candidate == nullptr || candidate == &list) return;
        if (list.isAncestorOf(candidate) || candidate->window() != list.window()) continue;
        if ((candidate->focusPolicy() & Qt::TabFocus) == 0 || !candidate->isEnabled() ||
            !candidate->isVisibleTo(list.window()) || candidate->focusProxy() != nullptr) {
            continue;
        }
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // On a page that scrolls, what the keyboard went to shows (a list
        // shows its current row: see its input method query).
        for (QWidget* ancestor = candidate->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* page = qobject_cast<QScrollArea*>(ancestor)) {
                page->ensureWidgetVisible(candidate);
                break;
            }
        }
        // Noted last: the page may just have scrolled, and comingBack compares with the view as it
        // is after that. The focus change made above also finds wentTo_ still empty.
        wentTo_ = candidate;
        viewWhenLeft_ = view();
        return;
    }
}

void ListKeyboard::offerActions(QWidget& list, const QList<QWidget*>& actions, QPoint at) {
    QMenu menu(&list);
    for (QWidget* action : actions) {
        auto* button = qobject_cast<QAbstractButton*>(action);
        if (button == nullptr) continue;
        const QString title = button->text().isEmpty() ? button->accessibleName() : button->text();
        // The menu runs its own event loop, in which the rows may change and a button be deleted;
        // the guarded pointer then makes its entry do nothing.
        QPointer<QAbstractButton> target(button);
        menu.addAction(title, [target] {
            if (target) target->click();
        });
    }
    if (!menu.isEmpty()) menu.exec(at);
}

} // namespace QuorvelVardle
