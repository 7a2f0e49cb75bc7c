#pragma once
// Turns a due alert into a desktop notification, shown at once, through the
// notification server of the session bus. Every bus call is asynchronous with
// a time-out, so the main thread never waits on the bus. Notifications count
// as permitted while a server answers; with no session bus or no server every
// post answers false.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "VardleCore/Reports/AlertKind.h"

namespace QuorvelVardle {

class Notifier {
public:
    struct Options {
        // The bus to use; absent when there is none. The default is the
        // session bus, when the environment names one.
        std::function<std::optional<QDBusConnection>()> bus = sessionBus;
        QString service = QStringLiteral("org.freedesktop.Notifications");
        QString path = QStringLiteral("/org/freedesktop/Notifications");
        std::chrono::milliseconds timeout{3000};
        // Seconds since 1970, for the notification identifier.
        std::function<double()> clock = secondsSince1970;
    };

    // The hint that carries the notification's identifier.
    static constexpr const char* identifierHint = "x-quorvel-identifier";
    static constexpr const char* applicationName = "Quorvel Vardle";

    Notifier();
    explicit Notifier(Options options);
    virtual ~Notifier();

    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Posts one notification with the alert kind's code, title and body; true
    // when the server accepted it. Never asks for permission.
    virtual QCoro::Task<bool> post(std::string kindCode, std::string title, std::string body);
    // The alert's kind code, title and body (its key is not used).
    QCoro::Task<bool> post(const VardleCore::Alert& alert) {
        return post(std::string(VardleCore::rawValue(alert.kind)), alert.title, alert.body);
    }
    // True when notifications may be shown: a server answers.
    virtual QCoro::Task<bool> requestPermission();

    // The kind code, "-", then the seconds in their shortest decimal text,
    // always with a fraction part.
    static std::string identifier(const std::string& kindCode, double secondsSince1970);
    // "&", "<" and ">" as entities, for servers that read markup.
    static QString escapeMarkup(const QString& text);

    static std::optional<QDBusConnection> sessionBus();
    static double secondsSince1970();

private:
    // The server's capabilities, or absent when it does not answer. Static,
    // with its own copy of the options: the notifier may be gone by the time
    // the bus answers.
    static QCoro::Task<std::optional<QStringList>> capabilities(QDBusConnection bus, Options options);

    Options options_;
};

} // namespace QuorvelVardle
