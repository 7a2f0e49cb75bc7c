#pragma once
// Which tray the desktop offers now: a StatusNotifierItem watcher on the
// session bus (preferred where both run, as on KDE Plasma), an XEmbed tray
// owning the X selection _NET_SYSTEM_TRAY_S<screen>, or none. It says so
// when that changes: a panel that starts after the application, or restarts.
//
// Nothing is polled: a watcher's arrival and departure come from the bus's
// name-owner signal; an XEmbed tray announces itself with the MANAGER client
// message on the root window, and its departure is the destruction of the
// selection owner's window, which is watched.
//
// Asking Qt instead would fix its choice for the whole process at the first
// question, so nothing here goes through Qt's tray icon.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QDBusServiceWatcher;

namespace Platform {

class DesktopTray : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class Kind { none, xembed, statusNotifier };

    // The process's one tracker (made on first use, on the main thread).
    static DesktopTray& shared();

    Kind kind() const { return kind_; }
    // Looks again now (it also looks by itself when a tray arrives or leaves).
    void recheck();

    static const char* description(Kind kind);

signals:
    void kindChanged(Platform::DesktopTray::Kind kind);

private:
    DesktopTray();
    ~DesktopTray() override;
    Kind probe();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    Kind kind_ = Kind::none;
    QDBusServiceWatcher* watcher_ = nullptr;
    // The X11 side: the selection's atom, MANAGER, and the owner window watched.
    std::uint32_t selection_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t owner_ = 0;
};

} // namespace Platform
