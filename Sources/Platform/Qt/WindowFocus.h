#pragma once
// Who may take the focus, and when: the one home of the rules every window
// of the program follows. A window shows through one of these calls, never
// with activateWindow() of its own, and keys reach a window only through the
// key gate (KeyGate.h).
//
// The focus:
// - A window the user asked for by an act of his own that began now (a
//   click, a key press, the tray, a later launch that hands its request
//   over) is shown, raised and made active: showAsked.
// - A window that comes by itself (an outcome, a notice that arrives
//   seconds later, a sheet over a window) takes the focus only where this
//   program holds the active window at that moment, or the user asked for
//   its window and has not left the program since; otherwise it is shown
//   without activation (on X11 with _NET_WM_USER_TIME 0, so that no window
//   manager focuses it) and without modality (the toolkit activates every
//   modal window it maps), asks for attention (the urgency of the window
//   and of the one it belongs to: _NET_WM_STATE_DEMANDS_ATTENTION and the
//   UrgencyHint of WM_HINTS, cleared once the user went to it; and
//   attentionWanted() for the tray's attention state) and takes the
//   keyboard when the user goes to it, or, made modal again, when he goes
//   to the window it belongs to: showUnasked.
// - A modal window (a sheet) has the keyboard however it was opened: when the
//   window manager makes a window it blocks the active one (a click on it,
//   the second click of a double click that opened the sheet), the sheet is
//   raised and asked to be the active window with the server's time of that
//   click; the click reaches nothing.
// - After a window of ours over another went (a sheet), the one below takes
//   the activation back only where the program still holds the active
//   window: takeBack.
// - A popup closes when the program loses the active window, on every
//   window manager (Qt's focus and the window manager's _NET_ACTIVE_WINDOW
//   both tell): closeWhenLeft.
//
// The keys: a key acts only in the window where it was pressed, once per
// press, by the gate of Platform/Qt/KeyGate.h, which install() installs.

#include <QObject>

class QWidget;

namespace Platform::WindowFocus {

// Installs the key gate and the watch of the active window in the running
// application (once; every call below does it as well).
void install();

// Shows `window`, a top-level window the user asked for by his own act now,
// raised and active.
void showAsked(QWidget& window);

// Shows `window`, a top-level window (or a sheet) that comes without the
// user's act now, by the rules above.
void showUnasked(QWidget& window);

// Called as a window of ours over `window` goes (a sheet): makes `window`
// active again once the other has gone, only where the program held the
// active window at the call.
void takeBack(QWidget& window);

// Hides `popup` whenever the program loses the active window while it is
// shown.
void closeWhenLeft(QWidget& popup);

// Whether one of the program's windows is the active one: the window
// manager's _NET_ACTIVE_WINDOW where it names one, else the toolkit's state.
bool programHoldsActiveWindow();

// Whether a window shown without activation waits for the user (shown, not
// yet active).
bool attentionWanted();

// Tells when attentionWanted() changes.
class Attention : public QObject {
    Q_OBJECT
public:
    static Attention& shared();

signals:
    void changed(bool wanted);
};

} // namespace Platform::WindowFocus
