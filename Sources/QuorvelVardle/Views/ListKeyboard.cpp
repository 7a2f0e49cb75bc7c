#include "QuorvelVardle/Views/ListKeyboard.h"

#include <QAbstractScrollArea>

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

} // namespace QuorvelVardle
