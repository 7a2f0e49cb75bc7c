#include "Platform/Qt/KeyGate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform::KeyGate {

namespace {

// A key seen held whose next press comes later than this after its last
// event was released where this program did not see it (the longest repeat
// delay desktops offer is 2 s).
constexpr quint64 lostReleaseMilliseconds = 2500;

bool withChord(const QKeyEvent& key) {
    return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
}

bool isReturn(const QKeyEvent& key) { return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter; }

// The keys that act once per press and settle after a sheet.
bool acts(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

// Whether the keyboard is in a field that takes text.
bool inTextField() {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && focus->isEnabled() && focus->testAttribute(Qt::WA_InputMethodEnabled);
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

class Gate final : public QObject {
public:
    explicit Gate(QObject* parent) : QObject(parent), windowKeys_(*this) {
        clock_.start();
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &Gate::focusMoved);
        for (QWindow* window : QGuiApplication::allWindows()) window->installEventFilter(&windowKeys_);
    }

    // Whether a key event given to `window` reaches it; records it.
    bool pass(const QKeyEvent& key, QWindow* window) {
        Hold& hold = holds_[keyOf(key)];
        const bool press = key.type() == QEvent::KeyPress;
        const bool repeat = press && isRepeat(hold, key);
        bool passes = false;
        if (press) {
            if (repeat) {
                passes = window != nullptr && hold.window == window && repeatable(key);
            } else {
                // A fresh press: it acts in its window, unless it settles.
                passes = !settling(key);
                hold.window = passes ? window : nullptr;
                hold.released = false;
            }
            hold.down = true;
        } else {
            passes = releasePasses(hold, key, window);
            if (!key.isAutoRepeat()) {
                hold.down = false;
                hold.released = true;
                hold.releasedAt = key.timestamp();
            }
        }
        hold.lastAt = key.timestamp();
        last_ = {keyOf(key), key.type(), key.timestamp(), passes};
        if (passes) {
            lastPassedAt_ = key.timestamp();
            lastPassedClock_ = clock_.elapsed();
        }
        return passes;
    }

    struct Sheet {
        QPointer<QDialog> dialog;
        QPointer<QAbstractButton> defaultButton;
        // A Return was pressed while the sheet was active, and not yet released.
        bool returnDown = false;
    };
    std::vector<Sheet> sheets;
    std::vector<QPointer<QWidget>> settling_;

    void settle() {
        // Timed keys from the last one delivered before the close, if it was
        // recent; keys without a time (and every key, when the close came
        // without a key) from now.
        const qint64 now = clock_.elapsed();
        settleUntil_ = lastPassedAt_ != 0 && now - lastPassedClock_ <= qint64(settleMilliseconds)
                           ? lastPassedAt_ + settleMilliseconds
                           : 0;
        settleClockUntil_ = now + qint64(settleMilliseconds);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::FocusIn:
            if (auto* window = qobject_cast<QWindow*>(watched)) window->installEventFilter(&windowKeys_);
            break;
        case QEvent::ShortcutOverride: {
            // Taken here, no shortcut fires on a press the gate holds back.
            auto& key = static_cast<QKeyEvent&>(*event);
            if (!pressWouldPass(key, QGuiApplication::focusWindow())) {
                key.accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (watched->isWidgetType()) {
                auto& key = static_cast<QKeyEvent&>(*event);
                if (isReturn(key) && !withChord(key)) {
                    if (Sheet* sheet = sheetOf(static_cast<QWidget*>(watched))) return sheetReturn(*sheet, key);
                }
            }
            break;
        case QEvent::WindowDeactivate:
            for (Sheet& sheet : sheets) {
                if (sheet.dialog.data() == watched) sheet.returnDown = false;
            }
            break;
        case QEvent::Hide:
            if (watched->isWidgetType() &&
                std::any_of(settling_.begin(), settling_.end(),
                            [watched](const QPointer<QWidget>& each) { return each.data() == watched; })) {
                settle();
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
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
    struct Last {
        std::uint64_t key = 0;
        QEvent::Type type = QEvent::None;
        quint64 at = 0;
        bool passed = false;
    };

    bool isRepeat(const Hold& hold, const QKeyEvent& key) const {
        if (key.isAutoRepeat()) return true;
        // A key event without the server's time (the accessibility bridge
        // sends its own copies) is paired by nothing else.
        if (key.timestamp() == 0) return false;
        // Held: a press follows within the keyboard's repeat delay. Later, the
        // release went to another program: the press is a new one.
        if (hold.down) {
            return key.timestamp() >= hold.lastAt && key.timestamp() - hold.lastAt <= lostReleaseMilliseconds;
        }
        // An unmarked repeat: the key's release right before, at the same time.
        return hold.released && last_.key == keyOf(key) && last_.type == QEvent::KeyRelease &&
               key.timestamp() == hold.releasedAt;
    }

    bool settling(const QKeyEvent& key) const {
        // Space typed into a text field types.
        if (!acts(key) || (key.key() == Qt::Key_Space && inTextField())) return false;
        if (key.timestamp() != 0 && settleUntil_ != 0) return key.timestamp() < settleUntil_;
        return clock_.elapsed() < settleClockUntil_;
    }

    // What the gate will decide (or decided) for this press, for the
    // shortcut that would fire on it.
    bool pressWouldPass(const QKeyEvent& key, QWindow* window) const {
        // The press itself was judged already (a key event sent to the
        // window, which asks for shortcuts only as it reaches the widget).
        if (last_.key == keyOf(key) && last_.type == QEvent::KeyPress && last_.at == key.timestamp()) {
            return last_.passed;
        }
        const auto found = holds_.find(keyOf(key));
        if (found == holds_.end()) return !settling(key);
        const Hold& hold = found->second;
        if (!isRepeat(hold, key)) return !settling(key);
        return window != nullptr && hold.window == window && repeatable(key);
    }

    bool releasePasses(const Hold& hold, const QKeyEvent& key, QWindow* window) const {
        if (window == nullptr || hold.window != window) return false;
        // A marked repeat's release goes where its press would.
        if (key.isAutoRepeat()) return repeatable(key);
        // A copy without a time: its press reached this window.
        return hold.down || key.timestamp() == 0;
    }

    Sheet* sheetOf(const QWidget* widget) {
        std::erase_if(sheets, [](const Sheet& each) { return each.dialog.isNull(); });
        const QWidget* window = widget->window();
        for (Sheet& sheet : sheets) {
            if (sheet.dialog.data() == window) return &sheet;
        }
        return nullptr;
    }

    // Return and Enter in a sheet: its default button, on a keystroke made
    // in it, never the focused button.
    static bool sheetReturn(Sheet& sheet, QKeyEvent& key) {
        key.accept();
        QDialog* dialog = sheet.dialog.data();
        if (key.type() == QEvent::KeyPress) {
            sheet.returnDown = !key.isAutoRepeat() && dialog->isActiveWindow();
            return true;
        }
        if (key.isAutoRepeat()) return true;
        const bool pressedHere = std::exchange(sheet.returnDown, false);
        QAbstractButton* button = sheet.defaultButton.data();
        if (pressedHere && dialog->isActiveWindow() && dialog->isVisible() && button != nullptr &&
            button->isEnabled() && button->isVisible()) {
            button->click();
        }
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
    Last last_;
    QElapsedTimer clock_;
    quint64 lastPassedAt_ = 0;
    qint64 lastPassedClock_ = 0;
    quint64 settleUntil_ = 0;
    qint64 settleClockUntil_ = -1;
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
    shared->sheets.push_back({&dialog, defaultButton, false});
    settleAfter(dialog);
}

void settleAfter(QWidget& window) {
    Gate* shared = gate();
    if (shared == nullptr) return;
    std::erase_if(shared->settling_, [](const QPointer<QWidget>& each) { return each.isNull(); });
    shared->settling_.emplace_back(&window);
}

bool HoldPairing::press(std::uint32_t time) {
    const bool begins = !down_ ? !(released_ && time == releasedAt_)
                               : std::uint32_t(time - lastAt_) > std::uint32_t(lostReleaseMilliseconds);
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
