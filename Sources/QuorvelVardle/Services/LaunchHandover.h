#pragma once
// Hands a second plain launch over to the running instance: the running one
// listens on a per-user local socket in the user's runtime folder; a later
// launch connects, asks it to reopen, and ends once the answer came.

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace QuorvelVardle {

class LaunchHandover : public QObject {
    Q_OBJECT
public:
    // The socket path: "<runtime folder>/quorvel-vardle.handover"; the
    // runtime folder is $XDG_RUNTIME_DIR (Qt's per-user 0700 folder).
    static QString socketPath();

    // Asks a running instance to reopen; true when it answered within
    // `timeoutMs`. False when none listens.
    static bool handOver(const QString& path = socketPath(), int timeoutMs = 3000);

    explicit LaunchHandover(QObject* parent = nullptr);
    ~LaunchHandover() override;

    // Listens for later launches, replacing a socket file no instance
    // answers on; `reopen` runs on the main thread per request. False when
    // the socket cannot be made.
    bool listen(std::function<void()> reopen, const QString& path = socketPath());

private:
    QLocalServer* server_ = nullptr;
    std::function<void()> reopen_;
};

} // namespace QuorvelVardle
