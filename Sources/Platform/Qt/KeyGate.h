#pragma once
// Keys: the one home of the rules every key of the program follows before
// any widget sees it, and of the rules that are the same in every sheet.
//
// Where to add what:
// - a key to every list: ListKeyboard (Views/ListKeyboard.h), whose moving
//   keys are isMoveKey() below, so that a held one repeats;
// - a new sheet: call KeyGate::sheet() in its constructor with its default
//   button (or none): Return and Enter then run that button, Space presses
//   the focused one, Escape rejects, on every desktop and platform theme;
// - a new shortcut: the window's QAction in RootView (the application menu)
//   or a QShortcut on its window; the gate below lets it fire once per press.
//
// The gate: a key acts only in the window where it was pressed, once per
// press. Each key's press and release are paired (by the key's scan code):
// - a press that repeats a held key is a repeat whether or not the toolkit
//   marked it so: on a loaded X server a repeat may come unmarked, as a
//   release and, right after it, a press of the same key with the same
//   server time, and such a pair counts as one hold. Other keys between the
//   two (text typed at full speed, all in one millisecond) make them two
//   presses;
// - a key event without the server's time (the accessibility bridge re-sends
//   its own copies, and may lose a release whose window has gone) is paired
//   by nothing but its repeat mark: its press is a new press;
// - a key held while the active window changed (a sheet opened or closed,
//   another program's window came and went) acts on nothing until it is
//   released: neither its repeats nor its release reach any window, and
//   no shortcut fires on them;
// - a release whose press no window of ours saw reaches nothing;
// - repeats reach the window the hold began in only for the keys that move
//   or type: isMoveKey(), Tab, Backspace and Delete, characters without
//   Ctrl, Alt or Meta, and Space where the keyboard is in a field that
//   takes text; the keys that act (Return, Enter, Space elsewhere, Escape,
//   chords) act once per press;
// - after a sheet closes, the keys that act (Return, Enter, Space but in a
//   text field, Escape) pressed within settleMilliseconds of the last key
//   delivered before it closed (of its closing, for a key without a time or
//   a sheet closed without a key) reach nothing: a Return typed twice in quick succession confirms
//   once and cannot press what lay beneath the sheet (a row's "Stop…" would
//   open another confirmation). Keys that move or type pass at once.

#include <QtGlobal>

#include <cstdint>

class QAbstractButton;
class QDialog;
class QWidget;

namespace Platform::KeyGate {

// How long after a sheet closes the keys that act reach nothing, in the
// keyboard's milliseconds: longer than a double press, shorter than a
// deliberate next keystroke.
constexpr quint64 settleMilliseconds = 300;

// Installs the gate in the running application (once; every call below does
// it as well).
void install();

// The keys that move a current row or a cursor: arrows, Page Up and Down,
// Home and End. A held one repeats.
bool isMoveKey(int key);

// Makes `dialog` a sheet: Return and Enter anywhere in it, whatever control
// has the keyboard, run `defaultButton` once per keystroke made in the sheet
// (pressed and released while it was the active window; a repeat does not
// count) and nothing when it has none or it is disabled. No focused button
// takes Return (some platform themes press the focused button on Return).
// Space presses the focused button; Escape rejects (the dialog's own).
// When the sheet hides, the keys that act settle (see above).
void sheet(QDialog& dialog, QAbstractButton* defaultButton);

// The keys that act settle when `window` hides (a save panel, a sheet).
void settleAfter(QWidget& window);

// One hold of a key seen as raw presses and releases with the X server's
// time, for a key the program sees outside its windows (the global hot key):
// a press begins a hold unless the key is down, or a release of the same key
// with the same time came just before it (X's auto-repeat sends such pairs).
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
