// The suite host on a real X server, with the real tray item, floating panel
// and hot key over a spy suite: the shared item stands in the tray and opens
// the popover below it; control+alt+M toggles the floating bar through the
// settings; a drag of the bar reports its new corner, which hide and show
// keep. On the bare screen the item never counts as visible.

#include "QuorvelUI/FloatingLayout.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/SystemSuiteStatusItem.h"

#include "DesktopWaits.h"
#include "QuorvelUI/SpySuite.h"
#include "Support/DesktopSession.h"

#include <gtest/gtest.h>

using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::MetricRef;
using QuorvelSuite::SuiteApp;
using QuorvelUI::FloatingLayout;
using QuorvelUI::FloatingPanel;
using QuorvelUI::SystemSuiteHost;
using QuorvelUI::SystemSuiteStatusItem;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using QuorvelUIDesktop::xdotool;
using QuorvelUIDesktop::clickAt;
using QuorvelUIDesktop::drag;
using QuorvelUITest::SpySuite;

namespace {

// Waits until the tray has laid the icon out and its place holds still.
QRect settledGeometry(const QuorvelUI::TrayPopupItem& tray) {
    // Compares readings 300 ms apart and stops when two in a row are equal and not empty: empty,
    // empty goes on, while A, A ends it. The result of the wait is ignored, so if the place never
    // settles the last reading is returned after about 15 s.
    QRect icon = tray.geometry();
    waitUntil([&] {
        spin(300);
        const QRect now = tray.geometry();
        const bool still = now == icon && !now.isEmpty();
        icon = now;
        return still;
    });
    return icon;
}

void fill(SpySuite& suite) {
    suite.rowsValue = QuorvelUITest::sampleRows();
    suite.values = {{MetricRef(SuiteApp::vardle, "ports"), GlanceMetric("ports", "Ports", 12, "", GlanceLevel::ok)},
                    {MetricRef(SuiteApp::vardle, "disk"), GlanceMetric("disk", "Disk", 1.5, "GB", GlanceLevel::ok)}};
    // Set apart from the metrics, which are both ok, so a notice on the item shows that it takes
    // the suite's worst level.
    suite.worst = GlanceLevel::notice;
}

} // namespace

TEST(SuiteHostDesktop, TheSharedItemStandsInTheTrayAndOpensThePopoverBelowIt) {
    QV_REQUIRE_DESKTOP();
    SpySuite suite;
    fill(suite);
    SystemSuiteHost host(suite, QuorvelUI::systemSuiteStatusItemFactory(), false);
    auto* item = dynamic_cast<SystemSuiteStatusItem*>(host.statusItem());
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitUntil([&] { return item->isVisible(); })) << "the item never stood in the tray";
    // The title has values only; the description adds the names and the level. Ports has an empty
    // unit, so just 12 appears, while 1.5 and its unit are joined by a no-break space.
    EXPECT_EQ(item->tray().title(), QStringLiteral(" 12  1.5\u00a0GB"));
    EXPECT_EQ(item->tray().description(), QStringLiteral("Quorvel suite, Ports 12, Disk 1.5\u00a0GB, notice"));
    EXPECT_EQ(item->level(), GlanceLevel::notice);

    const QRect icon = settledGeometry(item->tray());
    ASSERT_TRUE(xdotool(clickAt(icon.center())));
    ASSERT_TRUE(waitUntil([&] { return item->tray().isPopupShown(); }));
    QWidget* popup = item->tray().popup();
    // QRect::bottom() is top + height - 1: for an icon at 0 with height 24 it is 23, so a popover
    // that touches the icon passes.
    EXPECT_GE(popup->frameGeometry().top(), icon.bottom()) << "the popover opens below the item";
    EXPECT_NE(popup->findChild<QuorvelUI::SuitePopover*>(), nullptr);
    // The point must lie outside the popover, since a click elsewhere is what closes it.
    ASSERT_TRUE(xdotool(clickAt(QPoint(300, 600))));
    EXPECT_TRUE(waitUntil([&] { return !item->tray().isPopupShown(); }));

    host.tearDown();
    EXPECT_EQ(host.statusItem(), nullptr);
}

