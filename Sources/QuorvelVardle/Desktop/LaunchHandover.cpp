/*
 * Carries one window request from a starting process to a running one, as a line of text over a
 * local socket, answered by another line. The sending side turns its arguments into a Request,
 * encodes it and blocks until the answer is there or a wait fails. The receiving side gathers
 * bytes per connection, decodes a full line, answers, and then runs the callback given to
 * listen(). encode() and decode() are each other's reverse and must change together.
 */
#include "QuorvelVardle/Desktop/LaunchHandover.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace QuorvelVardle {

namespace {

// One line per request: "reopen" for a plain launch, "open TEXT" for
// "--open TEXT"; the answer is "ok".
const QByteArray reopenLine = QByteArrayLiteral("reopen");
const QByteArray openPrefix = QByteArrayLiteral("open ");
const QByteArray answer = QByteArrayLiteral("ok\n");
constexpr qsizetype maxLine = 1024;

// An empty text becomes "open " plus the line break, which decode() turns back into an empty
// string, so it stays distinct from the plain "reopen". The text itself must hold no line break;
// requestFor() refuses one.
QByteArray encode(const LaunchHandover::Request& request) {
    if (!request.open) return reopenLine + '\n';
    return openPrefix + QByteArray::fromStdString(*request.open) + '\n';
}

// The request of one line (without its line break), or nothing for a line
// that is none.
std::optional<LaunchHandover::Request> decode(const QByteArray& line) {
    if (line == reopenLine) return LaunchHandover::Request{};
    if (line.startsWith(openPrefix)) return LaunchHandover::Request{line.mid(openPrefix.size()).toStdString()};
    return std::nullopt;
}

} // namespace

std::optional<LaunchHandover::Request> LaunchHandover::requestFor(const QStringList& arguments) {
    const QStringList options = arguments.mid(1);
    if (options.isEmpty()) return Request{};
    if (options.first() != QLatin1String("--open") || options.size() > 2) return std::nullopt;
    if (options.size() == 1) return Request{std::string()};
    const std::string text = options.at(1).toStdString();
    // The length counts UTF-8 bytes, not characters.
    if (text.size() > maxOpenLength || text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return Request{text};
}

QString LaunchHandover::socketPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("quorvel-vardle.handover"));
}

bool LaunchHandover::handOver(const Request& request, const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The answer may come in pieces, such as "o" and then "k\n", so reading goes on up to a line
    // break; more than 64 bytes cannot be the answer.
    QByteArray received;
    while (!received.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
        received += socket.readAll();
        if (received.size() > 64) return false;
    }
    return received == answer;
}

LaunchHandover::LaunchHandover(QObject* parent) : QObject(parent) {}

LaunchHandover::~LaunchHandover() {
    if (server_ != nullptr) server_->close();
}

bool LaunchHandover::listen(std::function<void(const Request&)> onRequest, const QString& path) {
    onRequest_ = std::move(onRequest);
    // Goes before the probe below, which on a second call would otherwise reach this object's own
    // earlier server.
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Never take the place of an instance that answers; a socket file left
    // by one that ended is replaced.
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) return false;
    }
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // An unfinished line is kept as a property of its own socket, so that simultaneous
                // connections never mix their bytes.
                QByteArray received = socket->property("received").toByteArray() + socket->readAll();
                const qsizetype end = received.indexOf('\n');
                if (end < 0) {
                    if (received.size() > maxLine) socket->abort();
                    else socket->setProperty("received", received);
                    return;
                }
                // For "reopen\n" the break is at 6 and the size is 7, which passes; one byte more
                // ends the connection.
                const auto request = decode(received.left(end));
                // One request per connection; anything after it, or a line
                // that is none, ends the connection unanswered.
                if (!request || end + 1 != received.size()) {
                    socket->abort();
                    return;
                }
                socket->setProperty("received", QByteArray());
                // Answered and flushed before the callback runs, so that the waiting launch is not
                // held up by whatever the callback does.
                socket->write(answer);
                socket->flush();
                if (onRequest_) onRequest_(*request);
            });
        }
    });
    return true;
}

} // namespace QuorvelVardle
