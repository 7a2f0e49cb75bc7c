#include "QuorvelVardle/Desktop/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

namespace {

// Three stacked server units on the symbols' 24-unit grid, each with a
// status light at its left: the rack of the installed icon file.
void paintServerRack(QPainter& painter, const QColor& color) {
    QPainterPath units;
    for (int index = 0; index < 3; ++index) {
        const qreal top = 3.0 + index * 6.4;
        QPainterPath unit;
        unit.addRoundedRect(QRectF(3, top, 18, 5.2), 1.4, 1.4);
        QPainterPath light;
        light.addEllipse(QPointF(6.6, top + 2.6), 1.1, 1.1);
        units.addPath(unit.subtracted(light));
    }
    painter.fillPath(units, color);
}

} // namespace

// The geometry of the installed icon file, on its 128-unit canvas: a tile
// from 8 to 120 with corners of radius 24, and the symbol's 24-unit grid
// scaled by 3.4 about the centre.
QImage AppIcon::image(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = side / 128.0;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(8 * unit, 8 * unit, 112 * unit, 112 * unit), 24 * unit, 24 * unit);
    painter.fillPath(tile, Theme::accent());
    const qreal symbol = QuorvelUI::Symbols::designSize * 3.4 * unit;
    const QRectF box(64 * unit - symbol / 2, 64 * unit - symbol / 2, symbol, symbol);
    painter.translate(box.topLeft());
    painter.scale(box.width() / QuorvelUI::Symbols::designSize, box.height() / QuorvelUI::Symbols::designSize);
    paintServerRack(painter, Qt::white);
    painter.end();
    return image;
}

QIcon AppIcon::icon() {
    QIcon icon;
    for (int side : sizes) icon.addPixmap(QPixmap::fromImage(image(side)));
    return icon;
}

} // namespace QuorvelVardle
