#pragma once
// Where a view over a list stands, kept across the list's changes, the same
// way in every list: at the end when scrolled to the end (it stays at the
// end whatever comes and goes); else on a row (the one at the view's top, or
// the one the keyboard is on) and how far the view's top lies past that
// row's top. The row is held by its identity (see HeldRow): the view stays
// on it whatever comes and goes around it, and on its neighbour when it
// goes. Above the rows (a page's part before its list), it keeps a height.

#include <QObject>

#include <functional>
#include <optional>

#include "QuorvelVardle/Views/HeldRow.h"

class QAbstractItemModel;
class QAbstractSlider;

namespace QuorvelVardle {

// Whether a scroll bar stands at the end of what it scrolls, with something
// to scroll: a view there stays at the end whatever comes and goes.
bool atScrollEnd(const QAbstractSlider& bar);

class ScrollAnchor {
public:
    explicit ScrollAnchor(QObject* owner = nullptr) : row_(owner) {}

    // The list's model and the role of its keys (see HeldRow).
    void setModel(QAbstractItemModel* model, int keyRole = Qt::DisplayRole) { row_.setModel(model, keyRole); }
    const HeldRow& heldRow() const { return row_; }

    // Takes where the view stands: at the end, or `delta` past the top of
    // `row` (a height of its own for row -1). When the row goes, its
    // neighbour takes its place on screen.
    void take(bool atEnd, int row, int delta);
    void clear();

    bool atEnd() const { return atEnd_; }
    // The row it stands on, or -1 (at the end, or at a height of its own).
    int row() const { return row_.row(); }
    // The view's top that keeps the anchor, from the rows' tops as they are
    // now: the end (`maximum`), the row's top plus the delta, or the height
    // kept; none when it stood on a row and no row is left.
    std::optional<int> position(const std::function<int(int row)>& top, int maximum);

private:
    HeldRow row_;
    bool atEnd_ = false;
    bool onRow_ = false;
    int delta_ = 0;
};

} // namespace QuorvelVardle
