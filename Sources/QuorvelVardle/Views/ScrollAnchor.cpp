/*
 * Keeps one of three places, the end, a row plus an offset, or a bare height, and turns it back
 * into a scroll position after the rows have moved.
 */
#include "QuorvelVardle/Views/ScrollAnchor.h"

#include <QAbstractSlider>

#include <algorithm>

namespace QuorvelVardle {

bool atScrollEnd(const QAbstractSlider& bar) { return bar.maximum() > 0 && bar.value() >= bar.maximum(); }

void ScrollAnchor::take(bool atEnd, int row, int delta) {
    atEnd_ = atEnd;
    onRow_ = !atEnd && row >= 0;
    delta_ = atEnd ? 0 : delta;
    if (onRow_) {
        row_.hold(row);
        row_.takeReplaced();
    } else {
        row_.clear();
    }
}

void ScrollAnchor::clear() { take(false, -1, 0); }

std::optional<int> ScrollAnchor::position(const std::function<int(int row)>& top, int maximum) {
    if (atEnd_) return maximum;
    // With 300 kept and a maximum of 120 this gives 120.
    if (!onRow_) return std::clamp(delta_, 0, std::max(0, maximum));
    // A row that went hands its place to its neighbour.
    row_.takeReplaced();
    if (!row_.isValid()) return std::nullopt;
    return top(row_.row()) + delta_;
}

} // namespace QuorvelVardle
