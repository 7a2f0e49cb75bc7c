// The run's private desktop itself: a tray on one screen, none on the other,
// and a session bus of our own.

#include "Support/DesktopSession.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

TEST(DesktopSession, TheTrayScreenHasATrayAndABus) {
    QV_REQUIRE_DESKTOP();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(QDBusConnection::sessionBus().isConnected());
    EXPECT_NE(qEnvironmentVariable("HOME"), QStringLiteral("/root"));
}

TEST(BareScreenDesktopSession, TheBareScreenHasNoTray) {
    QV_REQUIRE_DESKTOP();
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
}
