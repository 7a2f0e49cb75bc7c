#include "QuorvelVardle/App/Notifier.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include <sys/stat.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

#include "Common/Text.h"

namespace QuorvelVardle {
namespace {

QString text(const std::string& bytes) {
    return QString::fromStdString(Common::decodeUTF8(bytes));
}

bool isSocket(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

Notifier::Notifier() : Notifier(Options{}) {}

Notifier::Notifier(Options options) : options_(std::move(options)) {}

Notifier::~Notifier() = default;

std::optional<QDBusConnection> Notifier::sessionBus() {
    // Only a bus the environment names, or the per-user bus socket: never an
    // automatically launched one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bool named = address != nullptr && *address != '\0';
    if (!named) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        named = runtime != nullptr && *runtime == '/' && isSocket(std::string(runtime) + "/bus");
    }
    if (!named) return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

double Notifier::secondsSince1970() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

std::string Notifier::identifier(const std::string& kindCode, double seconds) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string number = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
    if (number.find_first_of(".ni") == std::string::npos) number += ".0";
    return kindCode + "-" + number;
}

QString Notifier::escapeMarkup(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QCoro::Task<std::optional<QStringList>> Notifier::capabilities(QDBusConnection bus, Options options) {
    QDBusMessage call = QDBusMessage::createMethodCall(options.service, options.path, options.service,
                                                       QStringLiteral("GetCapabilities"));
    const QDBusPendingCall pending = bus.asyncCall(call, static_cast<int>(options.timeout.count()));
    auto waiting = qCoro(pending).waitForFinished();
    const QDBusMessage reply = co_await waiting;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    co_return reply.arguments().constFirst().toStringList();
}

QCoro::Task<bool> Notifier::post(std::string kindCode, std::string title, std::string body) {
    // Nothing of the notifier is used after the first wait.
    const Options options = options_;
    const auto bus = options.bus ? options.bus() : std::nullopt;
    if (!bus) co_return false;
    // The task is a named local: temporaries with destructors inside an
    // awaited expression are not safe with this compiler.
    auto asking = capabilities(*bus, options);
    const auto serverCapabilities = co_await asking;
    if (!serverCapabilities) co_return false;

    const std::string id = identifier(kindCode, options.clock ? options.clock() : secondsSince1970());
    QString summary = text(title);
    QString message = text(body);
    // Titles and bodies carry process names and paths: never markup.
    if (serverCapabilities->contains(QStringLiteral("body-markup"))) {
        summary = escapeMarkup(summary);
        message = escapeMarkup(message);
    }
    QVariantMap hints;
    hints.insert(QString::fromLatin1(identifierHint), text(id));

    QDBusMessage call =
        QDBusMessage::createMethodCall(options.service, options.path, options.service, QStringLiteral("Notify"));
    call << QString::fromLatin1(applicationName) << 0u << QString() << summary << message << QStringList() << hints
         << -1;
    const QDBusPendingCall pending = bus->asyncCall(call, static_cast<int>(options.timeout.count()));
    auto waiting = qCoro(pending).waitForFinished();
    const QDBusMessage reply = co_await waiting;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> Notifier::requestPermission() {
    const Options options = options_;
    const auto bus = options.bus ? options.bus() : std::nullopt;
    if (!bus) co_return false;
    auto asking = capabilities(*bus, options);
    const auto serverCapabilities = co_await asking;
    co_return serverCapabilities.has_value();
}

} // namespace QuorvelVardle
