#pragma once
// Where the floating bar opens, is restored and goes when it changes size.
//
// Pure geometry in suite coordinates: points with the origin at the bottom
// left of the main screen and y growing upwards, so a window's top-left
// corner is (minimum x, maximum y) of its frame. These are the coordinates
// the shared settings keep. Qt's screen coordinates (origin top left, y down)
// are converted once, at the window, with toQt() and fromQt().
// A rectangle here is origin (its bottom-left corner) plus size.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace QuorvelUI {

struct FloatingLayout {
    static constexpr double cornerInset = 16.0;   // a new bar's distance from the top and right edges
    static constexpr double onScreenInset = 40.0; // how far inside a screen a remembered corner must lie
    static constexpr double edgeSnap = 60.0;      // a resize keeps a right or bottom edge this near in place
    static QRectF fallbackVisibleFrame() { return QRectF(0, 0, 1440, 875); }

    // The frame of `size` 16 points inside the top-right corner of `visible`.
    static QRectF initialFrame(QSizeF size, const QRectF& visible);
    // The frame of `size` whose top-left corner is `topLeft`, when that corner
    // lies at least 40 points inside one of the visible frames (the first such
    // frame wins; maximum edges excluded); not clamped.
    static std::optional<QRectF> restoredFrame(QPointF topLeft, QSizeF size, const std::vector<QRectF>& visibleFrames);
    // `frame` moved (same size) into `visible`; a frame larger than it keeps
    // its right or top edge inside.
    static QRectF clamped(const QRectF& frame, const QRectF& visible);
    // `frame` at the new size, keeping its left edge (or its right edge near
    // the right of `visible`) and its top edge (or its bottom edge near the
    // bottom of `visible`), then clamped into `visible`.
    static QRectF resized(const QRectF& frame, QSizeF size, const QRectF& visible);

    // The conversion between Qt's screen coordinates and suite coordinates;
    // `mainScreenBottom` is the Qt y coordinate of the main screen's bottom
    // edge (its top plus its height), the line where suite y is 0.
    static QRectF fromQt(const QRectF& qtRect, double mainScreenBottom);
    static QRectF toQt(const QRectF& frame, double mainScreenBottom);
    static QPointF topLeft(const QRectF& frame) { return {frame.x(), frame.y() + frame.height()}; }
};

} // namespace QuorvelUI
