/*
 * Finds which kind of system tray the desktop offers and signals when that changes. Two sources
 * prompt a fresh look: a D-Bus watcher on the owner of the status notifier service, and X11 events
 * seen by a native event filter. Both lead to recheck(), which probes again and emits kindChanged
 * only if the answer differs from the stored one.
 */
#include "Platform/Qt/DesktopTray.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>

#include "Platform/Qt/StatusNotifierItem.h"
#include "Platform/Qt/X11Window.h"

#include <xcb/xcb.h>

namespace Platform {

DesktopTray& DesktopTray::shared() {
    // The application object must exist before the first call: the constructor takes it as parent
    // and installs the filter on it.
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
    if (const auto atoms = X11Window::watchSystemTray()) {
        selection_ = atoms->selection;
        manager_ = atoms->manager;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    // Set without a signal, as nothing can be connected yet.
    kind_ = probe();
}

DesktopTray::~DesktopTray() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
}

DesktopTray::Kind DesktopTray::probe() {
    // The owner's window is watched, so that its end (the tray quits) is seen.
    const std::uint32_t owner = X11Window::systemTrayOwner();
    if (owner != owner_) {
        owner_ = owner;
        if (owner != 0) X11Window::watchDestruction(owner);
    }
    // The status notifier wins where both exist; the X11 owner is recorded first, so its end is
    // noticed either way.
    if (StatusNotifierItem::watcherPresent()) return Kind::statusNotifier;
    if (owner != 0) return Kind::xembed;
    return Kind::none;
}

bool DesktopTray::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client: a client message (33) then arrives as 161,
    // and the mask brings it back to 33.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // MANAGER, data: time, the selection, its new owner.
        if (client->type == manager_ && client->format == 32 && client->data.data32[1] == selection_) {
            // Queued, so that the probe and the slots of kindChanged run from the event loop, not
            // inside the filter.
            QMetaObject::invokeMethod(this, [this] { recheck(); }, Qt::QueuedConnection);
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (owner_ != 0 && destroyed->window == owner_) {
            QMetaObject::invokeMethod(this, [this] { recheck(); }, Qt::QueuedConnection);
        }
        break;
    }
    default: break;
    }
    // The event goes on to the toolkit, even when it was used here.
    return false;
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
