#include "Platform/Qt/WindowFocus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Platform/Qt/X11Window.h"

namespace Platform::WindowFocus {

namespace {

// A release and a press of one key this close together (in the server's
// milliseconds) are one auto-repeat, marked or not: the X server stamps both
// with the same time, and no hand lifts and presses a key again within it.
constexpr quint64 repeatPairMilliseconds = 2;
// A key seen held whose next press comes later than this after its last
// event was released where this program did not see it (the longest repeat
// delay desktops offer is 2 s).
constexpr quint64 lostReleaseMilliseconds = 2500;

// The keys whose repeats move or type; every other key acts once per press.
bool repeatable(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key.text();
    return !text.isEmpty() && text != QLatin1String(" ") && text.at(0).isPrint();
}

// A key by what the keyboard sent: its scan code where the platform gives
// one, else its key code.
std::uint64_t keyOf(const QKeyEvent& key) {
    return key.nativeScanCode() != 0 ? key.nativeScanCode()
                                     : (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(key.key());
}

// Whether `window` is one of the program's own (a shown QWindow with that id).
bool isOwnWindow(std::uint32_t id) {
    if (id == 0) return false;
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(), [id](QWindow* window) {
        return window->handle() != nullptr && window->winId() == id;
    });
}

// Marks the window to be mapped with or without activation: Qt's X11
// backend then sets _NET_WM_USER_TIME 0 for a window shown without it. A
// window made later takes the attribute over; one made already is told
// through its native window's property.
void showWithActivation(QWidget& window, bool activate) {
    window.setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    if (QWindow* handle = window.windowHandle()) handle->setProperty("_q_showWithoutActivating", !activate);
}

// A window that waited without the focus, the user gone to it: with the
// modality it was made with (a modal window is shown again: the toolkit
// takes modality only as a window is shown) and the focus.
void takeKeyboard(QWidget& window, Qt::WindowModality modality) {
    if (!window.isVisible()) return;
    if (window.windowModality() != modality) {
        window.hide();
        window.setWindowModality(modality);
        showWithActivation(window, true);
        window.show();
    } else {
        showWithActivation(window, true);
    }
    window.raise();
    window.activateWindow();
}

class Gate final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit Gate(QObject* parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &Gate::focusMoved);
        activeAtom_ = X11Window::watchActiveWindow();
        if (activeAtom_ != 0) qApp->installNativeEventFilter(this);
    }
    ~Gate() override {
        if (activeAtom_ != 0 && qApp != nullptr) qApp->removeNativeEventFilter(this);
    }

    // The window the user asked for last, while the request stands.
    QPointer<QWidget> asked;
    // The popups that close when the program is left.
    std::vector<QPointer<QWidget>> popups;
    // A window shown without activation that waits for the user, and the
    // modality it has once he goes to it.
    struct Waiting {
        QPointer<QWidget> window;
        Qt::WindowModality modality;
        // The user has been to the window itself (it had the keyboard).
        bool visited = false;
        // The window it belongs to (urgent with it), if any.
        QPointer<QWidget> below = {};
        bool urgent = false;
    };
    std::vector<Waiting> waiting;

    // The urgency hint of a waiting window and of the window it belongs to.
    void markUrgent(Waiting& each, bool urgent) {
        if (each.urgent == urgent) return;
        each.urgent = urgent;
        for (QWidget* window : {each.window.data(), each.below.data()}) {
            if (window == nullptr || window->windowHandle() == nullptr) continue;
            // Another window still waiting over it keeps it urgent.
            const bool kept = !urgent && std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& other) {
                return &other != &each && other.urgent && (other.window == window || other.below == window);
            });
            if (!kept) X11Window::setUrgency(*window->windowHandle(), urgent);
        }
    }

    // Ends a window's wait: it is no longer urgent.
    void stopWaiting(QWidget* window) {
        for (Waiting& each : waiting) {
            if (each.window.data() == window) markUrgent(each, false);
        }
        std::erase_if(waiting, [window](const Waiting& each) { return each.window.data() == window; });
    }

    void updateAttention() {
        // A window the user went to, or that went, waits no more.
        for (Waiting& each : waiting) {
            const QWidget* window = each.window.data();
            if (window == nullptr || !window->isVisible() || each.visited || window->isActiveWindow()) {
                markUrgent(each, false);
            }
        }
        std::erase_if(waiting, [](const Waiting& each) {
            const QWidget* window = each.window.data();
            return window == nullptr || !window->isVisible();
        });
        const bool wanted = std::any_of(waiting.begin(), waiting.end(), [](const Waiting& each) {
            return !each.visited && !each.window->isActiveWindow();
        });
        if (wanted != attention_) {
            attention_ = wanted;
            emit Attention::shared().changed(wanted);
        }
    }
    bool attention() const { return attention_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (auto* window = qobject_cast<QWindow*>(watched)) {
                return !pass(static_cast<QKeyEvent&>(*event), window);
            }
            break;
        case QEvent::ShortcutOverride: {
            // Taken here, no shortcut fires on a press the gate holds back.
            auto& key = static_cast<QKeyEvent&>(*event);
            if (!pressPasses(key, QGuiApplication::focusWindow())) {
                key.accept();
                return true;
            }
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::Hide:
            if (!waiting.empty()) QTimer::singleShot(0, this, [this] { updateAttention(); });
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->atom != activeAtom_) return false;
        // Read once the event has been handled, on the main thread.
        QTimer::singleShot(0, this, [this] { activeWindowChanged(); });
        return false;
    }

