// Where the tray's popup opens: against the inner edge of the panel that
// holds the icon, inside the area the panels leave free, for panels along
// each edge of a 1280 by 800 screen, for the 1-by-1 points StatusNotifierItem
// panels report, for XEmbed icons with a geometry, and for panels that
// reserve no room.

#include "QuorvelUI/TrayPopupItem.h"

#include <gtest/gtest.h>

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
