#pragma once
// The live desktop services on the toolkit's event loop: the main loop, the
// folder watcher (on the system's folder events), the open-request bus (a
// signal on the session message bus) and the system events (the application's quit, which the quit
// signals reach through the program's QuitSignals; logind's wake on the system message bus).
// Create and use them on the main thread after the application object exists.

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "Platform/FolderWatcher.h"
#include "Platform/MainLoop.h"
#include "Platform/OpenRequestBus.h"
#include "Platform/SystemEvents.h"

namespace Platform {

std::shared_ptr<MainLoop> qtMainLoop();
std::shared_ptr<FolderWatcher> qtFolderWatcher();

// Requests travel as the signal "open" of the interface "com.quorvel.suite"
// at the path "/com/quorvel/suite", carrying the app id as its one string.
inline constexpr const char* openRequestPath = "/com/quorvel/suite";
inline constexpr const char* openRequestInterface = "com.quorvel.suite";
inline constexpr const char* openRequestMember = "open";
std::shared_ptr<OpenRequestBus> sessionOpenRequestBus();

std::shared_ptr<SystemEvents> qtSystemEvents();

// Receivers of message-bus signals (public only for the toolkit's meta objects).
class OpenRequestReceiver final : public QObject {
    Q_OBJECT
public:
    OpenRequestReceiver(QString appId, std::function<void()> onOpen);
    void silence();
public slots:
    void opened(const QString& appId);

private:
    QString appId_;
    std::function<void()> onOpen_;
};

class WakeReceiver final : public QObject {
    Q_OBJECT
public:
    explicit WakeReceiver(std::function<void()> onWake);
    void silence();
public slots:
    void prepareForSleep(bool sleeping);

private:
    std::function<void()> onWake_;
};

} // namespace Platform
