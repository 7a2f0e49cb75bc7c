/*
 * Implements the main loop, folder watching, open requests and system events on top of Qt's event
 * loop and D-Bus. Registering a callback creates a QObject that belongs to the returned handle;
 * cancelling or destroying the handle ends the registration and leaves the object's deletion to
 * the loop. Callers must therefore keep the handle for as long as they want callbacks. A null
 * handle means that the folder could not be watched or the bus could not be joined. Each accessor
 * function creates its service on first use and then returns the same shared instance.
 */
#include "Platform/Qt/QtDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "Platform/FolderEvents.h"

namespace Platform {

namespace {

// ---------------------------------------------------------------------------
// Main loop.

// Owns a timer; cancelling stops it and lets the loop delete it, so a timer
// may be cancelled from inside its own callback.
class TimerHandle final : public Cancellable {
public:
    explicit TimerHandle(QTimer* timer) : timer_(timer) {}
    ~TimerHandle() override { cancel(); }
    void cancel() override {
        // Makes a second cancel harmless, such as the one from the destructor after an explicit
        // cancel.
        if (!timer_) return;
        timer_->stop();
        timer_->disconnect();
        timer_->deleteLater();
        timer_ = nullptr;
    }

private:
    QPointer<QTimer> timer_;
};

class QtMainLoop final : public MainLoop {
public:
    void post(std::function<void()> job) override {
        // The queued connection makes the job wait for a later turn of the loop, even when post is
        // called on the main thread. It runs in the application object's thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(job), ::Qt::QueuedConnection);
    }

    // The timer has no parent, so the handle alone is responsible for it. After firing it stays,
    // inactive, until the handle is cancelled or destroyed.
    CancelHandle schedule(double delaySeconds, std::function<void()> job) override {
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(::Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(job));
        timer->start(milliseconds(delaySeconds));
        return std::make_unique<TimerHandle>(timer);
    }

    // The tolerance only selects the timer type. With an interval of 60 s the limit is 3 s: a
    // tolerance of 5 s gets the coarse timer, 1 s the precise one.
    CancelHandle repeat(double intervalSeconds, double toleranceSeconds, std::function<void()> tick) override {
        auto* timer = new QTimer();
        // A coarse timer may move by 5 % of its interval; a precise one when
        // less tolerance is allowed.
        timer->setTimerType(toleranceSeconds >= 0.05 * intervalSeconds ? ::Qt::CoarseTimer : ::Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
        timer->start(milliseconds(intervalSeconds));
        return std::make_unique<TimerHandle>(timer);
    }

private:
    static int milliseconds(double seconds) {
        // Written as a negated comparison so that NaN ends up here together with zero and negative
        // values. A result of 0 makes the timer fire as soon as the loop is free.
        if (!(seconds > 0)) return 0;
        // Rounds to the nearest millisecond: 0.0016 s becomes 1.6 + 0.5 = 2.1 and is cut to 2. The
        // product must fit an int, which limits delays to a little under 25 days.
        return static_cast<int>(seconds * 1000 + 0.5);
    }
};

// ---------------------------------------------------------------------------
// Folder watcher.

class WatchHandle final : public Cancellable {
public:
    WatchHandle(std::unique_ptr<FolderEvents> watch, std::function<void()> onChange)
        : watch_(std::move(watch)), onChange_(std::move(onChange)) {
        // The notifier only borrows the descriptor; watch_ owns its source and has to stay alive
        // while the notifier is enabled.
        notifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
            // The drain comes first in the condition because it must happen even when a call is
            // already pending: the notifier keeps firing while unread events remain. A drain that
            // returns false schedules nothing.
            if (!watch_->drain() || pending_) return;
            // One call per burst: the events of this turn of the loop and
            // those read before the call runs count once.
            pending_ = true;
            QTimer::singleShot(0, notifier_, [this] {
                // Cleared before onChange_ runs, so that a change noticed from then on schedules a
                // fresh call and is not lost.
                pending_ = false;
                // Takes in events that came after the call was scheduled. The callback is about to
                // run anyway, so they need no call of their own.
                if (watch_) watch_->drain();
                if (onChange_) onChange_();
            });
        });
    }
    ~WatchHandle() override { cancel(); }
    void cancel() override {
        if (!notifier_) return;
        // The notifier is switched off before watch_ is released below, because it must not go on
        // polling a descriptor whose source is gone.
        notifier_->setEnabled(false);
        notifier_->disconnect();
        // Deleting the notifier also drops its pending single-shot call.
        notifier_->deleteLater();
        notifier_ = nullptr;
        onChange_ = nullptr;
        watch_.reset();
    }

private:
    std::unique_ptr<FolderEvents> watch_;
    std::function<void()> onChange_;
    QPointer<QSocketNotifier> notifier_;
    bool pending_ = false;
};

class QtFolderWatcher final : public FolderWatcher {
public:
    CancelHandle watch(const std::string& folder, std::function<void()> onChange) override {
        auto watch = FolderEvents::open(folder);
        // Passes the failure to open the folder on as a null handle; onChange will then never be
        // called.
        if (!watch) return nullptr;
        return std::make_unique<WatchHandle>(std::move(watch), std::move(onChange));
    }
};

// ---------------------------------------------------------------------------
// Connections to signals of the message buses and the application.

// Ends a connection when cancelled: runs the given undo (which must leave the
// receiver silent at once), then lets the loop delete the receiver.
class ConnectionHandle final : public Cancellable {
public:
    ConnectionHandle(QObject* receiver, std::function<void()> undo) : receiver_(receiver), undo_(std::move(undo)) {}
    ~ConnectionHandle() override { cancel(); }
    void cancel() override {
        // If the receiver was already deleted elsewhere, the QPointer is null and the undo step is
        // skipped along with the rest.
        if (!receiver_) return;
        // Has to come before the deletion is requested, since the undo step still needs the live
        // receiver to detach it from the bus.
        if (undo_) undo_();
        receiver_->disconnect();
        receiver_->deleteLater();
        receiver_ = nullptr;
    }

private:
    QPointer<QObject> receiver_;
    std::function<void()> undo_;
};

} // namespace

