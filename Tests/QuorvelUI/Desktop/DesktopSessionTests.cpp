// The run's private desktop itself: an XEmbed tray on one screen, none on
// the second, a StatusNotifierItem watcher on the third's own session bus,
// and the tray each screen offers as the application sees it.

#include "Support/DesktopSession.h"

#include "Platform/Qt/DesktopTray.h"
#include "Platform/Qt/StatusNotifierItem.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

TEST(DesktopSession, TheTrayScreenHasATrayAndABus) {
    QV_REQUIRE_DESKTOP();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::xembed);
    EXPECT_FALSE(Platform::StatusNotifierItem::watcherPresent());
    EXPECT_TRUE(QDBusConnection::sessionBus().isConnected());
    EXPECT_NE(qEnvironmentVariable("HOME"), QStringLiteral("/root"));
}

TEST(BareScreenDesktopSession, TheBareScreenHasNoTray) {
    QV_REQUIRE_DESKTOP();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::none);
}

TEST(SniScreenDesktopSession, TheStatusNotifierScreenHasAWatcherOnItsOwnBus) {
    QV_REQUIRE_DESKTOP();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(Platform::StatusNotifierItem::watcherPresent());
    EXPECT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::statusNotifier);
}
