#include "Platform/Qt/AccessibleEvents.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace Platform::AccessibleEvents {

namespace {

struct State {
    bool installed = false;
    // The handler that was there when this one was installed.
    QAccessible::UpdateHandler next = nullptr;
    QAccessible::UpdateHandler listener = nullptr;
    QAccessible::Id last = 0;
    struct Whole {
        QWidget* widget;
        Quiet::Parts parts;
    };
    std::vector<Whole> quiet;
    // The popovers, and those of them that show.
    std::vector<QPointer<QWidget>> popovers;
    std::vector<QPointer<QWidget>> shown;
    // The popovers that have shown at least once.
    std::vector<QPointer<QWidget>> seen;
    // The windows told deactivated while a popover shows.
    std::vector<QPointer<QWidget>> deactivated;
    // What the parts of hidden popovers did not tell: (part, event type).
    std::vector<std::pair<QPointer<QObject>, QAccessible::Event>> held;
    QObject* watcher = nullptr;
};

State& state() {
    static State instance;
    return instance;
}

bool holds(const std::vector<QPointer<QWidget>>& widgets, const QObject* object) {
    return object != nullptr && std::any_of(widgets.begin(), widgets.end(), [object](const QPointer<QWidget>& each) {
               return each.data() == object;
           });
}

bool isPopover(const QWidget* window) { return holds(state().popovers, window); }

bool popoverShows() {
    auto& shown = state().shown;
    std::erase_if(shown, [](const QPointer<QWidget>& each) { return each.isNull(); });
    return !shown.empty();
}

void pass(QAccessibleEvent* event);

// Tells of a top-level window's active state as windowActive() gives it now.
void tellActive(QWidget* window) {
    QAccessible::State changed;
    changed.active = true;
    QAccessibleStateChangeEvent event(window, changed);
    pass(&event);
}

// A popover shows: the window that was active is told it is not.
void popoverShown(QWidget* popover) {
    State& s = state();
    if (!holds(s.shown, popover)) s.shown.emplace_back(popover);
    std::erase_if(s.seen, [](const QPointer<QWidget>& each) { return each.isNull(); });
    if (!holds(s.seen, popover)) s.seen.emplace_back(popover);
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && !isPopover(active) && active->isVisible() && !holds(s.deactivated, active)) {
        s.deactivated.emplace_back(active);
        tellActive(active);
    }
    // What its parts did not tell while it was hidden, once each.
    auto held = std::exchange(s.held, {});
    for (auto& [part, type] : held) {
        QObject* object = part.data();
        if (object == nullptr) continue;
        const QWidget* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
        if (widget == nullptr || widget->window() != popover) {
            s.held.emplace_back(part, type);
            continue;
        }
        QAccessibleEvent event(object, type);
        pass(&event);
    }
}

// No popover holds the keyboard any more: the windows told deactivated are
// told active again, where they are.
void popoversGone() {
    State& s = state();
    s.shown.clear();
    for (const QPointer<QWidget>& each : std::exchange(s.deactivated, {})) {
        if (QWidget* window = each.data(); window != nullptr && window->isVisible()) tellActive(window);
    }
}

// Where the keyboard is now, outside the popups: the focus widget's
// interface, or, for a speaker with the keyboard on one of its parts, that
// part's.
QAccessibleInterface* keyboardPlace() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !focus->isVisible() || focus->window()->windowType() == Qt::Popup) return nullptr;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(focus);
    if (face == nullptr) return nullptr;
    const auto* speaker = dynamic_cast<const Speaker*>(focus);
    if (speaker != nullptr && speaker->speaksForItsFocus()) {
        if (QAccessibleInterface* part = face->focusChild(); part != nullptr && part != face) return part;
    }
    return face;
}

// The popups closed with no focus event to tell where the keyboard went:
// the toolkit gives a window its keyboard back without one when a refresh
// moved it there meanwhile (the focus widget changed beneath the popup), and
// such moves were not told. Told now, after the window's return: a reader
// hears the place at once, and the popover's control is told it lost it.
void tellKeyboardPlace() {
    QAccessibleInterface* place = keyboardPlace();
    if (place == nullptr) return;
    state().last = QAccessible::uniqueId(place);
    QAccessibleEvent event(place, QAccessible::Focus);
    pass(&event);
}

class PopoverWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && isPopover(static_cast<QWidget*>(watched))) {
            popoverShown(static_cast<QWidget*>(watched));
        } else if (event->type() == QEvent::Hide && holds(state().shown, watched)) {
            // (The toolkit's focus event as the keyboard came back, where it
            // sent one, has done this already.)
            std::erase_if(state().shown, [watched](const QPointer<QWidget>& each) { return each.data() == watched; });
            if (state().shown.empty()) {
                popoversGone();
                if (QApplication::activePopupWidget() == nullptr) tellKeyboardPlace();
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The widget's popover, where it is a part of a hidden one.
bool inHiddenPopover(const QWidget* widget) {
    const QWidget* window = widget->window();
    return isPopover(window) && !window->isVisible();
}

// The widget is a part of a popover that has never shown: no reader has
// seen it, and nothing of it is held for later.
// (A picker's list is a window of its own inside its popover's.)
bool inUnseenPopover(const QWidget* widget) {
    const QWidget* window = widget->window();
    while (!isPopover(window) && window->parentWidget() != nullptr) window = window->parentWidget()->window();
    return isPopover(window) && !window->isVisible() && !holds(state().seen, window);
}

// Holds a name or description of a hidden popover's part until it shows.
void hold(QObject* part, QAccessible::Event type) {
    auto& held = state().held;
    std::erase_if(held, [](const auto& each) { return each.first.isNull(); });
    const bool already = std::any_of(held.begin(), held.end(), [part, type](const auto& each) {
        return each.first.data() == part && each.second == type;
    });
    if (!already) held.emplace_back(part, type);
}

QWidget* widgetOf(QObject* object) {
    return object != nullptr && object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
}

// Whether widget is a part of a whole in a Quiet scope (of one made now, for
// names).
bool partOfQuietWhole(const QWidget* widget, bool names) {
    const auto& quiet = state().quiet;
    return std::any_of(quiet.begin(), quiet.end(), [widget, names](const State::Whole& whole) {
        return (!names || whole.parts == Quiet::Parts::madeNow) && whole.widget != widget &&
               whole.widget->isAncestorOf(widget);
    });
}

bool insideSpeaker(const QWidget* widget) {
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (dynamic_cast<const Speaker*>(ancestor) != nullptr) return true;
    }
    return false;
}

// Whether the event is passed on (see the header's rules).
bool tells(QAccessibleEvent* event) {
    QWidget* widget = widgetOf(event->object());
    if (widget != nullptr && inUnseenPopover(widget)) return false;
    switch (event->type()) {
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
        return widget == nullptr || !partOfQuietWhole(widget, false);
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
        if (widget == nullptr) return true;
        if (partOfQuietWhole(widget, true)) return false;
        if (!widget->isVisible()) {
            const QWidget* window = widget->window();
            if (insideSpeaker(widget)) return false;
            if (!window->isVisible() && !window->testAttribute(Qt::WA_WState_Created)) return false;
            if (inHiddenPopover(widget)) {
                hold(widget, event->type());
                return false;
            }
        }
        return true;
    case QAccessible::StateChanged:
        // A menu or a list that drops from the window holds the keyboard:
        // the toolkit tells the window's active state as the keyboard goes
        // to the popup, though the window stays the active one. A reader
        // takes that for the window coming back and leaves the popup's line
        // for it.
        if (widget != nullptr && widget->isWindow() && widget->windowType() != Qt::Popup &&
            static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().active &&
            QApplication::activePopupWidget() != nullptr && !popoverShows() && widget->isActiveWindow()) {
            return false;
        }
        return true;
    case QAccessible::Focus: {
        if (widget != nullptr && popoverShows() && widget->window()->windowType() != Qt::Popup) {
            // Outside the popups while a popover shows: a move of the
            // keyboard beneath it, not the user's; or the popups closed and
            // the keyboard is back (the popover's hiding comes after it):
            // its window is active again first.
            if (QApplication::activePopupWidget() != nullptr) return false;
            popoversGone();
        }
        const auto* speaker = dynamic_cast<const Speaker*>(widget);
        if (speaker != nullptr && event->child() < 0 && speaker->speaksForItsFocus()) return false;
        QAccessibleInterface* focused = event->accessibleInterface();
        const QAccessible::Id id = focused != nullptr ? QAccessible::uniqueId(focused) : 0;
        const bool again = id != 0 && id == state().last;
        state().last = id;
        return !(again && speaker != nullptr);
    }
    default:
        return true;
    }
}

void pass(QAccessibleEvent* event) {
    State& s = state();
    if (s.listener != nullptr) {
        s.listener(event);
        return;
    }
    if (s.next != nullptr) {
        s.next(event);
        return;
    }
    // With no handler installed, the toolkit hands the event to its bridge;
    // then whatever was installed is put back.
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

void handle(QAccessibleEvent* event) {
    if (tells(event)) pass(event);
}

} // namespace

void install() {
    State& s = state();
    if (s.installed) return;
    s.installed = true;
    s.next = QAccessible::installUpdateHandler(&handle);
    // In another window, the focus is news again.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [] { state().last = 0; });
}

bool installed() { return state().installed; }

void addPopover(QWidget& popup) {
    State& s = state();
    std::erase_if(s.popovers, [](const QPointer<QWidget>& each) { return each.isNull(); });
    if (holds(s.popovers, &popup)) return;
    s.popovers.emplace_back(&popup);
    if (s.watcher == nullptr) s.watcher = new PopoverWatch(qApp);
    popup.installEventFilter(s.watcher);
}

bool windowActive(const QWidget& window) {
    if (isPopover(&window)) return window.isVisible();
    return window.isActiveWindow() && !popoverShows();
}

QAccessible::UpdateHandler hear(QAccessible::UpdateHandler listener) {
    QAccessible::UpdateHandler before = state().listener;
    state().listener = listener;
    return before;
}

QAccessible::Id lastFocus() { return state().last; }

Quiet::Quiet(QWidget* whole, Parts parts) : whole_(whole), parts_(parts) {
    if (whole_ != nullptr) state().quiet.push_back({whole_, parts_});
}

Quiet::~Quiet() {
    if (whole_ == nullptr) return;
    auto& quiet = state().quiet;
    const auto found = std::find_if(quiet.rbegin(), quiet.rend(), [this](const State::Whole& whole) {
        return whole.widget == whole_ && whole.parts == parts_;
    });
    if (found != quiet.rend()) quiet.erase(std::next(found).base());
}

} // namespace Platform::AccessibleEvents
