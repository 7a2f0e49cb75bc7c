#pragma once
// What the program tells assistive technology: the one handler of the
// toolkit's accessibility updates, installed once, at the start, before any
// window is made. It passes every event on (to the handler that was there
// before it, else to the toolkit's bridge to the platform) except these:
//
// - A whole that comes or goes as one tells of itself alone: while a Quiet
//   scope holds it, its parts' own show and hide events are not passed on (a
//   page of a tab picker left or taken), nor, for a whole made just now (a
//   list's row coming into view), their name and description events (texts
//   fitted to their width as they show). What a reader asks of the parts
//   afterwards it is answered as they are.
// - A part of a Speaker (a list) that is not shown tells nothing of its name
//   or description: the speaker names its rows itself, and a row out of view
//   has no part a reader can reach. Nor does a widget whose window has never
//   been shown: no reader has seen it yet.
// - A Speaker tells of its own focus: while it says so, the toolkit's plain
//   focus event for it (sent whenever it takes the focus) is not passed on,
//   nor a focus event of it for what has the focus already (the same item).
//   Focus events of every other widget pass as they come.
// - A popover (a popup window that holds the keyboard while it shows: a tray
//   item's) is the program's only active window while it shows: the window
//   that was active is told deactivated as it shows and active again as it
//   goes (before the focus event of the widget that gets the keyboard back),
//   its frame says it is not active meanwhile (windowActive), and no widget
//   outside the popups tells of focus (a refresh that moves the keyboard in
//   the window beneath is not the user's act). As the popups close, where
//   the keyboard is is told at once, also where the toolkit gives it back
//   without a focus event (a refresh moved it beneath them): a reader hears
//   the place, and the popover's control is no longer focused.
// - While a menu or a list that drops from a window holds the keyboard (a
//   popup that is not a popover), that window, still the active one, tells
//   nothing of its active state: the toolkit tells it as the keyboard goes
//   to the popup, and a reader would leave the popup's current line for the
//   window.
// - A popover that has never shown tells nothing of its parts (their
//   names, values, lists): no reader has seen them.
// - A hidden popover tells nothing of new names or descriptions of its
//   parts; as it shows again, each part whose name or description changed
//   meanwhile tells it once (a reader may have kept the old one).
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

// Makes `popup` (a top-level Qt::Popup window) a popover, for as long as it
// lives; before it first shows.
void addPopover(QWidget& popup);

// Whether `window`, a top-level window, is active as assistive technology
// sees it: a popover while it shows; another window while it is the
// toolkit's active window and no popover shows.
bool windowActive(const QWidget& window);

// While one lives, the parts of `whole` (not `whole` itself) tell nothing of
// showing or hiding, and, of a whole no reader has seen yet (`Parts::madeNow`),
// nothing of a new name or description either. A part of a whole a reader
// may have read before tells its new names: the reader may have kept the old
// ones. Scopes nest.
class Quiet {
public:
    enum class Parts { seenBefore, madeNow };
    explicit Quiet(QWidget* whole, Parts parts = Parts::seenBefore);
    ~Quiet();
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    QWidget* whole_;
    Parts parts_;
};

} // namespace Platform::AccessibleEvents