private:
    struct Hold {
        bool down = false;
        // The window the hold began in; none once the active window changed.
        QPointer<QWindow> window;
        bool released = false;
        quint64 releasedAt = 0;
        // The server time of the key's last press or release seen.
        quint64 lastAt = 0;
    };

    bool isRepeat(const Hold* hold, const QKeyEvent& key) const {
        if (key.isAutoRepeat()) return true;
        if (hold == nullptr) return false;
        // Held: a press follows within the keyboard's repeat delay. Later, the
        // release went to another program: the press is a new one.
        if (hold->down) {
            return key.timestamp() >= hold->lastAt && key.timestamp() - hold->lastAt <= lostReleaseMilliseconds;
        }
        // A key event without the server's time (the accessibility bridge
        // sends its own copies) cannot be paired by it.
        return key.timestamp() != 0 && hold->released && key.timestamp() >= hold->releasedAt &&
               key.timestamp() - hold->releasedAt <= repeatPairMilliseconds;
    }

    const Hold* holdOf(const QKeyEvent& key) const {
        const auto found = holds_.find(keyOf(key));
        return found == holds_.end() ? nullptr : &found->second;
    }

    bool pressPasses(const QKeyEvent& key, QWindow* window) const {
        const Hold* hold = holdOf(key);
        if (!isRepeat(hold, key)) return true;
        return window != nullptr && hold != nullptr && hold->window == window && repeatable(key);
    }

    bool pass(const QKeyEvent& key, QWindow* window) {
        const bool passes = key.type() == QEvent::KeyPress ? pressPasses(key, window) : releasePasses(key, window);
        Hold& hold = holds_[keyOf(key)];
        if (key.type() == QEvent::KeyPress) {
            if (!isRepeat(&hold, key)) {
                hold.window = window;
                hold.released = false;
            }
            hold.down = true;
        } else if (!key.isAutoRepeat()) {
            hold.down = false;
            hold.released = true;
            hold.releasedAt = key.timestamp();
        }
        hold.lastAt = key.timestamp();
        return passes;
    }

    bool releasePasses(const QKeyEvent& key, QWindow* window) const {
        const Hold* hold = holdOf(key);
        if (hold == nullptr || window == nullptr || hold->window != window) return false;
        // A marked repeat's release goes where its press would.
        if (key.isAutoRepeat()) return repeatable(key);
        return hold->down;
    }

    void focusMoved(QWindow* now) {
        // A key held now began for another window: it acts on nothing until
        // released.
        for (auto& entry : holds_) entry.second.window = nullptr;
        if (const QWidget* window = asked.data(); now != nullptr && window != nullptr && window->windowHandle() == now) {
            asked = nullptr;
        }
        if (now != nullptr) {
            // The user went to a waiting window: it has the keyboard. He went
            // to the window it belongs to: the waiting window takes the
            // keyboard from it, with its modality.
            for (Waiting& each : waiting) {
                QWidget* window = each.window.data();
                if (window == nullptr || !window->isVisible()) continue;
                if (window->windowHandle() == now) each.visited = true;
            }
            for (const Waiting& each : std::vector<Waiting>(waiting)) {
                QWidget* window = each.window.data();
                if (window == nullptr || !window->isVisible()) continue;
                QWidget* below = window->parentWidget() != nullptr ? window->parentWidget()->window() : nullptr;
                if (below == nullptr || below->windowHandle() != now) continue;
                stopWaiting(window);
                QTimer::singleShot(0, window, [window, modality = each.modality] { takeKeyboard(*window, modality); });
            }
        }
        if (now == nullptr && !popups.empty()) {
            // After the toolkit's own focus moves between our windows.
            QTimer::singleShot(0, this, [this] {
                if (QGuiApplication::focusWindow() == nullptr && !programHoldsActiveWindow()) closePopups();
            });
        }
        updateAttention();
    }

    void activeWindowChanged() {
        const std::optional<std::uint32_t> active = X11Window::activeWindow();
        if (!active || *active == 0 || isOwnWindow(*active) || X11Window::isDock(*active)) return;
        // Another program's window became the active one.
        asked = nullptr;
        closePopups();
    }

    void closePopups() {
        std::erase_if(popups, [](const QPointer<QWidget>& popup) { return popup.isNull(); });
        for (const QPointer<QWidget>& popup : popups) {
            if (QWidget* shown = popup.data(); shown != nullptr && shown->isVisible()) shown->hide();
        }
    }

    std::unordered_map<std::uint64_t, Hold> holds_;
    std::uint32_t activeAtom_ = 0;
    bool attention_ = false;
};

