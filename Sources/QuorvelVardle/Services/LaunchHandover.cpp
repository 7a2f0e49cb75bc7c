/*
 * Carries a one-line exchange over a local socket between a later launch and the running instance.
 * handOver is the blocking client side: it sends the request and waits for a whole line back.
 * listen is the server side, driven by Qt signals, so it needs an event loop; it gathers each
 * connection's bytes, answers a matching request, then calls the stored callback.
 */
#include "QuorvelVardle/Services/LaunchHandover.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace QuorvelVardle {

namespace {
const QByteArray request = QByteArrayLiteral("reopen\n");
const QByteArray answer = QByteArrayLiteral("ok\n");
} // namespace

QString LaunchHandover::socketPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("quorvel-vardle.handover"));
}

bool LaunchHandover::handOver(const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray received;
    // The answer may come in pieces, so reading goes on to a newline; each wait gets the full
    // timeoutMs anew.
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

bool LaunchHandover::listen(std::function<void()> reopen, const QString& path) {
    reopen_ = std::move(reopen);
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
    // A leftover socket file would make listen fail; the probe comes first so an answering
    // instance keeps its file.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray data = socket->readAll();
                // A request can arrive split: "reo" is kept here until "pen\n" completes it.
                socket->setProperty("received", socket->property("received").toByteArray() + data);
                const QByteArray received = socket->property("received").toByteArray();
                if (received == request) {
                    socket->write(answer);
                    // Sends the answer before the callback runs, so the waiting launch is not held
                    // up by it.
                    socket->flush();
                    if (reopen_) reopen_();
                } else if (received.size() >= request.size() || received.contains('\n')) {
                    // Reached at 7 bytes or a newline without a match; "reopen" alone, 6 bytes,
                    // still waits.
                    socket->abort();
                }
            });
        }
    });
    return true;
}

} // namespace QuorvelVardle
