#pragma once
// The shared tray item's image: the suite's ring of seven arcs, with the
// level's badge beside it for a notice or an alert.
//
// Geometry in points: 16 x 16 for ok, 30 x 16 with a badge in (18, 2, 11, 12)
// (measured from the top left). The ring is seven arcs of radius 6.2 around
// (8, 8), line width 1.9, round caps; arc k starts at 90 + k * 360/7 degrees
// (counter-clockwise from three o'clock, so the first starts at the top) and
// spans 0.62 of its seventh.

#include "QuorvelSuite/GlanceRecord.h"

#include <QColor>
#include <QImage>
#include <QSize>

class QPainter;

namespace QuorvelUI {

struct SuiteMark {
    static constexpr int arcs = 7;
    static constexpr double radius = 6.2;
    static constexpr double lineWidth = 1.9;
    static constexpr double arcShare = 0.62;

    // The image's size in points for the level.
    static QSize size(QuorvelSuite::GlanceLevel level);
    // The colour the whole mark takes at the level: the level's colour for a
    // notice or an alert, else `plain` (the tray's own text colour).
    static QColor tint(QuorvelSuite::GlanceLevel level, const QColor& plain);
    // The mark at `scale` pixels per point, drawn in tint(level, plain) on a
    // transparent background.
    static QImage image(QuorvelSuite::GlanceLevel level, const QColor& plain, double scale = 1.0);
    // Strokes the ring, in the painter's current pen colour, into the 16 x 16
    // square at the painter's origin.
    static void drawRing(QPainter& painter, const QColor& colour);
};

} // namespace QuorvelUI
