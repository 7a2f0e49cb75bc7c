#include "Platform/Qt/WindowFocus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Qt/KeyGate.h"
#include "Platform/Qt/X11Window.h"

namespace Platform::WindowFocus {

namespace {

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

// The modal window (a sheet) that blocks `window`, if one does: the active
// modal widget, application-modal, or window-modal over `window`. A window of
// the modal one's own (its menu) is not blocked.
QWidget* blocker(const QWindow* window) {
    QWidget* modal = QApplication::activeModalWidget();
    if (window == nullptr || modal == nullptr || !modal->isVisible() || modal->windowHandle() == nullptr) {
        return nullptr;
    }
    for (const QWindow* each = window; each != nullptr; each = each->transientParent()) {
        if (each == modal->windowHandle()) return nullptr;
    }
    if (modal->windowModality() == Qt::ApplicationModal) return modal;
    if (modal->windowModality() != Qt::WindowModal) return nullptr;
    const QWidget* below = modal->parentWidget() != nullptr ? modal->parentWidget()->window() : nullptr;
    if (below != nullptr && below->windowHandle() == window) return modal;
    for (const QWindow* each = modal->windowHandle()->transientParent(); each != nullptr; each = each->transientParent()) {
        if (each == window) return modal;
    }
    return nullptr;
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
        // The latest time of the user's input (or of a property change after
        // it) the server told: a window brought forward for a click on
        // another is brought with it, which every window manager honours.
        if (const std::optional<std::uint32_t> time = X11Window::userTime(type, message)) userTime_ = *time;
        const std::optional<X11Window::PropertyChange> change = X11Window::propertyChange(type, message);
        if (!change) return false;
        userTime_ = change->time;
        if (change->atom != activeAtom_) return false;
        // Read once the event has been handled, on the main thread.
        QTimer::singleShot(0, this, [this] { activeWindowChanged(); });
        return false;
    }

private:
    // A window a sheet blocks became the active one (the window manager
    // made it so for a click on it: the second click of a double click on a
    // button that opened the sheet): the sheet comes forward with the
    // keyboard, as a modal dialog does. The click itself reaches nothing.
    void forwardBlocked(QWindow* now) {
        QWidget* modal = blocker(now);
        if (modal == nullptr || forwarding_) return;
        forwarding_ = true;
        // Once the event that told it has been handled (the click's time
        // read).
        QTimer::singleShot(0, this, [this, keep = QPointer<QWidget>(modal)] {
            forwarding_ = false;
            QWidget* sheet = keep.data();
            if (sheet == nullptr || !sheet->isVisible() || sheet != QApplication::activeModalWidget()) return;
            sheet->raise();
            if (userTime_ == 0 || sheet->windowHandle() == nullptr ||
                !X11Window::requestActivation(*sheet->windowHandle(), userTime_)) {
                sheet->activateWindow();
            }
        });
    }

    void focusMoved(QWindow* now) {
        forwardBlocked(now);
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
        if (active && *active != 0 && isOwnWindow(*active)) {
            // (The toolkit may keep its focus on the sheet meanwhile.)
            const auto windows = QGuiApplication::allWindows();
            const auto found = std::find_if(windows.begin(), windows.end(), [&](QWindow* window) {
                return window->handle() != nullptr && window->winId() == *active;
            });
            if (found != windows.end()) forwardBlocked(*found);
            return;
        }
        if (!active || *active == 0 || X11Window::isDock(*active)) return;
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

    std::uint32_t activeAtom_ = 0;
    bool attention_ = false;
    std::uint32_t userTime_ = 0;
    bool forwarding_ = false;
};

Gate* gate() {
    static QPointer<Gate> shared;
    if (shared.isNull() && qApp != nullptr) {
        KeyGate::install();
        shared = new Gate(qApp);
    }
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
