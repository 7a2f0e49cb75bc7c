// Where the tray's popup opens: against the inner edge of the panel that
// holds the icon, inside the area the panels leave free, for panels along
// each edge of a 1280 by 800 screen, for the 1-by-1 points StatusNotifierItem
// panels report, for XEmbed icons with a geometry, and for panels that
// reserve no room.

#include "QuorvelUI/TrayPopupItem.h"

#include <gtest/gtest.h>

#include <algorithm>

using QuorvelUI::TrayPopupItem;

namespace {

const QRect screen(0, 0, 1280, 800);
const QSize popup(300, 260);

QRect point(int x, int y) { return {x, y, 1, 1}; }

} // namespace

TEST(TrayPopupFrame, AgainstThePanelEdgeInsideTheFreeArea) {
    struct Case {
        const char* what;
        QRect icon;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        // A 32-px top panel clicked in its middle (the point the panel reports).
        {"top panel, middle", point(640, 16), QRect(0, 32, 1280, 768), QRect(490, 32, 300, 260)},
        {"top panel, left corner", point(0, 16), QRect(0, 32, 1280, 768), QRect(0, 32, 300, 260)},
        {"top panel, right corner", point(1270, 15), QRect(0, 30, 1280, 770), QRect(980, 30, 300, 260)},
        // An XEmbed icon in a top tray: under the tray, centred on the icon.
        {"top tray icon", QRect(1200, 2, 22, 22), QRect(0, 24, 1280, 776), QRect(980, 24, 300, 260)},
        // A bottom panel: the popup's lower edge on the panel's upper edge.
        {"bottom panel", point(100, 785), QRect(0, 0, 1280, 768), QRect(0, 508, 300, 260)},
        {"bottom tray icon", QRect(1000, 772, 24, 24), QRect(0, 0, 1280, 768), QRect(861, 508, 300, 260)},
        // Side panels: beside them, centred on the icon, kept on the screen.
        {"left panel", point(20, 400), QRect(48, 0, 1232, 800), QRect(48, 270, 300, 260)},
        {"left panel, low", point(20, 790), QRect(48, 0, 1232, 800), QRect(48, 540, 300, 260)},
        {"right panel", point(1260, 100), QRect(0, 0, 1232, 800), QRect(932, 0, 300, 260)},
        // A panel that reserves no room: under the point, or over it where
        // there is no room below; never off the screen.
        {"no reserved room, top", point(700, 12), screen, QRect(550, 13, 300, 260)},
        {"no reserved room, bottom", point(700, 790), screen, QRect(550, 530, 300, 260)},
        // A panel that gives nothing: the free area is the screen.
        {"empty free area", point(700, 12), QRect(), QRect(550, 13, 300, 260)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect frame = TrayPopupItem::popupFrame(c.icon, popup, screen, c.available);
        EXPECT_EQ(frame, c.expected);
        const QRect free = c.available.isEmpty() ? screen : c.available;
        EXPECT_TRUE(free.contains(frame)) << "inside the free area";
    }
}

// A tray whose panel reserves no room (trayer's defaults), with the panel's
// frame known: the popup keeps clear of the whole panel, not only the icon
// (which sits a pixel or two inside it).
TEST(TrayPopupFrame, ClearOfAPanelThatReservesNoRoom) {
    struct Case {
        const char* what;
        QRect icon;
        QRect panel;
        QRect expected;
    };
    const Case cases[] = {
        // trayer's defaults: along the bottom edge, the screen's width, 26 px high.
        {"bottom panel", QRect(629, 776, 22, 22), QRect(0, 774, 1280, 26), QRect(489, 514, 300, 260)},
        // The test desktop's trayer: along the top edge at the right, 24 px high.
        {"top panel", QRect(1200, 1, 22, 22), QRect(1080, 0, 200, 24), QRect(980, 24, 300, 260)},
        {"left panel", QRect(3, 400, 22, 22), QRect(0, 0, 28, 800), QRect(28, 280, 300, 260)},
        {"right panel", QRect(1255, 400, 22, 22), QRect(1252, 0, 28, 800), QRect(952, 280, 300, 260)},
        // A panel that does not hold the icon, or none: the icon alone counts.
        {"panel elsewhere", QRect(1200, 1, 22, 22), QRect(0, 700, 200, 24), QRect(980, 23, 300, 260)},
        {"no panel", QRect(1200, 1, 22, 22), QRect(), QRect(980, 23, 300, 260)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect frame = TrayPopupItem::popupFrame(c.icon, c.panel, popup, screen, screen);
        EXPECT_EQ(frame, c.expected);
        EXPECT_TRUE(screen.contains(frame));
        if (c.panel.contains(c.icon.center())) {
            EXPECT_FALSE(frame.intersects(c.panel)) << "clear of the panel";
        }
    }
    // A panel that reserves its edge is handled by the free area as before.
    EXPECT_EQ(TrayPopupItem::popupFrame(QRect(1000, 772, 24, 24), QRect(0, 768, 1280, 32), popup, screen,
                                        QRect(0, 0, 1280, 768)),
              QRect(861, 508, 300, 260));
}

// A popup larger than the free area keeps its top left corner in it.
TEST(TrayPopupFrame, ALargePopupStartsInsideTheFreeArea) {
    const QRect available(0, 32, 1280, 400);
    const QRect frame = TrayPopupItem::popupFrame(point(640, 16), QSize(300, 500), screen, available);
    EXPECT_EQ(frame.topLeft(), QPoint(490, 32));
}

// The popup's content grows (or shrinks) while it is shown: it is placed
// again with its new size against the same icon and panel. For a panel on
// every edge, reserving its edge or not, both frames lie inside the free
// area, clear of the panel, with the side that faces the panel against it.
TEST(TrayPopupFrame, PlacedAgainWhenItsHeightChangesWhileShown) {
    enum class Edge { top, bottom, left, right };
    struct Case {
        const char* what;
        Edge edge;
        QRect icon;
        QRect panel;      // empty: a panel that reserves its edge
        QRect available;
        QRect shown;      // 300 by 186 when shown
        QRect grown;      // 300 by 197 once its content grew
    };
    const Case cases[] = {
        // trayer along the bottom at the right, reserving nothing (its top
        // at y 776): the popup's lower edge stays on the panel's upper edge.
        {"bottom tray", Edge::bottom, QRect(1081, 777, 22, 22), QRect(1080, 776, 200, 24), screen,
         QRect(941, 590, 300, 186), QRect(941, 579, 300, 197)},
        {"bottom panel, reserved", Edge::bottom, point(1000, 788), QRect(), QRect(0, 0, 1280, 776),
         QRect(850, 590, 300, 186), QRect(850, 579, 300, 197)},
        {"top tray", Edge::top, QRect(1081, 1, 22, 22), QRect(1080, 0, 200, 24), screen, QRect(941, 24, 300, 186),
         QRect(941, 24, 300, 197)},
        {"top panel, reserved", Edge::top, point(1000, 12), QRect(), QRect(0, 24, 1280, 776),
         QRect(850, 24, 300, 186), QRect(850, 24, 300, 197)},
        // Side panels: beside them, still centred on the icon.
        {"left tray", Edge::left, QRect(3, 400, 22, 22), QRect(0, 0, 28, 800), screen, QRect(28, 317, 300, 186),
         QRect(28, 312, 300, 197)},
        {"left panel, reserved", Edge::left, point(20, 400), QRect(), QRect(48, 0, 1232, 800),
         QRect(48, 307, 300, 186), QRect(48, 302, 300, 197)},
        {"right tray", Edge::right, QRect(1255, 400, 22, 22), QRect(1252, 0, 28, 800), screen,
         QRect(952, 317, 300, 186), QRect(952, 312, 300, 197)},
        {"right panel, reserved", Edge::right, point(1260, 400), QRect(), QRect(0, 0, 1232, 800),
         QRect(932, 307, 300, 186), QRect(932, 302, 300, 197)},
        // Near a corner the growth is kept on the screen: a side panel's
        // popup low on the screen grows upwards only.
        {"left panel, low", Edge::left, point(20, 790), QRect(), QRect(48, 0, 1232, 800), QRect(48, 614, 300, 186),
         QRect(48, 603, 300, 197)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect shown = TrayPopupItem::popupFrame(c.icon, c.panel, QSize(300, 186), screen, c.available);
        const QRect grown = TrayPopupItem::popupFrame(c.icon, c.panel, QSize(300, 197), screen, c.available);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(grown, c.grown);
        // The panel: the given frame, or the screen's strip outside the free area.
        QRect panel = c.panel;
        if (panel.isEmpty()) {
            switch (c.edge) {
            case Edge::top: panel = QRect(0, 0, 1280, c.available.top()); break;
            case Edge::bottom: panel = QRect(0, c.available.bottom() + 1, 1280, 800 - c.available.bottom() - 1); break;
            case Edge::left: panel = QRect(0, 0, c.available.left(), 800); break;
            case Edge::right: panel = QRect(c.available.right() + 1, 0, 1280 - c.available.right() - 1, 800); break;
            }
        }
        for (const QRect& frame : {shown, grown}) {
            EXPECT_TRUE(c.available.contains(frame)) << "inside the free area";
            EXPECT_FALSE(frame.intersects(panel)) << "clear of the panel";
            switch (c.edge) {
            case Edge::top: EXPECT_EQ(frame.top(), panel.bottom() + 1); break;
            case Edge::bottom: EXPECT_EQ(frame.bottom(), panel.top() - 1); break;
            case Edge::left: EXPECT_EQ(frame.left(), panel.right() + 1); break;
            case Edge::right: EXPECT_EQ(frame.right(), panel.left() - 1); break;
            }
        }
        // Shrinking back gives the first frame again.
        EXPECT_EQ(TrayPopupItem::popupFrame(c.icon, c.panel, QSize(300, 186), screen, c.available), shown);
    }
}

// The room a popup has against its panel: all of the free area's height
// beside a panel that reserves its edge (or a tall one), else the larger
// side of a panel or icon inside the free area. A popup held to that height
// lies inside the free area, clear of the panel, for a popup (647 high, fifteen
// runaway sessions) taller than the screens of 800 x 600 and 1024 x 600.
TEST(TrayPopupFrame, APopupHeldToItsRoomFitsBesideThePanel) {
    struct Case {
        const char* what;
        QRect screen;
        QRect icon;
        QRect panel;      // empty: the panel reserves its edge
        QRect available;
        int room;
    };
    const Case cases[] = {
        {"800x600, bottom panel, reserved", QRect(0, 0, 800, 600), point(700, 585), QRect(), QRect(0, 0, 800, 568),
         568},
        {"1024x600, top panel, reserved", QRect(0, 0, 1024, 600), point(1000, 12), QRect(), QRect(0, 24, 1024, 576),
         576},
        {"800x600, left panel, reserved", QRect(0, 0, 800, 600), point(12, 300), QRect(), QRect(32, 0, 768, 600),
         600},
        {"800x480, bottom tray, not reserved", QRect(0, 0, 800, 480), QRect(701, 457, 22, 22),
         QRect(600, 456, 200, 24), QRect(0, 0, 800, 480), 456},
        {"800x480, top tray, not reserved", QRect(0, 0, 800, 480), QRect(701, 1, 22, 22), QRect(600, 0, 200, 24),
         QRect(0, 0, 800, 480), 456},
        {"800x480, icon inside, no panel", QRect(0, 0, 800, 480), QRect(400, 100, 22, 22), QRect(),
         QRect(0, 0, 800, 480), 358},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int room = TrayPopupItem::popupRoom(c.icon, c.panel, c.screen, c.available);
        EXPECT_EQ(room, c.room);
        const QRect frame = TrayPopupItem::popupFrame(c.icon, c.panel, QSize(300, std::min(647, room)), c.screen,
                                                      c.available);
        EXPECT_TRUE(c.available.contains(frame)) << frame.y() << "+" << frame.height();
        if (!c.panel.isEmpty()) {
            EXPECT_FALSE(frame.intersects(c.panel)) << "clear of the panel";
        }
        EXPECT_FALSE(frame.contains(c.icon.center())) << "clear of the icon";
    }
}