Gate* gate() {
    static QPointer<Gate> shared;
    if (shared.isNull() && qApp != nullptr) shared = new Gate(qApp);
    return shared.data();
}

} // namespace

void install() { gate(); }

Attention& Attention::shared() {
    static Attention attention;
    return attention;
}

bool programHoldsActiveWindow() {
    if (const std::optional<std::uint32_t> active = X11Window::activeWindow(); active && *active != 0) {
        return isOwnWindow(*active);
    }
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool attentionWanted() {
    Gate* shared = gate();
    return shared != nullptr && shared->attention();
}

void showAsked(QWidget& window) {
    Gate* shared = gate();
    if (shared != nullptr) shared->asked = &window;
    showWithActivation(window, true);
    window.show();
    window.raise();
    window.activateWindow();
}

void showUnasked(QWidget& window) {
    Gate* shared = gate();
    QWidget* below = window.parentWidget() != nullptr ? window.parentWidget()->window() : nullptr;
    const QWidget* asked = shared != nullptr ? shared->asked.data() : nullptr;
    const bool askedFor = asked != nullptr && (asked == &window || asked == below);
    const bool activate = askedFor || programHoldsActiveWindow() || shared == nullptr;
    // A modal window is activated by the toolkit as it is mapped, whatever
    // it is told: until the user goes to it, it is not modal.
    const Qt::WindowModality modality = window.windowModality();
    if (!activate && !window.isVisible()) window.setWindowModality(Qt::NonModal);
    showWithActivation(window, activate);
    window.show();
    if (activate) return;
    // The user's eye, not the keyboard: the window's urgency (and its
    // owner's, which the task bar shows), the tray's attention state.
    QApplication::alert(&window);
    if (below != nullptr) QApplication::alert(below);
    shared->waiting.push_back({&window, modality, false, below});
    // The toolkit's alert sets only _NET_WM_STATE_DEMANDS_ATTENTION; task
    // bars and window managers that read ICCCM's urgency hint see it too.
    shared->markUrgent(shared->waiting.back(), true);
    shared->updateAttention();
}

void takeBack(QWidget& window) {
    if (!programHoldsActiveWindow()) return;
    // Once the window that went has finished going.
    QTimer::singleShot(0, &window, [keep = QPointer<QWidget>(&window)] {
        QWidget* below = keep.data();
        if (below == nullptr || !below->isVisible() || QApplication::activeWindow() == below) return;
        // Unless another sheet came up over it meanwhile.
        if (QApplication::activeModalWidget() != nullptr) return;
        below->activateWindow();
    });
}

void closeWhenLeft(QWidget& popup) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    if (std::none_of(shared->popups.begin(), shared->popups.end(),
                     [&popup](const QPointer<QWidget>& each) { return each.data() == &popup; })) {
        shared->popups.emplace_back(&popup);
    }
}

} // namespace Platform::WindowFocus
