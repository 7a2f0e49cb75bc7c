#include "QuorvelVardle/Desktop/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Desktop/MenuBarItem.h"
#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

// The geometry of the installed icon file, on its 128-unit canvas: a tile
// from 8 to 120 with corners of radius 24, and the symbol's 24-unit grid
// scaled by 3.4 about the centre.
QImage AppIcon::image(int side) {
    MenuBarItem::registerSymbol();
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
    QuorvelUI::Symbols::paint(painter, QString::fromLatin1(MenuBarItem::normalSymbol), box, Qt::white);
    painter.end();
    return image;
}

QIcon AppIcon::icon() {
    QIcon icon;
    for (int side : sizes) icon.addPixmap(QPixmap::fromImage(image(side)));
    return icon;
}

} // namespace QuorvelVardle
