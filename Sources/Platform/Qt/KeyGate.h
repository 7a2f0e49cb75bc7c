#pragma once
// Keys: the one home of the rules every key of the program follows before
// any widget sees it, of the rules that are the same in every sheet and in
// every popover, and of the settle rules.
//
// Where to add what:
// - a key to every list: ListKeyboard (Views/ListKeyboard.h), whose moving
//   keys are isMoveKey() below, so that a held one repeats; Return on the
//   list (pressing the current row's first button) is there too;
// - a new sheet: call KeyGate::sheet() in its constructor with its default
//   button (or none): Return and Enter then run that button, Space presses
//   the focused one, Escape rejects, on every desktop and platform theme;
// - a new popover: call KeyGate::popover() on its content: Return and Enter
//   press the focused button there, as Space does;
// - a new shortcut: a QAction or QShortcut on its window, with auto-repeat
//   off; the gate below lets it fire once per press.
//
// The gate judges each key event a window of ours receives (one decision,
// also for the shortcut that would fire on a press), per window:
// - a key acts only in the window where it was pressed, once per press. A
//   press is a repeat only as the toolkit marks it or as X tells it (a
//   release and, right after it, a press of the same key with the same
//   server time: a loaded server's unmarked repeat). Any other press is a
//   new one, however long ago the key's last release went elsewhere;
// - a key held while the active window changed (a sheet opened or closed,
//   another program's window came and went) acts on nothing until it is
//   released; a release whose press no window of ours saw reaches nothing;
// - repeats pass only for the keys that move or type: isMoveKey(), Tab,
//   Backspace and Delete, characters without Ctrl, Alt or Meta, and Space
//   where the keyboard is in a field that takes text;
// - the keys that act (Return, Enter, Select, Space but in a text field, and
//   Escape) settle, each rule in key time, the time the key was pressed (the
//   X server's time; the program's own clock for a key without one), so a
//   bounce that waited in the queue of a loaded program is judged by when it
//   was made, and all by settleMilliseconds(), the desktop's double-click
//   interval:
//   - in a sheet, Return, Enter, Space and Select reach nothing until the
//     interval has passed since the sheet was shown (its own show, stamped
//     by the X server): a bounce or a double tap that opened it never
//     confirms it; Escape cancels at once;
//   - in a window a sheet (or a save panel) closed over, the keys that act
//     reach nothing for the interval after it closed: the second Return of
//     a double press neither presses a row's "Stop…" beneath it nor anything
//     in another window;
//   - in any window, a key that acts (Escape aside) acts once per interval:
//     a second one pressed sooner after the last that acted there (a
//     bounce, a double or triple tap on "Stop…" or on a row) reaches
//     nothing, so it opens one confirmation;
//   keys that move or type are never held back.

#include <QtGlobal>

#include <cstdint>

class QAbstractButton;
class QDialog;
class QWidget;

namespace Platform::KeyGate {

// How long the keys that act settle, in milliseconds: the desktop's
// double-click interval (400 ms unless it sets another), longer than a key
// bounce or a double press and shorter than a deliberate next keystroke.
int settleMilliseconds();

// Installs the gate in the running application (once; every call below does
// it as well).
void install();

// The keys that move a current row or a cursor: arrows, Page Up and Down,
// Home and End. A held one repeats.
bool isMoveKey(int key);

// Makes `dialog` a sheet: Return and Enter anywhere in it, whatever control
// has the keyboard, run `defaultButton` once per press made in the active
// sheet after it settled (a repeat does not count), and nothing when it has
// none or it is disabled. No focused button takes Return (some platform
// themes press the focused button on Return). Space presses the focused
// button; Escape rejects (the dialog's own). When the sheet hides, the
// window below settles.
void sheet(QDialog& dialog, QAbstractButton* defaultButton);

// Makes `content` a popover's: Return and Enter press the button the
// keyboard is on in it, once per press, as Space does (outside a dialog a
// button takes only Space).
void popover(QWidget& content);

// The window below `window` (its parent's) settles when `window` hides (a
// save panel; sheet() does it for a sheet).
void settleAfter(QWidget& window);

// One hold of a key seen as raw presses and releases with the X server's
// time, for a key the program sees outside its windows (the global hot key,
// whose release the grab brings back): a press begins a hold unless the key
// is down, or a release of the same key with the same time came just before
// it (X's auto-repeat sends such pairs).
class HoldPairing {
public:
    // A press at `time`: whether it begins a hold.
    bool press(std::uint32_t time);
    void release(std::uint32_t time);

private:
    bool down_ = false;
    bool released_ = false;
    std::uint32_t releasedAt_ = 0;
    std::uint32_t lastAt_ = 0;
};

} // namespace Platform::KeyGate
