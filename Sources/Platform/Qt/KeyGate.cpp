#include "Platform/Qt/KeyGate.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Qt/X11Window.h"

namespace Platform::KeyGate {

namespace {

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

// The keys that act once per press and settle: Return, Enter, Select,
// Escape, and Space but where it types.
bool acts(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Select:
        return true;
    case Qt::Key_Space:
        return !inTextField();
    default:
        return false;
    }
}

// The keys that act and confirm: all but Escape, which only ever cancels.
bool confirms(const QKeyEvent& key) { return acts(key) && key.key() != Qt::Key_Escape; }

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

// A moment a window changed under the keys: in key time where known (the X
// server's stamp, or the last key's time carried on by the clock), and on
// the program's own clock.
struct Moment {
    std::optional<quint64> keyTime;
    qint64 clock = 0;
};

// How long after `from` a key was pressed: in key time where both have it,
// else on the program's clock by the key's arrival. Negative for a key
// pressed before it (one that waited in the queue).
qint64 since(const Moment& from, const QKeyEvent& key, qint64 arrival) {
    if (key.timestamp() != 0 && from.keyTime) return qint64(key.timestamp()) - qint64(*from.keyTime);
    return arrival - from.clock;
}

class Gate;

// Judges the key events a window of ours receives, after every filter of
// the application: the gate sees the events the window is given (the
// accessibility bridge, an application filter, may hold the toolkit's own
// back and give its copies later).
class WindowKeys final : public QObject {
public:
    explicit WindowKeys(Gate& gate) : QObject(nullptr), gate_(gate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Gate& gate_;
};

class Gate final : public QObject, public QAbstractNativeEventFilter {
public:
    explicit Gate(QObject* parent) : QObject(parent), windowKeys_(*this) {
        clock_.start();
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &Gate::focusMoved);
        for (QWindow* window : QGuiApplication::allWindows()) window->installEventFilter(&windowKeys_);
        shownAtom_ = X11Window::timeStampAtom("_QUORVEL_KEYS_SHOWN");
        uncoveredAtom_ = X11Window::timeStampAtom("_QUORVEL_KEYS_UNCOVERED");
        if (shownAtom_ != 0) qApp->installNativeEventFilter(this);
    }
    ~Gate() override {
        if (shownAtom_ != 0 && qApp != nullptr) qApp->removeNativeEventFilter(this);
    }

    // Whether a key event given to `window` reaches it; records it.
    bool pass(const QKeyEvent& key, QWindow* window) {
        const qint64 arrival = clock_.elapsed();
        const bool passes = decide(key, window, arrival);
        record(key, window, passes, arrival);
        return passes;
    }

