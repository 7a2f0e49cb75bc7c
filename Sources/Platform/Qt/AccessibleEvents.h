#pragma once
// What the program tells assistive technology: the one handler of the
// toolkit's accessibility updates, installed once, at the start, before any
// window is made. It passes every event on (to the handler that was there
// before it, else to the toolkit's bridge to the platform) except these:
//
// - A whole that comes, goes or is replaced as one tells of itself alone:
//   while a Quiet scope holds it, its parts' own show, hide, name and
//   description events are not passed on (a list's row shown or hidden, a
//   page of a tab picker left or taken). What a reader asks of the parts
//   afterwards it is answered as they are.
// - A part of a Speaker (a list) that is not shown tells nothing of its name
//   or description: the speaker names its rows itself, and a row out of view
//   has no part a reader can reach. Nor does a widget whose window has never
//   been shown: no reader has seen it yet.
// - A Speaker tells of its own focus: while it says so, the toolkit's plain
//   focus event for it (sent whenever it takes the focus) is not passed on,
//   nor a focus event of it for what has the focus already (the same item).
//   Focus events of every other widget pass as they come.
//
// The toolkit has no public way for a handler to hand an event to its
// bridge: the handler steps aside for that one call (the bridge then gets
// the event from the toolkit itself) and is put back exactly as it was.

#include <QAccessible>

class QWidget;

namespace Platform::AccessibleEvents {

// A widget that speaks to assistive technology for parts that hold no
// widget of their own (the rows of a list): it sends the focus events of
// its parts itself.
class Speaker {
public:
    // Whether the focus of the widget is told now as the focus of one of its
    // parts (a list with the keyboard on a row).
    virtual bool speaksForItsFocus() const = 0;

protected:
    ~Speaker() = default;
};

// Installs the handler; later calls do nothing. Once the application object
// exists, before any window is made.
void install();
bool installed();

// Where what passes the rules goes instead of the bridge (a test's
// listener); null gives it back to the bridge. Returns the one before.
QAccessible::UpdateHandler hear(QAccessible::UpdateHandler listener);

// The object of the last focus event passed on (its accessible id), or 0.
// In another window the focus is news again: 0 after the focus window
// changed.
QAccessible::Id lastFocus();

// While one lives, the parts of `whole` (not `whole` itself) tell nothing of
// showing, hiding or a new name or description. Scopes nest.
class Quiet {
public:
    explicit Quiet(QWidget* whole);
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    QWidget* whole_;
};

} // namespace Platform::AccessibleEvents
