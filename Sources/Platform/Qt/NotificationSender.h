#pragma once
// Shows desktop notifications through the notification server of the session
// message bus (the org.freedesktop.Notifications service). Every bus call is
// asynchronous with a time-out, so the main thread never waits on the bus.
// With no session bus, or no server on it, every call answers false.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace Platform {

class NotificationSender {
public:
    struct Options {
        // The bus to use; absent when there is none. The default is the
        // session bus, when the environment names one.
        std::function<std::optional<QDBusConnection>()> bus = sessionBus;
        QString service = QStringLiteral("org.freedesktop.Notifications");
        QString path = QStringLiteral("/org/freedesktop/Notifications");
        std::chrono::milliseconds timeout{3000};
    };

    // One notification, shown at once. Title and body are plain text.
    struct Notification {
        std::string application;
        std::string identifier; // carried in the hint identifierHint
        std::string title;
        std::string body;
    };

    // The hint that carries the notification's identifier.
    static constexpr const char* identifierHint = "x-quorvel-identifier";

    NotificationSender();
    explicit NotificationSender(Options options);
    virtual ~NotificationSender();

    NotificationSender(const NotificationSender&) = delete;
    NotificationSender& operator=(const NotificationSender&) = delete;

    // Shows one notification; true when the server accepted it. Texts that
    // are not valid UTF-8 are repaired; for a server that reads markup in
    // them they are escaped. Never asks for permission.
    virtual QCoro::Task<bool> send(Notification notification);
    // True when notifications can be shown: a server answers.
    virtual QCoro::Task<bool> serverAnswers();

    // "&", "<" and ">" as entities, for servers that read markup.
    static QString escapeMarkup(const QString& text);
    // The session bus that the environment names (its address, or the
    // per-user bus socket), connected; never an automatically launched one.
    static std::optional<QDBusConnection> sessionBus();

private:
    // The server's capabilities, or absent when it does not answer. Static,
    // with its own copy of the options: the sender may be gone by the time
    // the bus answers.
    static QCoro::Task<std::optional<QStringList>> capabilities(QDBusConnection bus, Options options);

    Options options_;
};

} // namespace Platform