    struct Sheet {
        QPointer<QDialog> dialog;
        QPointer<QAbstractButton> defaultButton;
    };
    std::vector<Sheet> sheets;
    // The windows whose hiding makes the window below settle.
    std::vector<QPointer<QWidget>> covering;
    std::vector<QPointer<QWidget>> popovers;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
            if (auto* window = qobject_cast<QWindow*>(watched)) {
                if (event->type() == QEvent::Show) window->installEventFilter(&windowKeys_);
                // A window shown or hidden begins anew: no key acted in it.
                if (Window* known = find(window)) known->acted.reset();
            } else if (watched->isWidgetType()) {
                shownOrHidden(static_cast<QWidget&>(*watched), event->type() == QEvent::Show);
            }
            break;
        case QEvent::FocusIn:
            if (auto* window = qobject_cast<QWindow*>(watched)) window->installEventFilter(&windowKeys_);
            break;
        case QEvent::ShortcutOverride: {
            // Taken here, no shortcut fires on a press the gate holds back.
            auto& key = static_cast<QKeyEvent&>(*event);
            // The press itself may have been judged already (a key event
            // sent to the window asks for shortcuts only as it reaches the
            // widget): that decision holds.
            const bool judged = last_.key == keyOf(key) && last_.type == QEvent::KeyPress && last_.at == key.timestamp();
            if (!(judged ? last_.passed : decide(key, QGuiApplication::focusWindow(), clock_.elapsed()))) {
                key.accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (watched->isWidgetType()) {
                auto& key = static_cast<QKeyEvent&>(*event);
                if (isReturn(key)) {
                    auto* widget = static_cast<QWidget*>(watched);
                    if (Sheet* sheet = sheetOf(widget)) return sheetReturn(*sheet, key);
                    if (popoverReturn(widget, key)) return true;
                }
            }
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
        if (change->atom != shownAtom_ && change->atom != uncoveredAtom_) return false;
        // The server's time of a moment stamped below: the moment in key time.
        for (Window& each : windows_) {
            QWindow* window = each.window.data();
            if (window == nullptr || window->handle() == nullptr || window->winId() != change->window) continue;
            std::optional<Moment>& moment = change->atom == shownAtom_ ? each.shown : each.uncovered;
            if (moment) moment->keyTime = change->time;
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
    struct Last {
        std::uint64_t key = 0;
        QEvent::Type type = QEvent::None;
        quint64 at = 0;
        bool passed = false;
    };
    // What the settle rules know of a window.
    struct Window {
        QPointer<QWindow> window;
        // A sheet: when it was shown.
        std::optional<Moment> shown;
        // When a sheet or panel over it closed.
        std::optional<Moment> uncovered;
        // When the last key that acted in it (Escape aside) was pressed.
        std::optional<Moment> acted;
    };

    // The one decision for a key event given to `window` (and, for a press,
    // for the shortcut that would fire on it); it records nothing.
    bool decide(const QKeyEvent& key, QWindow* window, qint64 arrival) const {
        // (A shortcut override stands for the press it comes before.)
        const bool press = key.type() != QEvent::KeyRelease;
        const auto found = holds_.find(keyOf(key));
        const Hold* hold = found == holds_.end() ? nullptr : &found->second;
        if (!press) return hold != nullptr && releasePasses(*hold, key, window);
        if (hold != nullptr && isRepeat(*hold, key)) {
            return window != nullptr && hold->window == window && repeatable(key);
        }
        // A fresh press: it acts in its window, unless it settles there.
        return !settling(key, find(window), arrival);
    }

    void record(const QKeyEvent& key, QWindow* window, bool passes, qint64 arrival) {
        Hold& hold = holds_[keyOf(key)];
        if (key.type() == QEvent::KeyPress) {
            if (!isRepeat(hold, key)) {
                hold.window = passes ? window : nullptr;
                hold.released = false;
                // A key that acted: the next one in its window settles.
                if (passes && window != nullptr && confirms(key)) {
                    windowOf(*window).acted = Moment{key.timestamp() != 0 ? std::optional<quint64>(key.timestamp())
                                                                          : std::nullopt,
                                                     arrival};
                }
            }
            hold.down = true;
        } else if (!key.isAutoRepeat()) {
            hold.down = false;
            hold.released = true;
            hold.releasedAt = key.timestamp();
        }
        last_ = {keyOf(key), key.type(), key.timestamp(), passes};
        if (key.timestamp() != 0) {
            lastKeyAt_ = key.timestamp();
            lastKeyClock_ = arrival;
        }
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

    // Whether a fresh press in this window waits for it to settle.
    bool settling(const QKeyEvent& key, const Window* window, qint64 arrival) const {
        if (window == nullptr || !acts(key)) return false;
        const qint64 interval = settleMilliseconds();
        const auto within = [&](const std::optional<Moment>& from) {
            return from && since(*from, key, arrival) < interval;
        };
        if (confirms(key) && (within(window->shown) || within(window->acted))) return true;
        return within(window->uncovered);
    }

    bool releasePasses(const Hold& hold, const QKeyEvent& key, QWindow* window) const {
        if (window == nullptr || hold.window != window) return false;
        // A marked repeat's release goes where its press would.
        if (key.isAutoRepeat()) return repeatable(key);
        // A copy without a time: its press reached this window.
        return hold.down || key.timestamp() == 0;
    }

    // The moment now: in key time, the last key's carried on by the clock
    // while it is recent (the X server stamps it exactly, see stamp()).
    Moment now() const {
        const qint64 clock = clock_.elapsed();
        Moment moment{std::nullopt, clock};
        if (lastKeyAt_ != 0 && clock - lastKeyClock_ <= settleMilliseconds()) {
            moment.keyTime = lastKeyAt_ + quint64(clock - lastKeyClock_);
        }
        return moment;
    }

    Window* find(const QWindow* window) {
        for (Window& each : windows_) {
            if (window != nullptr && each.window.data() == window) return &each;
        }
        return nullptr;
    }
    const Window* find(const QWindow* window) const { return const_cast<Gate*>(this)->find(window); }

    Window& windowOf(QWindow& window) {
        if (Window* known = find(&window)) return *known;
        std::erase_if(windows_, [](const Window& each) { return each.window.isNull(); });
        windows_.push_back({&window, std::nullopt, std::nullopt, std::nullopt});
        return windows_.back();
    }

    // A sheet shown settles; a sheet or panel hidden makes the window below
    // it settle.
    void shownOrHidden(QWidget& widget, bool shown) {
        if (!widget.isWindow() || widget.windowHandle() == nullptr) return;
        if (shown) {
            if (sheetOf(&widget) == nullptr) return;
            QWindow& window = *widget.windowHandle();
            windowOf(window).shown = now();
            X11Window::stampTime(window, shownAtom_);
            return;
        }
        const bool covers = std::any_of(covering.begin(), covering.end(),
                                        [&](const QPointer<QWidget>& each) { return each.data() == &widget; });
        QWidget* below = widget.parentWidget() != nullptr ? widget.parentWidget()->window() : nullptr;
        if (!covers || below == nullptr || below->windowHandle() == nullptr) return;
        QWindow& window = *below->windowHandle();
        windowOf(window).uncovered = now();
        X11Window::stampTime(window, uncoveredAtom_);
    }

    Sheet* sheetOf(const QWidget* widget) {
        std::erase_if(sheets, [](const Sheet& each) { return each.dialog.isNull(); });
        const QWidget* window = widget->window();
        for (Sheet& sheet : sheets) {
            if (sheet.dialog.data() == window) return &sheet;
        }
        return nullptr;
    }

    // Return and Enter in a sheet: its default button, on a fresh press made
    // in it once it settled, never the focused button.
    bool sheetReturn(Sheet& sheet, QKeyEvent& key) {
        key.accept();
        QDialog* dialog = sheet.dialog.data();
        if (key.type() != QEvent::KeyPress || key.isAutoRepeat() || !dialog->isActiveWindow()) return true;
        // Judged here too for a key given straight to a widget (test tools).
        const Window* window = find(dialog->windowHandle());
        const qint64 arrival = clock_.elapsed();
        if (window != nullptr && window->shown && since(*window->shown, key, arrival) < settleMilliseconds()) {
            return true;
        }
        QAbstractButton* button = sheet.defaultButton.data();
        if (dialog->isVisible() && button != nullptr && button->isEnabled() && button->isVisible()) button->click();
        return true;
    }

    // Return and Enter on a popover's button: pressed, as Space presses it.
    bool popoverReturn(QWidget* widget, QKeyEvent& key) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button == nullptr || !button->isEnabled()) return false;
        std::erase_if(popovers, [](const QPointer<QWidget>& each) { return each.isNull(); });
        const bool inPopover = std::any_of(popovers.begin(), popovers.end(), [button](const QPointer<QWidget>& each) {
            return each->isAncestorOf(button);
        });
        if (!inPopover) return false;
        key.accept();
        if (key.type() == QEvent::KeyPress && !key.isAutoRepeat()) button->click();
        return true;
    }

    void focusMoved(QWindow* now) {
        // A key held now began for another window: it acts on nothing until
        // released.
        for (auto& entry : holds_) entry.second.window = nullptr;
        if (now != nullptr) now->installEventFilter(&windowKeys_);
    }

    WindowKeys windowKeys_;
    std::unordered_map<std::uint64_t, Hold> holds_;
    std::vector<Window> windows_;
    Last last_;
    QElapsedTimer clock_;
    // The last key event with a time: that time, and the clock at its arrival.
    quint64 lastKeyAt_ = 0;
    qint64 lastKeyClock_ = 0;
    std::uint32_t shownAtom_ = 0;
    std::uint32_t uncoveredAtom_ = 0;
};

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            return !gate_.pass(static_cast<QKeyEvent&>(*event), window);
        }
    }
    return QObject::eventFilter(watched, event);
}

