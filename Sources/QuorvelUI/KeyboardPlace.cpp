/*
 * Remembers a focused widget by an index, a name or a list of strings, and looks up its
 * counterpart after a rebuild. take() pairs with in(), takeNamed() with namedIn(), and trail()
 * with withTrail(); heirOf() works on line names and leaves the choice of neighbour to heir(). No
 * widget pointer is stored, so a place may outlast the widgets it came from. The lookups return a
 * widget and leave setting the focus to the caller.
 */
#include "QuorvelUI/KeyboardPlace.h"

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>

namespace QuorvelUI {

std::optional<std::size_t> KeyboardPlace::heir(std::size_t count, std::size_t at,
                                               const std::function<bool(std::size_t)>& stays) {
    // With four places, at 1, and only 0 and 3 staying, the result is 3; if only 0 stays, the
    // second loop finds it.
    for (std::size_t after = at + 1; after < count; ++after) {
        if (stays(after)) return after;
    }
    // The test comes before the decrement, so the unsigned index covers at - 1 down to 0 without
    // wrapping. The minimum keeps it below count when at lies past the end.
    for (std::size_t before = std::min(at, count); before-- > 0;) {
        if (stays(before)) return before;
    }
    return std::nullopt;
}

std::optional<std::size_t> KeyboardPlace::atPlace(std::size_t at, std::size_t count) {
    // Handled first because count - 1 would wrap around at zero. Otherwise place 5 of 3 becomes 2.
    if (count == 0) return std::nullopt;
    return std::min(at, count - 1);
}

QWidget* KeyboardPlace::heirOf(const QStringList& before, std::size_t at,
                                const std::function<QWidget*(const QString& name)>& now) {
    const auto count = static_cast<std::size_t>(before.size());
    if (at >= count) return nullptr;
    // heir() considers only the neighbours, so the line itself has to be asked first.
    if (QWidget* itself = now(before[static_cast<qsizetype>(at)])) return itself;
    const auto taking = heir(count, at, [&](std::size_t place) {
        return now(before[static_cast<qsizetype>(place)]) != nullptr;
    });
    return taking ? now(before[static_cast<qsizetype>(*taking)]) : nullptr;
}

KeyboardPlace KeyboardPlace::take(const QWidget* focused, const QList<QWidget*>& controls) {
    KeyboardPlace place;
    // indexOf() gives -1 for a widget outside the list, the same value as an empty place, so
    // isValid() is then false.
    if (focused != nullptr) place.control_ = static_cast<int>(controls.indexOf(const_cast<QWidget*>(focused)));
    return place;
}

KeyboardPlace KeyboardPlace::takeNamed(const QWidget* focused, const QWidget* part, bool shownOnly) {
    KeyboardPlace place;
    // isAncestorOf() is false for the widget itself, so focus on the part as a whole gives an
    // empty place.
    if (focused == nullptr || part == nullptr || !part->isAncestorOf(focused) || focused->objectName().isEmpty()) {
        return place;
    }
    place.name_ = focused->objectName();
    place.shownOnly_ = shownOnly;
    place.control_ = static_cast<int>(named(part, place.name_, shownOnly).indexOf(const_cast<QWidget*>(focused)));
    return place;
}

QWidget* KeyboardPlace::in(const QList<QWidget*>& controls) const {
    // Unlike namedIn(), this does not fall back to the last control when the list became shorter.
    return control_ >= 0 && control_ < controls.size() ? controls[control_] : nullptr;
}

QWidget* KeyboardPlace::namedIn(const QWidget* part) const {
    if (name_.isEmpty() || part == nullptr) return nullptr;
    const QList<QWidget*> controls = named(part, name_, shownOnly_);
    // An index of -1, left when the focused control was filtered out as not shown, counts as the
    // first place.
    const std::optional<std::size_t> at =
        atPlace(static_cast<std::size_t>(std::max(control_, 0)), static_cast<std::size_t>(controls.size()));
    return at ? controls[static_cast<qsizetype>(*at)] : nullptr;
}

QList<QWidget*> KeyboardPlace::named(const QWidget* part, const QString& name, bool shownOnly) {
    QList<QWidget*> controls = part->findChildren<QWidget*>(name);
    // Visibility is judged relative to the part, so controls still count while the part itself is
    // not on screen yet.
    if (shownOnly) controls.removeIf([part](QWidget* each) { return !each->isVisibleTo(part); });
    return controls;
}

QStringList KeyboardPlace::trail(const QWidget* widget) {
    QStringList trail{QString::fromLatin1(widget->metaObject()->className()), widget->objectName()};
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) trail << button->text();
    for (const QWidget* ancestor = widget->parentWidget(); ancestor && !ancestor->isWindow();
         ancestor = ancestor->parentWidget()) {
        // Unnamed containers are skipped, so adding or removing one does not change the trail.
        if (!ancestor->accessibleName().isEmpty()) trail << ancestor->accessibleName();
    }
    return trail;
}

QWidget* KeyboardPlace::withTrail(const QWidget* window, const QStringList& trail,
                                  const std::function<bool(const QWidget*)>& takes) {
    if (window == nullptr || trail.isEmpty()) return nullptr;
    for (QWidget* each : window->findChildren<QWidget*>()) {
        // findChildren() also descends into child windows such as dialogs, hence the window check.
        // Among equal trails the first accepted widget wins.
        if (each->window() == window && takes(each) && KeyboardPlace::trail(each) == trail) return each;
    }
    return nullptr;
}

} // namespace QuorvelUI
