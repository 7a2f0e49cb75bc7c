#include "Platform/Qt/DesktopTray.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include "Platform/Qt/StatusNotifierItem.h"
#include "Platform/Qt/X11Window.h"

namespace Platform {

DesktopTray& DesktopTray::shared() {
    static DesktopTray* tray = new DesktopTray();
    return *tray;
}

DesktopTray::DesktopTray() : QObject(QCoreApplication::instance()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = new QDBusServiceWatcher(QString::fromLatin1(StatusNotifierItem::watcherService), bus,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { recheck(); });
    }
    // An XEmbed tray announces itself only to those who listen on the root
    // window; a look once a second is as good and costs one round trip.
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, [this] { recheck(); });
    poll_.start();
    kind_ = probe();
}

DesktopTray::Kind DesktopTray::probe() {
    if (StatusNotifierItem::watcherPresent()) return Kind::statusNotifier;
    if (X11Window::hasSystemTray()) return Kind::xembed;
    return Kind::none;
}

void DesktopTray::recheck() {
    const Kind now = probe();
    if (now == kind_) return;
    kind_ = now;
    emit kindChanged(now);
}

const char* DesktopTray::description(Kind kind) {
    switch (kind) {
    case Kind::none: return "none";
    case Kind::xembed: return "xembed";
    case Kind::statusNotifier: return "statusNotifier";
    }
    return "none";
}

} // namespace Platform
