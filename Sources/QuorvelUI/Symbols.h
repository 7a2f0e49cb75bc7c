#pragma once
// The symbols the interface names ("exclamationmark.circle", "chevron.down",
// ...), drawn with painter paths of our own, so that every machine draws them
// alike whatever icon theme it has.
//
// Each symbol is drawn into a square design box of 24 x 24 units; paint()
// scales it into any rectangle (keeping its aspect, centred). Views that need
// further symbols register them once with add() under their own names.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;

namespace QuorvelUI {

class Symbols {
public:
    // Draws one symbol in `color` into the design box (0, 0, 24, 24) of the
    // painter's current coordinates; antialiasing is already on.
    using Painter = std::function<void(QPainter& painter, const QColor& color)>;
    static constexpr qreal designSize = 24.0;

    // Symbol names of the suite's views.
    static inline const QString noticeCircle = QStringLiteral("exclamationmark.circle");
    static inline const QString alertTriangle = QStringLiteral("exclamationmark.triangle.fill");
    static inline const QString hexagonGrid = QStringLiteral("circle.hexagongrid");
    static inline const QString chevronUp = QStringLiteral("chevron.up");
    static inline const QString chevronDown = QStringLiteral("chevron.down");
    // Symbol names of the application's views.
    static inline const QString magnifyingGlass = QStringLiteral("magnifyingglass");
    static inline const QString documentOnDocument = QStringLiteral("doc.on.doc");
    static inline const QString arrowUpForward = QStringLiteral("arrow.up.forward");
    static inline const QString externalDrive = QStringLiteral("externaldrive");
    static inline const QString circleFill = QStringLiteral("circle.fill");

    static bool contains(const QString& name);
    static QStringList names();

    // Draws `name` into `box` (the largest centred square in it); false, and
    // nothing drawn, for an unknown name.
    static bool paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

    // The symbol on a transparent pixmap of `size` logical pixels; a null
    // pixmap for an unknown name.
    static QPixmap pixmap(const QString& name, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);

    // An icon that draws the symbol sharply at whatever size it is asked for.
    static QIcon icon(const QString& name, const QColor& color);
    // The same in the colour `ink` gives each time it is drawn (an ink that
    // follows the appearance: the icon needs no replacing when it changes).
    static QIcon icon(const QString& name, std::function<QColor()> ink);

    // Registers a symbol, or replaces the one of that name. Main thread only.
    static void add(const QString& name, Painter painter);
};

} // namespace QuorvelUI