Gate* gate() {
    static QPointer<Gate> shared;
    if (shared.isNull() && qApp != nullptr) shared = new Gate(qApp);
    return shared.data();
}

} // namespace

int settleMilliseconds() {
    const QStyleHints* hints = qGuiApp != nullptr ? QGuiApplication::styleHints() : nullptr;
    const int interval = hints != nullptr ? hints->mouseDoubleClickInterval() : 0;
    return interval > 0 ? interval : 400;
}

void install() { gate(); }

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

void sheet(QDialog& dialog, QAbstractButton* defaultButton) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    shared->sheets.push_back({&dialog, defaultButton});
    settleAfter(dialog);
}

void popover(QWidget& content) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    shared->popovers.emplace_back(&content);
}

void settleAfter(QWidget& window) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    std::erase_if(shared->covering, [](const QPointer<QWidget>& each) { return each.isNull(); });
    shared->covering.emplace_back(&window);
}

namespace {
// A held hot key whose next press comes later than this after its last was
// taken for lost (the grab brings every release back; this is the longest
// repeat delay desktops offer).
constexpr std::uint32_t lostReleaseMilliseconds = 2500;
} // namespace

bool HoldPairing::press(std::uint32_t time) {
    const bool begins = !down_ ? !(released_ && time == releasedAt_) : std::uint32_t(time - lastAt_) > lostReleaseMilliseconds;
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
