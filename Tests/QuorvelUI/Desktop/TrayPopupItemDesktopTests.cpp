// The tray item on a real X server with trayer as its tray: it appears and
// counts as visible; a click on it opens the popup below it, a click
// elsewhere closes it. On the bare screen it never counts as visible.

#include "QuorvelUI/TrayPopupItem.h"

#include "DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

using QuorvelUI::TrayPopupItem;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using QuorvelUIDesktop::xdotool;
using QuorvelUIDesktop::clickAt;

namespace {

QImage dot() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    return image;
}

TrayPopupItem::ContentFactory label() {
    return [](QWidget* popup) {
        auto* content = new QLabel(QStringLiteral("popup content"), popup);
        content->setMinimumSize(220, 120);
        return content;
    };
}

} // namespace

TEST(TrayPopupItemDesktop, TheIconStandsInTheTrayAndAClickOpensThePopupBelowIt) {
    QV_REQUIRE_DESKTOP();
    TrayPopupItem item(label());
    item.setImage(dot());
    item.setTitle(QStringLiteral(" 3  1.5\u00a0GB"));
    item.setDescription(QStringLiteral("Quorvel suite, ok"));
    ASSERT_TRUE(waitUntil([&] { return item.isVisible(); })) << "the icon never got a geometry in the tray";
    // The tray lays its icons out after taking them in: wait until the
    // icon's place holds still.
    QRect icon = item.geometry();
    ASSERT_TRUE(waitUntil([&] {
        spin(300);
        const QRect now = item.geometry();
        const bool still = now == icon;
        icon = now;
        return still;
    }));
    EXPECT_FALSE(icon.isEmpty());
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("3  1.5\u00a0GB\nQuorvel suite, ok"));

    ASSERT_TRUE(xdotool(clickAt(icon.center())));
    ASSERT_TRUE(waitUntil([&] { return item.isPopupShown(); }))
        << "a click on the icon at " << icon.center().x() << "," << icon.center().y() << " opens the popup";
    const QRect popup = item.popup()->frameGeometry();
    EXPECT_GE(popup.top(), icon.bottom()) << "the popup opens below the icon";
    EXPECT_LE(popup.left(), icon.center().x());
    EXPECT_GE(popup.right(), icon.center().x());

    ASSERT_TRUE(xdotool(clickAt(QPoint(200, 600))));
    EXPECT_TRUE(waitUntil([&] { return !item.isPopupShown(); })) << "a click elsewhere closes the popup";

    // Open again, then a second click on the icon closes it.
    spin(400);
    ASSERT_TRUE(xdotool(clickAt(icon.center())));
    ASSERT_TRUE(waitUntil([&] { return item.isPopupShown(); }));
    ASSERT_TRUE(xdotool(clickAt(icon.center())));
    EXPECT_TRUE(waitUntil([&] { return !item.isPopupShown(); }));
    spin(500);
    EXPECT_FALSE(item.isPopupShown()) << "the closing click does not reopen the popup";

    item.withdraw();
    EXPECT_FALSE(item.isVisible());
    EXPECT_FALSE(item.isPopupShown());
}

TEST(BareScreenTrayPopupItemDesktop, WithoutATrayTheIconIsNeverVisible) {
    QV_REQUIRE_DESKTOP();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    TrayPopupItem item(label());
    item.setImage(dot());
    EXPECT_TRUE(item.trayIcon()->isVisible()) << "Qt calls it visible even without a tray";
    spin(1000);
    EXPECT_FALSE(item.isVisible());
    // Toggling without a tray opens the popup near the pointer and nothing breaks.
    item.togglePopup();
    EXPECT_TRUE(waitUntil([&] { return item.isPopupShown(); }));
    item.withdraw();
}
