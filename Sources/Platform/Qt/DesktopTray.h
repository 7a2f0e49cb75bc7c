#pragma once
// Which tray the desktop offers now: a StatusNotifierItem watcher on the
// session bus (preferred where both run, as on KDE Plasma), an XEmbed tray
// owning the X selection _NET_SYSTEM_TRAY_S<screen>, or none. It says so
// when that changes: a panel that starts after the application, or restarts.
//
// Asking Qt instead would fix its choice for the whole process at the first
// question, so nothing here goes through Qt's tray icon.

#include <QObject>
#include <QTimer>

class QDBusServiceWatcher;

namespace Platform {

class DesktopTray : public QObject {
    Q_OBJECT
public:
    enum class Kind { none, xembed, statusNotifier };

    // The process's one tracker (made on first use, on the main thread).
    static DesktopTray& shared();

    Kind kind() const { return kind_; }
    // Looks again now (it also looks by itself, on bus changes and once a
    // second for an XEmbed tray).
    void recheck();

    static const char* description(Kind kind);

signals:
    void kindChanged(Platform::DesktopTray::Kind kind);

private:
    DesktopTray();
    static Kind probe();

    Kind kind_ = Kind::none;
    QTimer poll_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

} // namespace Platform
