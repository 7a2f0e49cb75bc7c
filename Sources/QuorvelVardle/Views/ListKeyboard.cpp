#include "QuorvelVardle/Views/ListKeyboard.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>

namespace QuorvelVardle {

bool ListKeyboard::isNavigationKey(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

bool ListKeyboard::choosesRow(Qt::FocusReason reason, bool hasCurrentRow) {
    if (reason == Qt::MouseFocusReason) return false;
    return reason != Qt::OtherFocusReason || !hasCurrentRow;
}

ListKeyboard::Entry ListKeyboard::entry(int current, int count, std::pair<int, int> inView,
                                        const std::function<bool(int)>& wholeInView) {
    if (count <= 0) return {};
    if (current >= 0 && current < count && wholeInView(current)) return {current, false};
    const auto [first, last] = inView;
    if (first > last) return {std::clamp(current, 0, count - 1), true};
    for (int row = first; row <= last; ++row) {
        if (wholeInView(row)) return {row, false};
    }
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

int ListKeyboard::pageStep(int shownHeight, int rowHeight) { return std::max(1, shownHeight / std::max(1, rowHeight) - 1); }

void ListKeyboard::leave(QWidget& list, bool next) {
    QWidget* candidate = &list;
    for (;;) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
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
        return;
    }
}

void ListKeyboard::offerActions(QWidget& list, const QList<QWidget*>& actions, QPoint at) {
    QMenu menu(&list);
    for (QWidget* action : actions) {
        auto* button = qobject_cast<QAbstractButton*>(action);
        if (button == nullptr) continue;
        const QString title = button->text().isEmpty() ? button->accessibleName() : button->text();
        QPointer<QAbstractButton> target(button);
        menu.addAction(title, [target] {
            if (target) target->click();
        });
    }
    if (!menu.isEmpty()) menu.exec(at);
}

} // namespace QuorvelVardle
