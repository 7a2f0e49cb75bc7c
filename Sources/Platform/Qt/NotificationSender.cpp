/*
 * Talks to a notification server over D-Bus with coroutines, so callers hand in a callback and get
 * control back while the bus works. Both public requests go through answer, which waits for the
 * inner task and passes its bool on. Each first asks the server for its capabilities; a delivery
 * uses that list to decide on escaping before it sends Notify, while the availability check only
 * needs to know that a list came back. The coroutines work on their own copy of the options, so
 * the sender may be destroyed while a call is in flight.
 */
#include "Platform/Qt/NotificationSender.h"

#include <cstdlib>
#include <utility>

#include <sys/stat.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

#include "Common/Text.h"

namespace Platform {
namespace {

QString text(const std::string& bytes) { return QString::fromStdString(Common::decodeUTF8(bytes)); }

// stat follows symbolic links, so a link to a socket counts too. A missing or unreachable path
// makes stat fail and gives false.
bool isSocket(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Runs the task to its end and hands its answer to done.
QCoro::Task<> answer(QCoro::Task<bool> task, std::function<void(bool)> done) {
    // Both parameters are held by value in the coroutine's frame, so they outlive the call even
    // though the callers drop the returned task.
    const bool value = co_await task;
    if (done) done(value);
}

} // namespace

std::shared_ptr<NotificationCentre> NotificationCentre::make() { return std::make_shared<NotificationSender>(); }

NotificationSender::NotificationSender() : NotificationSender(Options{}) {}

NotificationSender::NotificationSender(Options options) : options_(std::move(options)) {}

NotificationSender::~NotificationSender() = default;

// The environment is checked before Qt is asked for the bus, because asking without an address
// could launch a new bus. An empty address counts as unset. With XDG_RUNTIME_DIR set to
// /run/user/1000, the socket tested is /run/user/1000/bus; a relative directory is ignored.
std::optional<QDBusConnection> NotificationSender::sessionBus() {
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

QString NotificationSender::escapeMarkup(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    // Each input character is looked at once, so the ampersand of an entity just written is never
    // escaped a second time.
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

QCoro::Task<std::optional<QStringList>> NotificationSender::capabilities(QDBusConnection bus, Options options) {
    QDBusMessage call = QDBusMessage::createMethodCall(options.service, options.path, options.service,
                                                       QStringLiteral("GetCapabilities"));
    const QDBusPendingCall pending = bus.asyncCall(call, static_cast<int>(options.timeout.count()));
    auto waiting = qCoro(pending).waitForFinished();
    const QDBusMessage reply = co_await waiting;
    // A time-out arrives as an error message and ends here as well. An empty capability list is
    // different: it is still an answer.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    co_return reply.arguments().constFirst().toStringList();
}

void NotificationSender::send(Notification notification, std::function<void(bool)> done) {
    // The task starts running at once. With no bus it finishes without suspending, so done can run
    // before send returns.
    answer(deliver(std::move(notification)), std::move(done));
}

void NotificationSender::serverAnswers(std::function<void(bool)> done) { answer(askServer(), std::move(done)); }

QCoro::Task<bool> NotificationSender::deliver(Notification notification) {
    // Nothing of the sender is used after the first wait.
    const Options options = options_;
    const auto bus = options.bus ? options.bus() : std::nullopt;
    if (!bus) co_return false;
    // The task is a named local: temporaries with destructors inside an
    // awaited expression are not safe with this compiler.
    auto asking = capabilities(*bus, options);
    const auto serverCapabilities = co_await asking;
    if (!serverCapabilities) co_return false;

    QString summary = text(notification.title);
    QString message = text(notification.body);
    // Titles and bodies carry process names and paths: never markup.
    if (serverCapabilities->contains(QStringLiteral("body-markup"))) {
        summary = escapeMarkup(summary);
        message = escapeMarkup(message);
    }
    QVariantMap hints;
    hints.insert(QString::fromLatin1(identifierHint), text(notification.identifier));

    QDBusMessage call =
        QDBusMessage::createMethodCall(options.service, options.path, options.service, QStringLiteral("Notify"));
    // The argument order and types must match the Notify signature, hence the unsigned 0u. That
    // zero asks for a new notification instead of replacing one, and -1 leaves the display time to
    // the server.
    call << text(notification.application) << 0u << QString() << summary << message << QStringList() << hints << -1;
    const QDBusPendingCall pending = bus->asyncCall(call, static_cast<int>(options.timeout.count()));
    auto waiting = qCoro(pending).waitForFinished();
    const QDBusMessage reply = co_await waiting;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

// Uses the capabilities query as a probe, so nothing appears on the screen.
QCoro::Task<bool> NotificationSender::askServer() {
    const Options options = options_;
    const auto bus = options.bus ? options.bus() : std::nullopt;
    if (!bus) co_return false;
    auto asking = capabilities(*bus, options);
    const auto serverCapabilities = co_await asking;
    co_return serverCapabilities.has_value();
}

} // namespace Platform
