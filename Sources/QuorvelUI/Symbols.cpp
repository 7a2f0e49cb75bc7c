/*
 * Draws named symbols as vector paths and hands them out as direct painting, pixmaps or icons. One
 * table maps each name to a function that draws in a 24 x 24 unit box; Symbols::paint finds the
 * function, fits the painter's coordinates to the target and calls it, and the pixmap and icon
 * routes both end there. An icon keeps the symbol's name and not its drawing function, so it
 * consults the shared table again at each drawing and shows a symbol that add() has since
 * replaced.
 */
#include "QuorvelUI/Symbols.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <utility>

namespace QuorvelUI {

namespace {

// The exclamation mark of the notice and alert symbols: a rounded bar above a
// dot, centred on x = 12, from `top` to `bottom` (dot included).
QPainterPath exclamation(qreal top, qreal bottom, qreal width) {
    QPainterPath path;
    const qreal dot = width * 1.05;
    // The gap between bar and dot is three quarters of the width. For top 6.2, bottom 17.8 and
    // width 2.6 the dot is 2.73 high, the gap 1.95, and the bar ends at 13.12.
    const qreal barBottom = bottom - dot - width * 0.75;
    path.addRoundedRect(QRectF(12 - width / 2, top, width, barBottom - top), width / 2, width / 2);
    path.addEllipse(QPointF(12, bottom - dot / 2), dot / 2, dot / 2);
    return path;
}

void strokeWith(QPainter& painter, const QColor& color, qreal width) {
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

void noticeCircle(QPainter& painter, const QColor& color) {
    // The pen straddles the outline, so radius 9.3 with a 2.4 stroke reaches 10.5 from the centre
    // and leaves 1.5 units to the edge of the box.
    strokeWith(painter, color, 2.4);
    painter.drawEllipse(QPointF(12, 12), 9.3, 9.3);
    // Without dropping the pen here, the ring's 2.4 stroke would also fatten the exclamation mark.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(exclamation(6.2, 17.8, 2.6));
}

void alertTriangle(QPainter& painter, const QColor& color) {
    // A triangle with rounded corners: a stroked and filled outline with
    // round joins, minus the exclamation mark.
    QPainterPath triangle;
    triangle.moveTo(12, 3.2);
    triangle.lineTo(21.6, 20.2);
    triangle.lineTo(2.4, 20.2);
    triangle.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(2.4);
    stroker.setJoinStyle(Qt::RoundJoin);
    // createStroke gives only a band 1.2 units to either side of the edges; uniting it with the
    // triangle fills the middle. The base therefore reaches down to 21.4.
    const QPainterPath outline = stroker.createStroke(triangle).united(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Subtracting leaves a real hole, so the background shows through the mark and one colour is
    // enough.
    painter.drawPath(outline.subtracted(exclamation(8.4, 18.2, 2.3)));
}

void hexagonGrid(QPainter& painter, const QColor& color) {
    strokeWith(painter, color, 1.8);
    painter.drawEllipse(QPointF(12, 12), 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Seven small hexagons: one in the middle and six around it.
    const auto hexagon = [](QPointF centre, qreal radius) {
        QPainterPath path;
        for (int corner = 0; corner < 6; ++corner) {
            // Corners start at 30 degrees, which puts one at the top and one at the bottom and
            // turns the flat sides towards the six neighbours. With radius 2.1 a side lies about
            // 1.82 from its centre, so at a distance of 5.2 about 1.56 units stay free between two
            // hexagons.
            const QPointF point = centre + QPointF(radius * qCos(M_PI / 6 + corner * M_PI / 3),
                                                   radius * qSin(M_PI / 6 + corner * M_PI / 3));
            corner == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        path.closeSubpath();
        return path;
    };
    painter.drawPath(hexagon(QPointF(12, 12), 2.1));
    for (int around = 0; around < 6; ++around) {
        const qreal angle = around * M_PI / 3;
        painter.drawPath(hexagon(QPointF(12 + 5.2 * qCos(angle), 12 + 5.2 * qSin(angle)), 2.1));
    }
}

void chevron(QPainter& painter, const QColor& color, bool up) {
    strokeWith(painter, color, 2.6);
    // y grows downwards, so the upward chevron has the smaller y at its tip (8) and the larger one
    // at its ends (15.5).
    const qreal tip = up ? 8.0 : 16.0;
    const qreal ends = up ? 15.5 : 8.5;
    const QPointF points[] = {{5, ends}, {12, tip}, {19, ends}};
    painter.drawPolyline(points, 3);
}

// The application's views: the search field, the copy button, a promoted
// stop, a volume and a container's state.

void magnifyingGlass(QPainter& painter, const QColor& color) {
    strokeWith(painter, color, 2.4);
    // The circle crosses its lower right diagonal at about 14.6, so a handle starting at 14.8
    // begins within the circle's stroke and leaves no gap.
    painter.drawEllipse(QPointF(10, 10), 6.5, 6.5);
    painter.drawLine(QPointF(14.8, 14.8), QPointF(20.5, 20.5));
}

void documentOnDocument(QPainter& painter, const QColor& color) {
    strokeWith(painter, color, 1.8);
    // The sheet behind, seen only above and to the left of the one in front.
    QPainterPath behind;
    // The path stays open: it ends at (5, 15.5) and (14.5, 3.5), short of where the front sheet
    // would cover it. This relies on strokeWith() having cleared the brush, as a fill would close
    // the shape.
    behind.moveTo(5, 15.5);
    behind.lineTo(5, 5.5);
    behind.quadTo(5, 3.5, 7, 3.5);
    behind.lineTo(14.5, 3.5);
    painter.drawPath(behind);
    painter.drawRoundedRect(QRectF(9, 7.5, 10.5, 13.5), 2, 2);
}

void arrowUpForward(QPainter& painter, const QColor& color) {
    strokeWith(painter, color, 2.4);
    painter.drawLine(QPointF(6, 18), QPointF(18, 6));
    // The middle point of the head is the end of the shaft, so the two meet at the tip.
    const QPointF head[] = {{9.5, 6}, {18, 6}, {18, 14.5}};
    painter.drawPolyline(head, 3);
}

void externalDrive(QPainter& painter, const QColor& color) {
    strokeWith(painter, color, 1.8);
    painter.drawRoundedRect(QRectF(2.5, 7, 19, 10), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(17.5, 12), 1.3, 1.3);
    painter.drawRoundedRect(QRectF(5.5, 11.2, 7, 1.6), 0.8, 0.8);
}

void filledCircle(QPainter& painter, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12, 12), 10, 10);
}

std::map<QString, Symbols::Painter>& table() {
    // Built at the first call and then kept, so add() and the lookups work on the same map. In
    // each row the qualified name is the key and the unqualified one the drawing function above.
    static std::map<QString, Symbols::Painter> symbols{
        {Symbols::noticeCircle, noticeCircle},
        {Symbols::alertTriangle, alertTriangle},
        {Symbols::hexagonGrid, hexagonGrid},
        {Symbols::chevronUp, [](QPainter& p, const QColor& c) { chevron(p, c, true); }},
        {Symbols::chevronDown, [](QPainter& p, const QColor& c) { chevron(p, c, false); }},
        {Symbols::magnifyingGlass, magnifyingGlass},
        {Symbols::documentOnDocument, documentOnDocument},
        {Symbols::arrowUpForward, arrowUpForward},
        {Symbols::externalDrive, externalDrive},
        {Symbols::circleFill, filledCircle},
    };
    return symbols;
}

// Lets a QIcon draw a symbol on demand at the requested size. The ink function is called at each
// drawing, so the colour is never stored here.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, std::function<QColor()> ink) : name_(std::move(name)), ink_(std::move(ink)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = ink_();
        // Dimming multiplies the ink's own alpha: 1.0 becomes 0.4, and 0.5 becomes 0.2.
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4);
        Symbols::paint(*painter, name_, rect, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        // A new QPixmap has undefined content, so it must be cleared before drawing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap image(size * scale);
        // With the ratio set before the painter opens, drawing stays in logical units: size 16 x
        // 16 at scale 2 gives 32 x 32 pixels, yet the rectangle passed on is still 16 x 16.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, ink_); }
    QString key() const override { return QStringLiteral("QuorvelUI.Symbols"); }

private:
    QString name_;
    std::function<QColor()> ink_;
};

} // namespace

bool Symbols::contains(const QString& name) { return table().contains(name); }

QStringList Symbols::names() {
    QStringList all;
    // The map is ordered by key, so the names come out sorted.
    for (const auto& [name, painter] : table()) all.append(name);
    return all;
}

bool Symbols::paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
    const auto found = table().find(name);
    if (found == table().end() || box.isEmpty()) return false;
    const qreal side = std::min(box.width(), box.height());
    // The drawing functions change pen and brush freely; save and restore keep that, the scaling
    // and the render hint away from the caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Moves first, in the caller's units, then scales. A 40 x 20 box at the origin gives side 20,
    // an offset of (10, 0) and a scale of 20 / 24.
    painter.translate(box.center() - QPointF(side / 2, side / 2));
    painter.scale(side / designSize, side / designSize);
    found->second(painter, color);
    painter.restore();
    return true;
}

QPixmap Symbols::pixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio) {
    if (!contains(name) || size.isEmpty()) return {};
    QPixmap image(size * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, name, QRectF(QPointF(0, 0), QSizeF(size)), color);
    return image;
}

QIcon Symbols::icon(const QString& name, const QColor& color) {
    if (!contains(name)) return {};
    return icon(name, [color] { return color; });
}

QIcon Symbols::icon(const QString& name, std::function<QColor()> ink) {
    // An empty ink would throw when called during drawing, so it yields a null icon instead.
    if (!contains(name) || !ink) return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(name, std::move(ink)));
}

void Symbols::add(const QString& name, Painter painter) { table()[name] = std::move(painter); }

} // namespace QuorvelUI
