#pragma once
// Hands a later launch that only asks for a window over to the running
// instance: the running one listens on a per-user local socket in the user's
// runtime folder; a later launch connects, says which window it wants, and
// ends once the answer came. So one instance runs per user session, with one
// tray icon, refresh loop and history writer.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QLocalServer;

namespace QuorvelVardle {

class LaunchHandover : public QObject {
    Q_OBJECT
public:
    // What a later launch asks the running instance for: its main window
    // (a plain launch), or what "--open" named (a tab, "settings", or any
    // other text, empty included, which the running instance reads as it
    // sees fit).
    struct Request {
        std::optional<std::string> open;
        bool operator==(const Request&) const = default;
    };

    // The longest "--open" text a launch hands over.
    static constexpr std::size_t maxOpenLength = 256;

    // The request of a launch whose arguments (the program's own path first)
    // carry nothing but window requests: none at all, or one "--open" with
    // or without its value. Nothing when the launch must run on its own
    // (snapshots, diagnostics, a scripted quit, another suite folder, any
    // other option, or an "--open" text that is too long or holds a line
    // break).
    static std::optional<Request> requestFor(const QStringList& arguments);

    // The socket path: "<runtime folder>/quorvel-vardle.handover"; the
    // runtime folder is $XDG_RUNTIME_DIR (Qt's per-user 0700 folder).
    static QString socketPath();

    // Hands the request to a running instance; true when it answered within
    // `timeoutMs`. False when none listens.
    static bool handOver(const Request& request = {}, const QString& path = socketPath(), int timeoutMs = 3000);

    explicit LaunchHandover(QObject* parent = nullptr);
    ~LaunchHandover() override;

    // Listens for later launches, replacing a socket file no instance
    // answers on; `onRequest` runs on the main thread per request. False when
    // the socket cannot be made.
    bool listen(std::function<void(const Request&)> onRequest, const QString& path = socketPath());

private:
    QLocalServer* server_ = nullptr;
    std::function<void(const Request&)> onRequest_;
};

} // namespace QuorvelVardle