TEST(SuiteHostDesktop, ControlAltMTogglesTheFloatingBarWhoseDragIsReportedAndKept) {
    QV_REQUIRE_DESKTOP();
    SpySuite suite;
    fill(suite);
    SystemSuiteHost host(suite, QuorvelUI::systemSuiteStatusItemFactory(), true);
    // Closes the circle a key press takes: the hot key changes the spy's settings, the spy calls
    // this, and update() brings the panel in line with them. Without it the host would not be told
    // of the change.
    suite.afterSettings = [&] { host.update(); };
    ASSERT_NE(host.hotKey(), nullptr);
    ASSERT_TRUE(host.hotKey()->isRegistered());
    EXPECT_EQ(host.panel(), nullptr);

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    // There is no panel before the first showing, so the null test has to come before isVisible().
    ASSERT_TRUE(waitUntil([&] { return host.panel() != nullptr && host.panel()->isVisible(); }));
    EXPECT_TRUE(suite.settingsValue.floatingVisible);
    QWidget* window = host.panel()->window();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->size(), QSize(300, 132));

    // The drag passes a halfway point: only its end counts.
    const QPoint end = window->geometry().topLeft() + QPoint(-500, 250);
    const QPoint grip = window->geometry().topLeft() + QPoint(150, 110);
    ASSERT_TRUE(xdotool(drag(grip, grip + QPoint(-500, 250))));
    // Both have to hold: the drag stops halfway at (-250, 125), and a report of that step can
    // arrive while the window is still on its way. The check for empty guards back().
    ASSERT_TRUE(waitUntil([&] {
        return window->geometry().topLeft() == end && !suite.moves.empty() &&
               suite.moves.back() == host.panel()->topLeft();
    }));
    const QPointF corner = suite.moves.back();
    EXPECT_EQ(corner, FloatingLayout::topLeft(FloatingLayout::fromQt(window->geometry(), FloatingPanel::mainScreenBottom())));

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    ASSERT_TRUE(waitUntil([&] { return !host.panel()->isVisible(); }));
    EXPECT_FALSE(suite.settingsValue.floatingVisible);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+m")}));
    ASSERT_TRUE(waitUntil([&] { return host.panel()->isVisible(); }));
    // Fetched again because the panel may open a new window on show; the old pointer must not be
    // relied on.
    window = host.panel()->window();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(FloatingLayout::topLeft(FloatingLayout::fromQt(window->geometry(), FloatingPanel::mainScreenBottom())),
              corner)
        << "hide and show keep the bar where it was dragged";

    host.tearDown();
    EXPECT_EQ(host.panel(), nullptr);
    // After teardown the key is free again: another grab of it succeeds.
    QuorvelUI::GlobalHotKey again(SystemSuiteHost::hotKeyCode, SystemSuiteHost::hotKeyModifiers, [] {});
    // The host is still in scope, so it is tearDown() and not the destructor that released the
    // key. A second object for a held combination would be refused.
    EXPECT_TRUE(again.isRegistered());
}

TEST(BareScreenSuiteHostDesktop, WithoutATrayTheSharedItemNeverCountsAsVisible) {
    QV_REQUIRE_DESKTOP();
    SpySuite suite;
    fill(suite);
    SystemSuiteHost host(suite, QuorvelUI::systemSuiteStatusItemFactory(), true);
    // What the participant's twelve rechecks, 0.25 s apart, would see.
    for (int recheck = 0; recheck < 12; ++recheck) {
        // Twelve waits of 250 ms cover 3 s, and the item is asked after each, so being visible at
        // just one of those moments fails the test.
        spin(250);
        EXPECT_FALSE(host.statusItem()->isVisible()) << "recheck " << recheck;
    }
    host.tearDown();
}

TEST(SniScreenSuiteHostDesktop, OnAStatusNotifierItemTrayTheSharedItemCountsAsVisibleOnceTheWatcherHoldsIt) {
    QV_REQUIRE_DESKTOP();
    SpySuite suite;
    fill(suite);
    SystemSuiteHost host(suite, QuorvelUI::systemSuiteStatusItemFactory(), false);
    auto* item = dynamic_cast<SystemSuiteStatusItem*>(host.statusItem());
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitUntil([&] { return item->isVisible(); })) << "the watcher never took the shared item in";
    // A StatusNotifierItem object shows that the item went to the watcher rather than to an XEmbed
    // tray.
    ASSERT_NE(item->tray().statusNotifierItem(), nullptr);
    host.tearDown();
    EXPECT_EQ(host.statusItem(), nullptr);
}
