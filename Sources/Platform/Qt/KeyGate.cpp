#include "Platform/Qt/KeyGate.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Qt/X11Window.h"

namespace Platform::KeyGate {

namespace {

// An event's time that belongs to another clock (a test tool's own count)
// lies further before its arrival than any queue holds an event.
constexpr qint64 longestQueueMilliseconds = 30'000;
// The longest the accessibility bridge is taken to hold a key back for a
// screen reader; a copy that comes later is judged by its arrival.
constexpr qint64 longestBridgeHoldMilliseconds = 3'000;

bool withChord(const QKeyEvent& key) {
    return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

bool isReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && !withChord(key);
}

// Whether the keyboard is in a field that takes text.
bool inTextField() {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && focus->isEnabled() && focus->testAttribute(Qt::WA_InputMethodEnabled);
}

// The keys that press a button: Return, Enter, Select, and Space but where
// it types.
bool presses(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    case Qt::Key_Space:
        return !inTextField();
    default:
        return false;
    }
}

// The keys whose repeats move or type; every other key acts once per press.
bool repeatable(const QKeyEvent& key) {
    if (isMoveKey(key.key())) return true;
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    if (withChord(key)) return false;
    const QString text = key.text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    // Space presses a button once, and types where text is typed.
    return text != QLatin1String(" ") || inTextField();
}

// A key by what the keyboard sent: its scan code where the platform gives
// one, else its key code.
std::uint64_t keyOf(const QKeyEvent& key) {
    return key.nativeScanCode() != 0 ? key.nativeScanCode()
                                     : (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(key.key());
}

// A moment input is judged from: in the X server's time where known, and on
// the program's own clock.
struct Moment {
    std::optional<std::uint32_t> time;
    qint64 clock = 0;
};

// How long after `from` an event made at `time` (0: not told) and arriving at
// `arrival` on the program's clock was made. By the event's own time where
// both have one, never later than its arrival says (a moment that waited in
// the queue itself), and by the clock for a time of another clock. Negative
// for an event made before it.
qint64 since(const Moment& from, quint64 time, qint64 arrival) {
    const qint64 byClock = arrival - from.clock;
    if (time == 0 || !from.time) return byClock;
    const qint64 byTime = elapsed(*from.time, static_cast<std::uint32_t>(time));
    if (byTime < byClock - longestQueueMilliseconds) return byClock;
    return std::min(byTime, byClock);
}

class Gate;

// Judges the key events (and, in a confirmation, the mouse presses) a window
// of ours receives, after every filter of the application: the gate sees the
// events the window is given (the accessibility bridge, an application
// filter, may hold the toolkit's own back and give its copies later).
class WindowInput final : public QObject {
public:
    explicit WindowInput(Gate& gate) : QObject(nullptr), gate_(gate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Gate& gate_;
};

class Gate final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit Gate(QObject* parent) : QObject(parent), windowInput_(*this) {
        clock_.start();
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &Gate::focusMoved);
        for (QWindow* window : QGuiApplication::allWindows()) window->installEventFilter(&windowInput_);
        shownAtom_ = X11Window::timeStampAtom("_QUORVEL_KEYS_SHOWN");
        // (Key presses come only from an X server; without one it sees none.)
        qApp->installNativeEventFilter(this);
    }
    ~Gate() override {
        if (qApp != nullptr) qApp->removeNativeEventFilter(this);
    }

    // Whether a key event given to `window` reaches it; records it.
    bool pass(const QKeyEvent& key, QWindow* window) {
        const qint64 arrival = clock_.elapsed();
        std::optional<std::uint64_t> received;
        const quint64 time = madeAt(key, received);
        if (key.type() == QEvent::KeyPress) given_ = Given{&key, keyOf(key), key.timestamp(), received};
        const bool passes = decide(key, window, arrival, time);
        record(key, window, passes, arrival, time);
        return passes;
    }

    // Whether a mouse button event given to `window` reaches it.
    bool passMouse(const QMouseEvent& mouse, QWindow* window) {
        Confirmation* confirmation = find(window);
        if (confirmation == nullptr) return true;
        // The release of a press held back: nothing either.
        if (mouse.type() == QEvent::MouseButtonRelease) return !std::exchange(confirmation->clickHeld, false);
        const qint64 arrival = clock_.elapsed();
        const bool passes = !guarding(*confirmation, mouse.timestamp(), arrival);
        confirmation->clickHeld = !passes;
        confirmation->lastInput = momentOf(mouse.timestamp(), arrival);
        return passes;
    }

    // A confirmation: whether it is shown and since when it is on the
    // screen, and when input that presses a button last came to it.
    struct Confirmation {
        QPointer<QDialog> dialog;
        bool showing = false;
        std::optional<Moment> onScreen;
        std::optional<Moment> lastInput;
        bool clickHeld = false;
    };
    std::vector<Confirmation> confirmations;

    // How many key presses the server has sent the program.
    std::uint64_t pressesReceived = 0;

    std::optional<std::uint64_t> pressReceived(const QKeyEvent& press) const {
        if (given_.event != &press || given_.key != keyOf(press) || given_.time != press.timestamp())
            return std::nullopt;
        return given_.received;
    }

    void keyboardMoved(QWidget& to) { moved_ = Moved{&to, pressesReceived}; }
    void keyboardCarried(const QWidget& from, QWidget& to) {
        if (moved_ && moved_->to == &from) moved_->to = &to;
    }

private:
    // A press that presses a button, on the widget the program moved the
    // keyboard to, made before it moved it: it was meant for what the
    // keyboard was on. It acts on nothing, and where the keyboard is now is
    // told again (a reader said only the key).
    bool meantForAnother(QWidget& widget, QKeyEvent& key) {
        if (!moved_ || moved_->to != &widget || !presses(key) || key.isAutoRepeat()) return false;
        const std::optional<std::uint64_t> received = pressReceived(key);
        if (!received || *received > moved_->mark) return false;
        key.accept();
        if (widget.hasFocus()) {
            QAccessibleEvent focus(&widget, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
        return true;
    }

public:
    // The server's time a confirmation came on the screen, once known.
    std::optional<std::uint32_t> onScreenAt(const QDialog& dialog) {
        for (const Confirmation& each : confirmations) {
            if (each.dialog == &dialog && each.onScreen) return each.onScreen->time;
        }
        return std::nullopt;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            if (auto* window = qobject_cast<QWindow*>(watched)) {
                window->installEventFilter(&windowInput_);
            } else if (watched->isWidgetType()) {
                shown(static_cast<QWidget&>(*watched));
            }
            break;
        case QEvent::Hide:
            if (watched->isWidgetType()) hidden(static_cast<QWidget&>(*watched));
            break;
        case QEvent::Expose:
            if (auto* window = qobject_cast<QWindow*>(watched)) exposed(*window);
            break;
        case QEvent::FocusIn:
            if (auto* window = qobject_cast<QWindow*>(watched)) window->installEventFilter(&windowInput_);
            break;
        case QEvent::ShortcutOverride: {
            // Taken here, no shortcut fires on a press the gate holds back.
            auto& key = static_cast<QKeyEvent&>(*event);
            // The press itself may have been judged already (a key event
            // sent to the window asks for shortcuts only as it reaches the
            // widget): that decision holds.
            const bool judged = last_.key == keyOf(key) && last_.type == QEvent::KeyPress && last_.at == key.timestamp();
            if (!(judged ? last_.passed
                         : decide(key, QGuiApplication::focusWindow(), clock_.elapsed(), key.timestamp()))) {
                key.accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
            if (watched->isWidgetType() &&
                meantForAnother(static_cast<QWidget&>(*watched), static_cast<QKeyEvent&>(*event))) {
                return true;
            }
            if (watched->isWidgetType() && isReturn(static_cast<QKeyEvent&>(*event))) {
                return pressFocusedButton(static_cast<QWidget&>(*watched), static_cast<QKeyEvent&>(*event));
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (const std::optional<X11Window::KeyPress> press = X11Window::keyPress(type, message)) {
            if (presses_.size() == keptPresses) presses_.erase(presses_.begin());
            presses_.push_back({*press, clock_.elapsed(), ++pressesReceived});
            return false;
        }
        if (shownAtom_ == 0) return false;
        // The window manager has mapped a confirmation (with its frame) when
        // the server exposes it: it is on the screen from now, and the time
        // of the property change provoked now is the server's for it. (The
        // toolkit takes its window for exposed as soon as the window itself
        // is mapped, before the window manager shows its frame.)
        if (const std::optional<std::uint32_t> exposed = X11Window::exposure(type, message)) {
            Confirmation* confirmation = findById(*exposed);
            if (confirmation != nullptr && confirmation->showing && !confirmation->onScreen) {
                confirmation->onScreen = Moment{std::nullopt, clock_.elapsed()};
                X11Window::stampTime(*confirmation->dialog->windowHandle(), shownAtom_);
            }
            return false;
        }
        const std::optional<X11Window::PropertyChange> change = X11Window::propertyChange(type, message);
        if (!change || change->atom != shownAtom_) return false;
        if (Confirmation* confirmation = findById(change->window); confirmation != nullptr && confirmation->onScreen) {
            confirmation->onScreen->time = change->time;
        }
        return false;
    }

private:
    struct Hold {
        bool down = false;
        // The window the hold began in; none once the active window changed.
        QPointer<QWindow> window;
        bool released = false;
        quint64 releasedAt = 0;
    };
    // The key presses the server sent lately, oldest first, until an event
    // given to a window stands for them (see madeAt).
    struct Pressed {
        X11Window::KeyPress press;
        qint64 arrival = 0;
        // Its place among the presses the server sent (see pressesReceived).
        std::uint64_t serial = 0;
    };
    static constexpr std::size_t keptPresses = 64;
    std::vector<Pressed> presses_;
    // The key press last given to a window, and the place of the server's
    // press it stands for, where known.
    struct Given {
        const QKeyEvent* event = nullptr;
        std::uint64_t key = 0;
        quint64 time = 0;
        std::optional<std::uint64_t> received;
    };
    Given given_;
    // The widget the program last moved the keyboard to by itself, and how
    // many presses the server had sent then.
    struct Moved {
        QPointer<QWidget> to;
        std::uint64_t mark = 0;
    };
    std::optional<Moved> moved_;
    struct Last {
        std::uint64_t key = 0;
        QEvent::Type type = QEvent::None;
        quint64 at = 0;
        bool passed = false;
    };

    // The one decision for a key event given to `window` (and, for a press,
    // for the shortcut that would fire on it); it records nothing.
    bool decide(const QKeyEvent& key, QWindow* window, qint64 arrival, quint64 time) const {
        // (A shortcut override stands for the press it comes before.)
        const bool press = key.type() != QEvent::KeyRelease;
        const auto found = holds_.find(keyOf(key));
        const Hold* hold = found == holds_.end() ? nullptr : &found->second;
        if (!press) return hold != nullptr && releasePasses(*hold, key, window);
        if (hold != nullptr && isRepeat(*hold, key)) {
            return window != nullptr && hold->window == window && repeatable(key);
        }
        // A fresh press acts in its window, but in a confirmation on guard.
        const Confirmation* confirmation = find(window);
        return confirmation == nullptr || !presses(key) || !guarding(*confirmation, time, arrival);
    }

    // The server's time a key press given to a window was made at. The
    // accessibility bridge holds the toolkit's key events back until the
    // screen reader has seen them and then gives copies without that time;
    // it keeps their order, so a copy's press is the oldest one of its key
    // the server sent that no event given to a window stood for yet, and that
    // came no longer ago than the bridge holds a key (a press whose copy never
    // came, its window gone, is not taken for a later one's). A press that
    // says its time stands for itself and for every press before it.
    // `received`: the place of that press among the presses the server sent,
    // where the gate saw it.
    quint64 madeAt(const QKeyEvent& key, std::optional<std::uint64_t>& received) {
        if (key.type() != QEvent::KeyPress) return key.timestamp();
        if (key.timestamp() != 0) {
            const auto time = static_cast<std::uint32_t>(key.timestamp());
            const auto code = static_cast<std::uint32_t>(key.nativeScanCode());
            const auto upTo = std::find_if(presses_.begin(), presses_.end(),
                                           [time](const Pressed& each) { return elapsed(each.press.time, time) < 0; });
            for (auto each = presses_.begin(); each != upTo; ++each) {
                if (each->press.time == time && each->press.code == code) received = each->serial;
            }
            presses_.erase(presses_.begin(), upTo);
            return key.timestamp();
        }
        const qint64 now = clock_.elapsed();
        std::erase_if(presses_, [now](const Pressed& each) { return now - each.arrival > longestBridgeHoldMilliseconds; });
        const auto code = static_cast<std::uint32_t>(key.nativeScanCode());
        const auto found = std::find_if(presses_.begin(), presses_.end(),
                                        [code](const Pressed& each) { return each.press.code == code; });
        if (code == 0 || found == presses_.end()) return 0;
        const std::uint32_t time = found->press.time;
        received = found->serial;
        presses_.erase(presses_.begin(), found + 1);
        return time;
    }

    void record(const QKeyEvent& key, QWindow* window, bool passes, qint64 arrival, quint64 time) {
        Hold& hold = holds_[keyOf(key)];
        if (key.type() == QEvent::KeyPress) {
            if (!isRepeat(hold, key)) {
                hold.window = passes ? window : nullptr;
                hold.released = false;
                if (Confirmation* confirmation = find(window); confirmation != nullptr && presses(key)) {
                    confirmation->lastInput = momentOf(time, arrival);
                }
            }
            hold.down = true;
        } else if (!key.isAutoRepeat()) {
            hold.down = false;
            hold.released = true;
            hold.releasedAt = key.timestamp();
        }
        last_ = {keyOf(key), key.type(), key.timestamp(), passes};
    }

    bool isRepeat(const Hold& hold, const QKeyEvent& key) const {
        if (key.isAutoRepeat()) return true;
        // A key event without the server's time (the accessibility bridge
        // sends its own copies) is paired by nothing else.
        if (key.timestamp() == 0) return false;
        // An unmarked repeat: the key's release right before, at the same time.
        return hold.released && last_.key == keyOf(key) && last_.type == QEvent::KeyRelease &&
               key.timestamp() == hold.releasedAt;
    }

    bool releasePasses(const Hold& hold, const QKeyEvent& key, QWindow* window) const {
        if (window == nullptr || hold.window != window) return false;
        // A marked repeat's release goes where its press would.
        if (key.isAutoRepeat()) return repeatable(key);
        // A copy without a time: its press reached this window.
        return hold.down || key.timestamp() == 0;
    }

    // Whether input that presses a button, made at `time` and arriving now,
    // comes too soon: before the confirmation is on the screen or within the
    // interval after, or after the last such input.
    bool guarding(const Confirmation& confirmation, quint64 time, qint64 arrival) const {
        if (confirmation.showing && !confirmation.onScreen) return true;
        const qint64 interval = guardMilliseconds();
        const auto within = [&](const std::optional<Moment>& from) {
            return from && since(*from, time, arrival) < interval;
        };
        return within(confirmation.onScreen) || within(confirmation.lastInput);
    }

    static Moment momentOf(quint64 time, qint64 arrival) {
        return {time != 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(time)) : std::nullopt, arrival};
    }

    Confirmation* find(const QWindow* window) {
        if (window == nullptr) return nullptr;
        std::erase_if(confirmations, [](const Confirmation& each) { return each.dialog.isNull(); });
        for (Confirmation& each : confirmations) {
            if (each.dialog->windowHandle() == window) return &each;
        }
        return nullptr;
    }
    const Confirmation* find(const QWindow* window) const { return const_cast<Gate*>(this)->find(window); }

    // The confirmation whose native window is `id` (one that has been made).
    Confirmation* findById(std::uint32_t id) {
        for (Confirmation& each : confirmations) {
            const QWindow* window = each.dialog ? each.dialog->windowHandle() : nullptr;
            if (window != nullptr && window->handle() != nullptr && window->winId() == id) return &each;
        }
        return nullptr;
    }

    // A confirmation shown is on guard until it is on the screen and the
    // interval after. Where the X server tells nothing of it (no X11), it is
    // on the screen as the toolkit exposes it.
    void shown(QWidget& widget) {
        if (!widget.isWindow() || widget.windowHandle() == nullptr) return;
        Confirmation* confirmation = find(widget.windowHandle());
        if (confirmation == nullptr) return;
        confirmation->showing = true;
        confirmation->onScreen.reset();
        confirmation->lastInput.reset();
        confirmation->clickHeld = false;
    }

    void hidden(QWidget& widget) {
        if (!widget.isWindow()) return;
        if (Confirmation* confirmation = find(widget.windowHandle()); confirmation != nullptr) {
            confirmation->showing = false;
            confirmation->onScreen.reset();
        }
    }

    // The toolkit exposed a window: without X11, a confirmation is on the
    // screen from now.
    void exposed(QWindow& window) {
        if (shownAtom_ != 0 || !window.isExposed()) return;
        Confirmation* confirmation = find(&window);
        if (confirmation != nullptr && confirmation->showing && !confirmation->onScreen) {
            confirmation->onScreen = Moment{std::nullopt, clock_.elapsed()};
        }
    }

    // Return and Enter on a button: pressed, as Space presses it, on the
    // press (a held key's repeats never reach a widget through the gate).
    bool pressFocusedButton(QWidget& widget, QKeyEvent& key) {
        auto* button = qobject_cast<QAbstractButton*>(&widget);
        // (A button whose child has the focus is not the one the keyboard
        // is on.) Switches and check boxes too, as in GTK.
        if (button == nullptr || !button->hasFocus() || !button->isEnabled()) return false;
        key.accept();
        if (!refusesReturn(*button) && !key.isAutoRepeat()) button->click();
        return true;
    }

    void focusMoved(QWindow* now) {
        // A key held now began for another window: it acts on nothing until
        // released.
        for (auto& entry : holds_) entry.second.window = nullptr;
        if (now != nullptr) now->installEventFilter(&windowInput_);
    }

    WindowInput windowInput_;
    std::unordered_map<std::uint64_t, Hold> holds_;
    Last last_;
    QElapsedTimer clock_;
    std::uint32_t shownAtom_ = 0;
};

bool WindowInput::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QWindow*>(watched);
    if (window == nullptr) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return !gate_.pass(static_cast<QKeyEvent&>(*event), window);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        return !gate_.passMouse(static_cast<QMouseEvent&>(*event), window);
    default:
        return QObject::eventFilter(watched, event);
    }
}

Gate* gate() {
    static QPointer<Gate> shared;
    if (shared.isNull() && qApp != nullptr) shared = new Gate(qApp);
    return shared.data();
}

} // namespace

int guardMilliseconds() {
    const QStyleHints* hints = qGuiApp != nullptr ? QGuiApplication::styleHints() : nullptr;
    const int interval = hints != nullptr ? hints->mouseDoubleClickInterval() : 0;
    return interval > 0 ? interval : 400;
}

void install() { gate(); }

std::uint64_t pressesReceived() {
    const Gate* shared = gate();
    return shared != nullptr ? shared->pressesReceived : 0;
}

std::optional<std::uint64_t> pressReceived(const QKeyEvent& press) {
    const Gate* shared = gate();
    return shared != nullptr ? shared->pressReceived(press) : std::nullopt;
}

void keyboardMoved(QWidget& to) {
    if (Gate* shared = gate()) shared->keyboardMoved(to);
}

void keyboardCarried(const QWidget& from, QWidget& to) {
    if (Gate* shared = gate()) shared->keyboardCarried(from, to);
}

bool isMoveKey(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

std::int64_t elapsed(std::uint32_t from, std::uint32_t to) { return static_cast<std::int32_t>(to - from); }

void confirmation(QDialog& dialog) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    shared->confirmations.push_back({&dialog, false, std::nullopt, std::nullopt, false});
}

std::optional<std::uint32_t> onScreenAt(const QDialog& confirmation) {
    Gate* shared = gate();
    return shared != nullptr ? shared->onScreenAt(confirmation) : std::nullopt;
}

namespace {
constexpr char refusesReturnProperty[] = "_qv_refusesReturn";
} // namespace

void refuseReturn(QAbstractButton& button) { button.setProperty(refusesReturnProperty, true); }

bool refusesReturn(const QAbstractButton& button) { return button.property(refusesReturnProperty).toBool(); }

namespace {
// A held hot key whose next press comes later than this after its last was
// taken for lost (the grab brings every release back; this is the longest
// repeat delay desktops offer).
constexpr std::int64_t lostReleaseMilliseconds = 2500;
} // namespace

bool HoldPairing::press(std::uint32_t time) {
    const bool begins = !down_ ? !(released_ && time == releasedAt_) : elapsed(lastAt_, time) > lostReleaseMilliseconds;
    down_ = true;
    released_ = false;
    lastAt_ = time;
    return begins;
}

void HoldPairing::release(std::uint32_t time) {
    down_ = false;
    released_ = true;
    releasedAt_ = time;
    lastAt_ = time;
}

} // namespace Platform::KeyGate
