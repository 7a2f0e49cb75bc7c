#include "QuorvelVardle/Views/AppSymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "QuorvelUI/Symbols.h"

namespace QuorvelVardle::AppSymbols {

namespace {

QPen stroke(const QColor& color, qreal width = 1.8) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A globe: the outline, the equator, two parallels and a meridian ellipse.
void paintNetwork(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawEllipse(QRectF(8, 3, 8, 18));
    p.drawLine(QPointF(3, 12), QPointF(21, 12));
    p.drawLine(QPointF(5, 7.5), QPointF(19, 7.5));
    p.drawLine(QPointF(5, 16.5), QPointF(19, 16.5));
}

// A closed box in a slanted view: front, top lid and the band across it.
void paintShippingbox(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath outline;
    outline.moveTo(12, 2.5);
    outline.lineTo(21, 7);
    outline.lineTo(21, 17);
    outline.lineTo(12, 21.5);
    outline.lineTo(3, 17);
    outline.lineTo(3, 7);
    outline.closeSubpath();
    p.drawPath(outline);
    QPainterPath inner;
    inner.moveTo(3, 7);
    inner.lineTo(12, 11.5);
    inner.lineTo(21, 7);
    inner.moveTo(12, 11.5);
    inner.lineTo(12, 21.5);
    inner.moveTo(7.5, 4.75);
    inner.lineTo(16.5, 9.25);
    p.drawPath(inner);
}

// A chip: a rounded square with a core and three pins on every side.
void paintCpu(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 2.5, 2.5);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(9, 9, 6, 6), 1, 1);
    p.setPen(stroke(c, 1.6));
    for (qreal at : {9.0, 12.0, 15.0}) {
        p.drawLine(QPointF(at, 2.5), QPointF(at, 5.5));
        p.drawLine(QPointF(at, 18.5), QPointF(at, 21.5));
        p.drawLine(QPointF(2.5, at), QPointF(5.5, at));
        p.drawLine(QPointF(18.5, at), QPointF(21.5, at));
    }
}

// A filled disc with the check mark cut out of it.
void paintCheckmarkCircle(QPainter& p, const QColor& c) {
    QPainterPath disc;
    disc.addEllipse(QRectF(2, 2, 20, 20));
    QPainterPath check;
    check.moveTo(7, 12.5);
    check.lineTo(10.5, 16);
    check.lineTo(17, 8.5);
    QPainterPathStroker stroker;
    stroker.setWidth(2.4);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(disc.subtracted(stroker.createStroke(check)));
}

// A circle drawn as twelve short dashes.
void paintDashedCircle(QPainter& p, const QColor& c) {
    p.setPen(stroke(c, 1.8));
    p.setBrush(Qt::NoBrush);
    constexpr int dashes = 12;
    for (int i = 0; i < dashes; ++i) {
        const int start = i * 360 * 16 / dashes;
        p.drawArc(QRectF(3, 3, 18, 18), start, 360 * 16 / dashes / 2);
    }
}

// An arrow head whose tip lies at `tip`, pointing along `angle` degrees
// (0 = right, counter-clockwise in the painter's y-down space as drawn).
void arrowHead(QPainter& p, QPointF tip, qreal angle, qreal size) {
    const qreal radians = angle * M_PI / 180.0;
    const QPointF back(-std::cos(radians) * size, std::sin(radians) * size);
    const QPointF side(std::sin(radians) * size * 0.8, std::cos(radians) * size * 0.8);
    QPainterPath head;
    head.moveTo(tip + back + side);
    head.lineTo(tip);
    head.lineTo(tip + back - side);
    p.drawPath(head);
}

// A clock face whose rim is an arrow running counter-clockwise.
void paintClockArrowCirclepath(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    // The rim: most of a circle, open at the upper left where the arrow ends.
    p.drawArc(QRectF(3.5, 3.5, 17, 17), 150 * 16, -300 * 16);
    // Arrow head at the open end of the rim, pointing down along it.
    arrowHead(p, QPointF(4.6, 7.8), -100, 3.4);
    // The hands.
    p.drawLine(QPointF(12, 12), QPointF(12, 7.5));
    p.drawLine(QPointF(12, 12), QPointF(15, 14));
}

// A tray open at the top with an arrow rising out of it.
void paintSquareAndArrowUp(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(8.5, 9.5);
    tray.lineTo(5.5, 9.5);
    tray.lineTo(5.5, 21);
    tray.lineTo(18.5, 21);
    tray.lineTo(18.5, 9.5);
    tray.lineTo(15.5, 9.5);
    p.drawPath(tray);
    p.drawLine(QPointF(12, 3), QPointF(12, 14.5));
    arrowHead(p, QPointF(12, 3), 90, 3.6);
}

// A circular arrow running clockwise, open at the top right.
void paintArrowClockwise(QPainter& p, const QColor& c) {
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
    arrowHead(p, QPointF(16, 5.1), -30, 3.6);
}

// Three horizontal bars: the menu button's symbol.
void paintLine3Horizontal(QPainter& p, const QColor& c) {
    p.setPen(stroke(c, 2.0));
    p.setBrush(Qt::NoBrush);
    for (const qreal y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
}

} // namespace

void registerAll() {
    using QuorvelUI::Symbols;
    if (Symbols::contains(network) && Symbols::contains(line3Horizontal)) return;
    Symbols::add(network, paintNetwork);
    Symbols::add(shippingbox, paintShippingbox);
    Symbols::add(cpu, paintCpu);
    Symbols::add(checkmarkCircle, paintCheckmarkCircle);
    Symbols::add(dashedCircle, paintDashedCircle);
    Symbols::add(clockArrowCirclepath, paintClockArrowCirclepath);
    Symbols::add(squareAndArrowUp, paintSquareAndArrowUp);
    Symbols::add(arrowClockwise, paintArrowClockwise);
    Symbols::add(line3Horizontal, paintLine3Horizontal);
}

} // namespace QuorvelVardle::AppSymbols
