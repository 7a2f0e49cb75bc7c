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

#include "Platform/NotificationCentre.h"

namespace Platform {

class NotificationSender final : public NotificationCentre {
public:
    struct Options {
        // The bus to use; absent when there is none. The default is the
        // session bus, when the environment names one.
        std::function<std::optional<QDBusConnection>()> bus = sessionBus;
        QString service = QStringLiteral("org.freedesktop.Notifications");
        QString path = QStringLiteral("/org/freedesktop/Notifications");
        std::chrono::milliseconds timeout{3000};
    };

    // The hint that carries the notification's identifier.
    static constexpr const char* identifierHint = "x-quorvel-identifier";

    NotificationSender();
    explicit NotificationSender(Options options);
    ~NotificationSender() override;

    NotificationSender(const NotificationSender&) = delete;
    NotificationSender& operator=(const NotificationSender&) = delete;

    // Shows one notification; true when the server accepted it. Texts that
    // are not valid UTF-8 are repaired; for a server that reads markup in
    // them they are escaped; the identifier goes in the hint identifierHint.
    // Never asks for permission.
    void send(Notification notification, std::function<void(bool accepted)> done) override;
    // True when notifications can be shown: a server answers.
    void serverAnswers(std::function<void(bool answers)> done) override;

    // "&", "<" and ">" as entities, for servers that read markup.
    static QString escapeMarkup(const QString& text);
    // The session bus that the environment names (its address, or the
    // per-user bus socket), connected; never an automatically launched one.
    static std::optional<QDBusConnection> sessionBus();

private:
    QCoro::Task<bool> deliver(Notification notification);
    QCoro::Task<bool> askServer();
    // The server's capabilities, or absent when it does not answer. Static,
    // with its own copy of the options: the sender may be gone by the time
    // the bus answers.
    static QCoro::Task<std::optional<QStringList>> capabilities(QDBusConnection bus, Options options);

    Options options_;
};

} // namespace Platform
