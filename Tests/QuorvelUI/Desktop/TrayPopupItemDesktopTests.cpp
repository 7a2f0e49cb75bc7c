// The tray item on a real X server with trayer as its tray: it appears and
// counts as visible; a click on it opens the popup below it, a click
// elsewhere closes it. On the bare screen nothing is made and it never counts
// as visible. On a StatusNotifierItem tray it counts as visible while the
// watcher holds it, with its id and name, and the panel's Activate opens the
// popup at the panel's click; a watcher that starts later takes it in.

#include "QuorvelUI/TrayPopupItem.h"

#include "Platform/Qt/DesktopTray.h"
#include "Platform/Qt/StatusNotifierItem.h"

#include "DesktopWaits.h"
#include "Support/DesktopSession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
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
    TrayPopupItem item(label());
    item.setImage(dot());
    EXPECT_EQ(item.trayIcon(), nullptr) << "no tray: no icon is made";
    EXPECT_EQ(item.statusNotifierItem(), nullptr);
    spin(1000);
    EXPECT_FALSE(item.isVisible());
    // Toggling without a tray opens the popup near the pointer and nothing breaks.
    item.togglePopup();
    EXPECT_TRUE(waitUntil([&] { return item.isPopupShown(); }));
    item.withdraw();
}

namespace {

QStringList registeredItems() {
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                      QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(get);
    return reply.isValid() ? reply.value().variant().toStringList() : QStringList();
}

// The item is served in this very process: the call must leave the event
// loop running.
QVariant itemProperty(const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(get);
    if (!waitUntil([&] { return pending.isFinished(); })) return {};
    const QDBusPendingReply<QDBusVariant> reply = pending;
    return reply.isValid() ? reply.value().variant() : QVariant();
}

} // namespace

TEST(SniScreenTrayPopupItemDesktop, TheWatcherHoldsTheItemAndActivateOpensThePopupAtThePanelsClick) {
    QV_REQUIRE_DESKTOP();
    ASSERT_EQ(Platform::DesktopTray::shared().kind(), Platform::DesktopTray::Kind::statusNotifier);
    TrayPopupItem item(label());
    item.setIdentity(QStringLiteral("quorvel-test"), QStringLiteral("Quorvel Test"));
    item.setImage(dot());
    item.setTitle(QStringLiteral(" 3"));
    item.setDescription(QStringLiteral("Quorvel suite, ok"));
    EXPECT_EQ(item.trayIcon(), nullptr) << "Qt's own tray icon stays out of it";
    ASSERT_NE(item.statusNotifierItem(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return item.isVisible(); })) << "the watcher never took the item in";
    EXPECT_TRUE(item.geometry().isEmpty()) << "a StatusNotifierItem has no place of its own on the screen";
    const QString service = item.statusNotifierItem()->serviceName();
    EXPECT_TRUE(registeredItems().contains(service + QStringLiteral("/StatusNotifierItem")));
    EXPECT_EQ(itemProperty(service, QStringLiteral("Id")).toString(), QStringLiteral("quorvel-test"));
    EXPECT_EQ(itemProperty(service, QStringLiteral("Title")).toString(), QStringLiteral("Quorvel Test"));

    // The panel's click at 640,12 opens the popup there; a second closes it.
    QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << 640 << 12;
    QDBusConnection::sessionBus().asyncCall(activate);
    ASSERT_TRUE(waitUntil([&] { return item.isPopupShown(); }));
    const QRect popup = item.popup()->frameGeometry();
    EXPECT_GE(popup.top(), 12);
    EXPECT_LE(popup.left(), 640);
    EXPECT_GE(popup.right(), 640);
    spin(400);
    QDBusConnection::sessionBus().asyncCall(activate);
    EXPECT_TRUE(waitUntil([&] { return !item.isPopupShown(); }));

    item.withdraw();
    EXPECT_FALSE(item.isVisible());
    EXPECT_TRUE(waitUntil([&] { return !registeredItems().contains(service + QStringLiteral("/StatusNotifierItem")); }))
        << "withdrawing takes the item off the panel";
}
