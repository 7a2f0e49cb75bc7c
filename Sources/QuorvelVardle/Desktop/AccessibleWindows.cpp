#include "QuorvelVardle/Desktop/AccessibleWindows.h"

#include "Platform/Qt/AccessibleEvents.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace QuorvelVardle::AccessibleWindows {

namespace {

std::vector<QPointer<QWidget>>& exposed() {
    static std::vector<QPointer<QWidget>> popups;
    return popups;
}

// The windows that are frames: the exposed popups and the application's windows.
std::vector<QPointer<QWidget>>& frames() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

bool holds(std::vector<QPointer<QWidget>>& widgets, const QObject* object) {
    std::erase_if(widgets, [](const QPointer<QWidget>& widget) { return widget.isNull(); });
    return std::any_of(widgets.begin(), widgets.end(),
                       [object](const QPointer<QWidget>& widget) { return widget.data() == object; });
}

bool isExposed(const QObject* object) { return holds(exposed(), object); }

// A tray item's popup, whoever made it (the suite's shared item too).
bool isTrayPopup(const QObject* object) {
    return object->isWidgetType() && object->objectName() == QLatin1String("QuorvelTrayPopup") &&
           static_cast<const QWidget*>(object)->isWindow();
}

// Makes `window` a frame for assistive technology: an interface made for it
// before is made again.
void makeFrame(QWidget* window) {
    if (holds(frames(), window)) return;
    frames().emplace_back(window);
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(window);
        made != nullptr && made->role() != QAccessible::Window) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

// The application's children: the toolkit's (its top-level windows but
// popups) and the exposed popups that show.
class ApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? static_cast<int>(windows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->type() == Qt::Popup || window->type() == Qt::Desktop) continue;
            if (QAccessibleInterface* root = window->accessibleRoot(); root && root->object()) {
                list.append(root->object());
            }
        }
        std::erase_if(exposed(), [](const QPointer<QWidget>& popup) { return popup.isNull(); });
        for (const QPointer<QWidget>& popup : exposed()) {
            QWidget* widget = popup.data();
            if (widget != nullptr && widget->isVisible() && !list.contains(widget)) list.append(widget);
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (isTrayPopup(widget) && widget->isVisible() && !list.contains(widget)) list.append(widget);
        }
        return list;
    }
};

// A frame: active as assistive technology sees it (a popover that shows is
// the only active window).
class FrameAccessible final : public QAccessibleWidget {
public:
    explicit FrameAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.active = Platform::AccessibleEvents::windowActive(*widget());
        return state;
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (object == nullptr) return nullptr;
    if (object == qApp && className == QLatin1String(qApp->metaObject()->className())) {
        return new ApplicationAccessible;
    }
    // A frame named by its title (its most derived class asks first).
    if (object->isWidgetType() && className == QLatin1String(object->metaObject()->className()) &&
        (holds(frames(), object) || isTrayPopup(object))) {
        return new FrameAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

} // namespace

void install() {
    // What the program tells assistive technology goes through one handler.
    Platform::AccessibleEvents::install();
    // Ahead of the toolkit's own factories.
    QAccessible::removeFactory(factory);
    QAccessible::installFactory(factory);
}

void exposePopup(QWidget* popup) {
    if (popup == nullptr || isExposed(popup)) return;
    exposed().emplace_back(popup);
    makeFrame(popup);
}

void exposeWindow(QWidget* window) {
    if (window != nullptr) makeFrame(window);
}

} // namespace QuorvelVardle::AccessibleWindows
