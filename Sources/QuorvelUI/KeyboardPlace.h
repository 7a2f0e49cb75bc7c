#pragma once
// Where the keyboard is, kept across a rebuild of what holds it, the same way
// in every list, card and line that keeps it (a list's rows, HeldRow; the
// buttons of a row made again, RowList; a card's parts and clean-up lines,
// ContainersView; the way back from a sheet, RootView; the popover's lines,
// PopoverView; the suite's rows, SuiteRowsView). Taken before the rebuild,
// found again after it:
//
// - what held the keyboard (a row, a line) stays, or hands over to its
//   neighbour by one rule: the first after it that stays, else the last
//   before it that stays; where what stays is not known (a model made anew),
//   the one now at its place;
// - the control that had the keyboard is found in the part made again by its
//   place among the part's controls (a row's buttons), or among the part's
//   controls of its name (a card's parts, whose texts change);
// - a widget made anew elsewhere in the window is found by its trail: what
//   tells it apart from the others of its window.
//
// Where a list keeps the keyboard's row at its height on screen, its
// ScrollAnchor does (RowList::anchorAtKeyboardRow).

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>

class QWidget;

namespace QuorvelUI {

class KeyboardPlace {
public:
    // Of `count` places before a change, the one that takes the place of
    // `at`, which goes: the first after it that stays, else the last before
    // it that stays; none when nothing else stays.
    static std::optional<std::size_t> heir(std::size_t count, std::size_t at,
                                           const std::function<bool(std::size_t)>& stays);
    // The one now at place `at` of `count`: the last when there are fewer;
    // none when there are none.
    static std::optional<std::size_t> atPlace(std::size_t at, std::size_t count);
    // Of lines known by their names (`before`, in order, the keyboard on the
    // one at `at`), the control that has the keyboard after a change: the
    // line's own where it is still there, else its heir's. `now` gives a
    // line's control that can take the keyboard now, or null (the line went,
    // or it has no such control now); null when no line has one.
    static QWidget* heirOf(const QStringList& before, std::size_t at,
                           const std::function<QWidget*(const QString& name)>& now);

    KeyboardPlace() = default;
    // Which of a part's controls has the keyboard (`focused`), by its place
    // among them; none of them when it is not one of them.
    static KeyboardPlace take(const QWidget* focused, const QList<QWidget*>& controls);
    // The control with the keyboard in `part`, by its name and its place
    // among the part's controls of that name (the shown ones only, with
    // shownOnly); none for a control without a name or outside the part.
    static KeyboardPlace takeNamed(const QWidget* focused, const QWidget* part, bool shownOnly = false);

    // Whether the keyboard was in the part: on one of its controls, or (by
    // name) on a control of its own.
    bool isValid() const { return control_ >= 0 || !name_.isEmpty(); }
    // The control at the same place among the part's controls now, or null
    // when there are fewer (or none had the keyboard).
    QWidget* in(const QList<QWidget*>& controls) const;
    // The control of the same name at the same place in the part made again,
    // else the last so named; null when none is.
    QWidget* namedIn(const QWidget* part) const;

    // What tells a widget from the others of its window when it was made
    // anew meanwhile: its kind, its name, its title, and the names of the
    // widgets it lies in (a row's, a card's).
    static QStringList trail(const QWidget* widget);
    // The widget of `window` with this trail that `takes` accepts, or null.
    static QWidget* withTrail(const QWidget* window, const QStringList& trail,
                              const std::function<bool(const QWidget*)>& takes);

private:
    // The controls of `name` in the part.
    static QList<QWidget*> named(const QWidget* part, const QString& name, bool shownOnly);

    int control_ = -1;
    QString name_;
    bool shownOnly_ = false;
};

} // namespace QuorvelUI
