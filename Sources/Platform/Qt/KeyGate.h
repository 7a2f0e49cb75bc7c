#pragma once
// Keys: the gate every key event a window of ours receives passes, and the
// few rules that only it can keep. Every place a key is decided:
//
// - this gate, per window (one decision, also for the shortcut that would
//   fire on a press):
//   - a key acts only in the window where it was pressed, once per press. A
//     press is a repeat only as the toolkit marks it or as X tells it (a
//     release and, right after it, a press of the same key with the same
//     server time: a loaded server's unmarked repeat). Any other press is a
//     new one, however long ago the key's last release went elsewhere;
//   - a key held while the active window changed (a sheet opened or closed,
//     another program's window came and went) acts on nothing until it is
//     released; a release whose press no window of ours saw reaches nothing;
//   - a press that presses a button, made before the program moved the
//     keyboard by itself (keyboardMoved(): what it was on went) and given
//     to where it moved it only afterwards, acts on nothing;
//   - repeats pass only for the keys that move or type: isMoveKey(), Tab,
//     Backspace and Delete, characters without Ctrl, Alt or Meta, and Space
//     where the keyboard is in a field that takes text;
//   - the confirmation's guard (confirmation()): in a confirmation, the
//     input that presses a button (Return, Enter, Space but in a text field,
//     Select, a mouse button) reaches nothing until guardMilliseconds() has
//     passed since it came on the screen (the window manager mapped it) and,
//     while such input keeps coming faster than that, until it stops. Escape
//     cancels at once. Nowhere else is a key held back for its speed;
// - Return and Enter press the focused button, as Space does, in every
//   window of the program (the gate, for every push or tool button: a sheet's
//   Cancel, Export, the Menu button, a popover's lines), except a button
//   that refuses it by what it is (refuseReturn(), which a destructive
//   button's making calls). Where the keyboard is on
//   something else in a dialog, Return runs its default button (the
//   toolkit's);
// - a list's keys: ListKeyboard (Views/ListKeyboard.h), whose moving keys
//   are isMoveKey() (so that a held one repeats); Return on the list presses
//   the current row's first button;
// - widgets' own keys: the tab picker's and the stepper's arrows, the
//   popover's Up, Down, Home and End between its lines;
// - shortcuts: a QAction or QShortcut on its window with auto-repeat off;
//   the gate takes the shortcut override of every press it holds back;
// - the global hot key, outside the windows: HoldPairing below.
//
// Each rule is judged in key time, the time the key was pressed (the X
// server's 32-bit milliseconds, compared with elapsed(), which knows their
// wrap; the program's own clock for an event without one), so a bounce that
// waited in the queue of a loaded program is judged by when it was made.

#include <QtGlobal>

#include <cstdint>
#include <optional>

class QAbstractButton;
class QDialog;
class QKeyEvent;
class QWidget;

namespace Platform::KeyGate {

// The confirmation's guard, in milliseconds: the desktop's double-click
// interval (400 ms unless it sets another), longer than a key bounce or a
// double press and shorter than a deliberate next keystroke.
int guardMilliseconds();

// Installs the gate in the running application (once; every call below does
// it as well).
void install();

// How many key presses the X server has sent the program so far (none
// without X11): a mark that pressReceived() is compared with.
std::uint64_t pressesReceived();

// For a key press being given to a window of ours now (its window's
// widgets receive the same event): which of the server's presses it stands
// for, counted as pressesReceived() counts. The accessibility bridge gives
// its copy long after the server's press came (see the gate's key time);
// this says whether that press came before something the program did in
// the meantime. Nothing for an event the server did not send.
std::optional<std::uint64_t> pressReceived(const QKeyEvent& press);

// The program moved the keyboard to `to` by itself (what it was on went): a
// press that presses a button (Return, Enter, Space, Select) which the
// server sent before that, given to `to` later (the accessibility bridge
// held it back), was meant for what went. It acts on nothing, and the
// keyboard's place is told to assistive technology again.
void keyboardMoved(QWidget& to);
// The program gave the keyboard from `from` to `to`, the same place made
// anew: what keyboardMoved() said of `from` holds for `to`.
void keyboardCarried(const QWidget& from, QWidget& to);

// The keys that move a current row or a cursor: arrows, Page Up and Down,
// Home and End. A held one repeats.
bool isMoveKey(int key);

// The milliseconds from `from` to `to`, two times of the X server (32-bit
// milliseconds, which wrap every 49.7 days): negative when `to` came first.
std::int64_t elapsed(std::uint32_t from, std::uint32_t to);

// Makes `dialog` a confirmation: its buttons take no input that presses them
// (Return, Enter, Space, Select, a click) before it is on the screen nor
// sooner than guardMilliseconds() after it came there, nor while such input
// keeps coming faster than that. On X11 it is on the screen when the server
// first exposes its window (the window manager has mapped it in its frame),
// stamped with the server's time by a property change provoked then; input
// with a server time is judged by that time, input without one by its
// arrival, never earlier than the program saw the exposure. Without X11 it
// is on the screen as the toolkit exposes it. Escape rejects at once.
void confirmation(QDialog& dialog);

// The X server's time `confirmation` came on the screen, once the server has
// told it; nothing before that, without X11 or for a dialog that is none.
std::optional<std::uint32_t> onScreenAt(const QDialog& confirmation);

// Return and Enter do nothing with the keyboard on `button`, which only Space
// or a click presses: called once as a destructive button is made (its type
// does it), so that no destructive button takes Return.
void refuseReturn(QAbstractButton& button);
bool refusesReturn(const QAbstractButton& button);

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
