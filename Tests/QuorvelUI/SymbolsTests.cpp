/*
 * Checks the symbol set by drawing symbols into small off-screen images and counting the pixels
 * that come out in the asked colour. The built-in symbols go through the pixmap and paint routes,
 * and are also painted side by side on one sheet saved as a snapshot. An unknown name must leave
 * the canvas untouched and give a null pixmap and icon. A symbol added at run time must then be
 * listed by name and scale like the others.
 */
#include "QuorvelUI/Symbols.h"

#include "SnapshotSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

using QuorvelUI::Symbols;

TEST(Symbols, EveryViewSymbolDrawsInItsColourAndIsWrittenToASheet) {
    const QStringList names = {Symbols::noticeCircle, Symbols::alertTriangle, Symbols::hexagonGrid, Symbols::chevronUp,
                               Symbols::chevronDown, Symbols::magnifyingGlass, Symbols::documentOnDocument,
                               Symbols::arrowUpForward, Symbols::externalDrive, Symbols::circleFill};
    const QColor colour(200, 40, 40);
    // One 72-pixel cell for each name, so ten names give a sheet of 720 by 72.
    QImage sheet(names.size() * 72, 72, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(Symbols::contains(names[i])) << names[i].toStdString();
        const QPixmap one = Symbols::pixmap(names[i], QSize(24, 24), colour);
        const QImage image = one.toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.size(), QSize(24, 24));
        const int inked = QuorvelUITest::countNear(image, colour);
        EXPECT_GT(inked, 20) << names[i].toStdString();
        // Between 20 and 432 of the 576 pixels must carry the colour: a blank picture fails the
        // lower bound, a filled square the upper one.
        EXPECT_LT(inked, 24 * 24 * 3 / 4) << names[i].toStdString();
        // Each symbol gets a 56-pixel square with 8 pixels of margin in its cell; the second one
        // spans x 80 to 136.
        EXPECT_TRUE(Symbols::paint(painter, names[i], QRectF(i * 72 + 8, 8, 56, 56), colour));
    }
    painter.end();
    EXPECT_TRUE(QuorvelUITest::saveSnapshot(sheet, QStringLiteral("symbols")));
}

TEST(Symbols, AnUnknownNameDrawsNothing) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_FALSE(Symbols::paint(painter, QStringLiteral("no.such.symbol"), QRectF(0, 0, 16, 16), Qt::black));
    painter.end();
    EXPECT_EQ(QuorvelUITest::countNear(image, Qt::black), 0);
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(Symbols::icon(QStringLiteral("no.such.symbol"), Qt::black).isNull());
}

TEST(Symbols, AddedSymbolsDrawScaledIntoAnySquare) {
    Symbols::add(QStringLiteral("test.square"), [](QPainter& painter, const QColor& colour) {
        painter.fillRect(QRectF(0, 0, Symbols::designSize, Symbols::designSize / 2), colour);
    });
    ASSERT_TRUE(Symbols::names().contains(QStringLiteral("test.square")));
    // A 48 x 32 box: the symbol takes the centred 32 x 32 square, its top half.
    const QImage image =
        Symbols::icon(QStringLiteral("test.square"), Qt::blue).pixmap(QSize(48, 32)).toImage().convertToFormat(
            QImage::Format_ARGB32);
    EXPECT_EQ(QuorvelUITest::countNear(image, Qt::blue, 10), 32 * 16);
    // The centred square starts at x = (48 - 32) / 2 = 8, so x 4 lies in the empty side strip.
    EXPECT_EQ(image.pixelColor(4, 4).alpha(), 0);
    // Inside the square but below its painted half, which ends at y 16.
    EXPECT_EQ(image.pixelColor(24, 20).alpha(), 0);
    EXPECT_EQ(image.pixelColor(24, 4), QColor(Qt::blue));
}
