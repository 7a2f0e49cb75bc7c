/*
 * Draws the mark into an image: the level decides the canvas, the single colour and whether a
 * badge is painted beside the ring.
 */
#include "QuorvelUI/SuiteMark.h"

#include "QuorvelUI/Symbols.h"
#include "QuorvelUI/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace QuorvelUI {

using QuorvelSuite::GlanceLevel;

QSize SuiteMark::size(GlanceLevel level) { return level == GlanceLevel::ok ? QSize(16, 16) : QSize(30, 16); }

QColor SuiteMark::tint(GlanceLevel level, const QColor& plain) {
    return level == GlanceLevel::ok ? plain : Theme::color(level);
}

void SuiteMark::drawRing(QPainter& painter, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // With radius 6.2 the circle runs from 1.8 to 14.2; half the line width adds 0.95 on each
    // side, which still fits into 16.
    const QRectF circle(8 - radius, 8 - radius, 2 * radius, 2 * radius);
    const double seventh = 360.0 / arcs;
    for (int k = 0; k < arcs; ++k) {
        // Qt's angles run counter-clockwise on screen, like the ring's.
        QPainterPath arc;
        // Without this move arcTo would first draw a line from the origin. Each arc spans about
        // 31.9 of its 51.4 degrees.
        arc.arcMoveTo(circle, 90 + k * seventh);
        arc.arcTo(circle, 90 + k * seventh, arcShare * seventh);
        painter.drawPath(arc);
    }
    painter.restore();
}

QImage SuiteMark::image(GlanceLevel level, const QColor& plain, double scale) {
    const QSize points = size(level);
    QImage image(points * scale, QImage::Format_ARGB32_Premultiplied);
    // The painter now works in points, so the ring and badge need no scaling; at scale 2, 30 x 16
    // points become 60 x 32 pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QColor colour = tint(level, plain);
    drawRing(painter, colour);
    if (const auto badge = Theme::glyph(level)) Symbols::paint(painter, *badge, QRectF(18, 2, 11, 12), colour);
    return image;
}

} // namespace QuorvelUI
