#include "Platform/Qt/AccessibleEvents.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <algorithm>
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
};

State& state() {
    static State instance;
    return instance;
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
        }
        return true;
    case QAccessible::Focus: {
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
