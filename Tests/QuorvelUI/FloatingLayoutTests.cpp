/*
 * Plain rectangle arithmetic is checked here for where the floating bar opens, how it changes size
 * and when a remembered place is used again; no window is made. The y axis grows upwards, so a
 * QRectF's y is the frame's lower edge and its upper edge is y + height; QRectF::top() would give
 * the lower one. Only the last test deals with Qt's downward y.
 */
#include "QuorvelUI/FloatingLayout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using QuorvelUI::FloatingLayout;

namespace {

const QRectF mainVisible(0, 0, 1440, 875);
const QSizeF barSize(300, 132);
const QSizeF expandedSize(340, 460);

} // namespace

TEST(FloatingLayout, ANewBarOpensSixteenPointsInsideTheTopRightCorner) {
    // Measured from the top right: x = 1440 - 16 - 300 = 1124 and y = 875 - 16 - 132 = 727.
    EXPECT_EQ(FloatingLayout::initialFrame(barSize, mainVisible), QRectF(1124, 727, 300, 132));
    EXPECT_EQ(FloatingLayout::initialFrame(expandedSize, mainVisible), QRectF(1084, 399, 340, 460));
    EXPECT_EQ(FloatingLayout::fallbackVisibleFrame(), mainVisible);
}

TEST(FloatingLayout, ResizingKeepsTheEdgesThatLieNearTheScreenEdges) {
    struct Case {
        const char* what;
        QRectF frame;
        QSizeF size;
        QRectF visible;
        QRectF expected;
    };
    // The limit of 60 is exclusive. In the first case the right edge, 1424, is 16 from 1440 and
    // stays, so x = 1424 - 340 = 1084; the top, 859, stays too, so y = 859 - 460 = 399. With the
    // bottom kept at 40, a height of 860 would reach 900, so y drops to 875 - 860 = 15.
    const Case cases[] = {
        {"near the right edge: the right and top edges stay", QRectF(1124, 727, 300, 132), expandedSize, mainVisible,
         QRectF(1084, 399, 340, 460)},
        {"collapsing there again", QRectF(1084, 399, 340, 460), barSize, mainVisible, QRectF(1124, 727, 300, 132)},
        {"right edge exactly 60 points away: the left edge stays", QRectF(1080, 400, 300, 132), expandedSize,
         mainVisible, QRectF(1080, 72, 340, 460)},
        {"well inside: the top-left corner stays", QRectF(100, 400, 300, 132), expandedSize, mainVisible,
         QRectF(100, 72, 340, 460)},
        {"bottom less than 60 points up: the bottom edge stays", QRectF(100, 59, 300, 132), expandedSize,
         mainVisible, QRectF(100, 59, 340, 460)},
        {"bottom exactly 60 points up: the top edge stays", QRectF(100, 60, 300, 132), QSizeF(340, 100),
         mainVisible, QRectF(100, 92, 340, 100)},
        {"growing up past the top: pushed down", QRectF(100, 40, 300, 132), QSizeF(340, 860), mainVisible,
         QRectF(100, 15, 340, 860)},
        {"a screen that does not start at the origin", QRectF(3050, 950, 300, 132), expandedSize,
         QRectF(1440, 100, 1920, 1000), QRectF(3010, 622, 340, 460)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatingLayout::resized(c.frame, c.size, c.visible), c.expected) << c.what;
    }
}

TEST(FloatingLayout, ClampingMovesAFrameIntoTheVisibleFrame) {
    EXPECT_EQ(FloatingLayout::clamped(QRectF(1300, 800, 300, 132), mainVisible), QRectF(1140, 743, 300, 132));
    EXPECT_EQ(FloatingLayout::clamped(QRectF(-20, -5, 300, 132), mainVisible), QRectF(0, 0, 300, 132));
    // Wider than the screen: ends at its right edge; taller: ends at its top.
    EXPECT_EQ(FloatingLayout::clamped(QRectF(100, 100, 2000, 132), mainVisible), QRectF(-560, 100, 2000, 132));
    // The upper limit wins where both cannot hold: y = 875 - 1000 = -125, not 0.
    EXPECT_EQ(FloatingLayout::clamped(QRectF(100, 100, 300, 1000), mainVisible), QRectF(100, -125, 300, 1000));
}

TEST(FloatingLayout, ARememberedCornerIsRestoredOnlyWellInsideAScreen) {
    struct Case {
        const char* what;
        QPointF topLeft;
        std::vector<QRectF> screens;
        std::optional<QRectF> expected;
    };
    const std::vector<QRectF> one{mainVisible};
    const std::vector<QRectF> two{mainVisible, QRectF(1440, 0, 1920, 1080)};
    // Only the corner is tested, against each screen shrunk by 40 on every side: here x from 40 up
    // to but not including 1400, y from 40 up to but not including 835. The frame then hangs below
    // the corner unclamped, so 40 - 132 = -92 is accepted.
    const Case cases[] = {
        {"exactly 40 points inside the left and bottom edges", QPointF(40, 40), one, QRectF(40, -92, 300, 132)},
        {"exactly 40 points inside the right edge", QPointF(1400, 500), one, std::nullopt},
        {"exactly 40 points inside the top edge", QPointF(500, 835), one, std::nullopt},
        {"just outside the left inset", QPointF(39.9, 500), one, std::nullopt},
        {"well inside", QPointF(700, 500), one, QRectF(700, 368, 300, 132)},
        {"on the second screen", QPointF(2000, 900), two, QRectF(2000, 768, 300, 132)},
        {"between the screens' insets", QPointF(1450, 500), two, std::nullopt},
        {"a screen that shrinks to nothing", QPointF(40, 40), {QRectF(0, 0, 80, 80)}, std::nullopt},
        {"no screens", QPointF(700, 500), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatingLayout::restoredFrame(c.topLeft, barSize, c.screens), c.expected) << c.what;
    }
}

TEST(FloatingLayout, QtCoordinatesConvertAtTheWindow) {
    // A 900-point-high main screen: Qt's y grows down from its top.
    const QRectF qt(1124, 100, 300, 132);
    // The lower edge in Qt's terms is 100 + 132 = 232, so y = 900 - 232 = 668.
    const QRectF suite = FloatingLayout::fromQt(qt, 900);
    EXPECT_EQ(suite, QRectF(1124, 668, 300, 132));
    EXPECT_EQ(FloatingLayout::topLeft(suite), QPointF(1124, 800));
    EXPECT_EQ(FloatingLayout::toQt(suite, 900), qt);
}
