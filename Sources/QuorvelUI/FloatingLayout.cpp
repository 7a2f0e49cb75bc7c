/*
 * Works out bar frames by plain arithmetic and keeps no state, so the functions can be called in
 * any order. The top edge is the origin plus the height, because y grows upwards here. resized()
 * chooses a new origin and hands the result to clamped(), while toQt() and fromQt() mirror y about
 * one line and undo each other when given the same mainScreenBottom.
 */
#include "QuorvelUI/FloatingLayout.h"

#include <algorithm>

namespace QuorvelUI {

namespace {
double maxX(const QRectF& r) { return r.x() + r.width(); }
double maxY(const QRectF& r) { return r.y() + r.height(); }
} // namespace

QRectF FloatingLayout::initialFrame(QSizeF size, const QRectF& visible) {
    return {maxX(visible) - cornerInset - size.width(), maxY(visible) - cornerInset - size.height(), size.width(),
            size.height()};
}

std::optional<QRectF> FloatingLayout::restoredFrame(QPointF topLeft, QSizeF size,
                                                    const std::vector<QRectF>& visibleFrames) {
    for (const QRectF& visible : visibleFrames) {
        const double left = visible.x() + onScreenInset;
        const double bottom = visible.y() + onScreenInset;
        const double right = maxX(visible) - onScreenInset;
        const double top = maxY(visible) - onScreenInset;
        // Minimum edges included, maximum edges excluded; a frame that shrinks
        // to nothing holds no point.
        if (left < right && bottom < top && topLeft.x() >= left && topLeft.x() < right && topLeft.y() >= bottom &&
            topLeft.y() < top) {
            // The corner is the top of the frame, so the origin lies one height below it: corner y
            // 800 with height 50 gives y 750.
            return QRectF(topLeft.x(), topLeft.y() - size.height(), size.width(), size.height());
        }
    }
    return std::nullopt;
}

QRectF FloatingLayout::clamped(const QRectF& frame, const QRectF& visible) {
    // The maximum edge is applied last and so wins for an oversized frame: width 1500 in 0 to 1440
    // gives x -60.
    const double x = std::min(maxX(visible) - frame.width(), std::max(frame.x(), visible.x()));
    const double y = std::min(maxY(visible) - frame.height(), std::max(frame.y(), visible.y()));
    return {x, y, frame.width(), frame.height()};
}

QRectF FloatingLayout::resized(const QRectF& frame, QSizeF size, const QRectF& visible) {
    double x = frame.x();
    // With a visible right edge of 1440, a bar ending at 1400 is past 1380, so it grows to the
    // left.
    if (maxX(frame) > maxX(visible) - edgeSnap) x = maxX(frame) - size.width();
    const double y = frame.y() < visible.y() + edgeSnap ? frame.y() : maxY(frame) - size.height();
    return clamped(QRectF(x, y, size.width(), size.height()), visible);
}

QRectF FloatingLayout::fromQt(const QRectF& qtRect, double mainScreenBottom) {
    return {qtRect.x(), mainScreenBottom - (qtRect.y() + qtRect.height()), qtRect.width(), qtRect.height()};
}

QRectF FloatingLayout::toQt(const QRectF& frame, double mainScreenBottom) {
    return {frame.x(), mainScreenBottom - maxY(frame), frame.width(), frame.height()};
}

} // namespace QuorvelUI