std::shared_ptr<MainLoop> qtMainLoop() {
    static auto loop = std::make_shared<QtMainLoop>();
    return loop;
}

std::shared_ptr<FolderWatcher> qtFolderWatcher() {
    static auto watcher = std::make_shared<QtFolderWatcher>();
    return watcher;
}

// ---------------------------------------------------------------------------
// Open requests.

OpenRequestReceiver::OpenRequestReceiver(QString appId, std::function<void()> onOpen)
    : appId_(std::move(appId)), onOpen_(std::move(onOpen)) {}

void OpenRequestReceiver::opened(const QString& appId) {
    // The signal is shared by all app ids, so each receiver sees requests meant for others and
    // drops them. The comparison is exact, including case.
    if (appId == appId_ && onOpen_) onOpen_();
}

// After this, a signal that still reaches the receiver before the loop deletes it does nothing.
void OpenRequestReceiver::silence() { onOpen_ = nullptr; }

namespace {

class SessionOpenRequestBus final : public OpenRequestBus {
public:
    // A signal has no reply, so the caller learns nothing about its fate. Without a bus, or with
    // nobody listening at that moment, the request is simply lost.
    void post(const std::string& appId) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        QDBusMessage message =
            QDBusMessage::createSignal(openRequestPath, openRequestInterface, openRequestMember);
        message << QString::fromStdString(appId);
        bus.send(message);
    }

    CancelHandle observe(const std::string& appId, std::function<void()> onOpen) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return nullptr;
        auto* receiver = new OpenRequestReceiver(QString::fromStdString(appId), std::move(onOpen));
        // The empty service name accepts the signal from any sender, as a request can come from
        // whichever process posts it.
        if (!bus.connect(QString(), openRequestPath, openRequestInterface, openRequestMember, receiver,
                         SLOT(opened(QString)))) {
            // No handle exists yet to own the receiver, so it must be deleted here.
            delete receiver;
            return nullptr;
        }
        return std::make_unique<ConnectionHandle>(receiver, [receiver = QPointer(receiver)] {
            if (!receiver) return;
            receiver->silence();
            // The arguments must be the same as those given to connect, or the subscription would
            // not be found and would stay in place.
            QDBusConnection::sessionBus().disconnect(QString(), openRequestPath, openRequestInterface,
                                                     openRequestMember, receiver, SLOT(opened(QString)));
        });
    }
};

} // namespace

std::shared_ptr<OpenRequestBus> sessionOpenRequestBus() {
    static auto bus = std::make_shared<SessionOpenRequestBus>();
    return bus;
}

// ---------------------------------------------------------------------------
// System events.

WakeReceiver::WakeReceiver(std::function<void()> onWake) : onWake_(std::move(onWake)) {}

void WakeReceiver::prepareForSleep(bool sleeping) {
    // logind sends this signal twice: with true before the machine sleeps and with false after it
    // wakes. Only the second one counts as a wake.
    if (!sleeping && onWake_) onWake_();
}

void WakeReceiver::silence() { onWake_ = nullptr; }

namespace {

class QtSystemEvents final : public SystemEvents {
public:
    CancelHandle observeWillTerminate(std::function<void()> handler) override {
        // A plain QObject serves as the context of the connection: Qt drops the connection when
        // this object is deleted, which is how the handle can end it.
        auto* receiver = new QObject();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, receiver, std::move(handler));
        return std::make_unique<ConnectionHandle>(receiver, nullptr);
    }

    CancelHandle observeDidWake(std::function<void()> handler) override {
        // logind is on the system bus, unlike the open requests, which use the session bus. Where
        // that bus cannot be reached, the caller gets null and no wake is reported.
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return nullptr;
        auto* receiver = new WakeReceiver(std::move(handler));
        if (!bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "PrepareForSleep", receiver, SLOT(prepareForSleep(bool)))) {
            delete receiver;
            return nullptr;
        }
        return std::make_unique<ConnectionHandle>(receiver, [receiver = QPointer(receiver)] {
            if (!receiver) return;
            // Silenced first, so that the handler is out of reach even before the bus subscription
            // has been removed.
            receiver->silence();
            QDBusConnection::systemBus().disconnect("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "PrepareForSleep", receiver,
                                                    SLOT(prepareForSleep(bool)));
        });
    }
};

} // namespace

std::shared_ptr<SystemEvents> qtSystemEvents() {
    static auto events = std::make_shared<QtSystemEvents>();
    return events;
}

} // namespace Platform
