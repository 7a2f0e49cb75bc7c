#pragma once
// Window-manager hints that Qt has no call for, set through xcb on X11.
// Without an X11 connection they do nothing.

#include <QByteArray>
#include <QWindow>

namespace Platform::X11Window {

// Asks the window manager to show the (not yet mapped) window on every
// desktop: _NET_WM_DESKTOP 0xFFFFFFFF and the sticky state.
void showOnAllDesktops(QWindow& window);

} // namespace Platform::X11Window

#include <QPoint>
#include <QRect>

#include <optional>

namespace Platform::X11Window {

// Where the window's top-left corner really is on the root window. Qt
// reports a window that another program has taken in (a tray icon embedded
// by the tray) at its position inside that program's window; the X server
// knows the real place. Nothing without X11 or when the server does not
// answer.
std::optional<QPoint> positionOnRoot(QWindow& window);

// The frame on the root window of the top-level window that holds this one:
// for a tray icon, the panel its tray stands in. Nothing without X11 or when
// the server does not answer.
std::optional<QRect> topLevelFrameOnRoot(QWindow& window);

} // namespace Platform::X11Window

#include <cstdint>

namespace Platform::X11Window {

// Whether an XEmbed system tray runs on the default screen: the selection
// _NET_SYSTEM_TRAY_S<screen> has an owner. False without X11.
bool hasSystemTray();

// The window that owns _NET_SYSTEM_TRAY_S<screen>, or 0 (also without X11).
std::uint32_t systemTrayOwner();

struct SystemTrayAtoms {
    std::uint32_t selection = 0; // _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t manager = 0;   // MANAGER
};
// Makes the root window's structure events (a tray's MANAGER message among
// them) reach this client, keeping the events it already selects; the atoms
// to recognise the message by. Nothing without X11.
std::optional<SystemTrayAtoms> watchSystemTray();

// Makes the window's destruction reach this client as a DestroyNotify event.
void watchDestruction(std::uint32_t window);

} // namespace Platform::X11Window

namespace Platform::X11Window {

// The window manager's active window (_NET_ACTIVE_WINDOW on the root
// window): 0 when it names none; nothing without X11 or where no window
// manager runs that keeps the property (one that ended leaves it behind).
std::optional<std::uint32_t> activeWindow();

// Whether `window` is a panel or dock (_NET_WM_WINDOW_TYPE_DOCK): such a
// window takes a click without becoming anyone's window to type into.
bool isDock(std::uint32_t window);

// Makes the root window's property changes reach this client, keeping the
// events it already selects; the atom of _NET_ACTIVE_WINDOW to recognise
// its change by (0 without X11).
std::uint32_t watchActiveWindow();

} // namespace Platform::X11Window

namespace Platform::X11Window {

// Sets or clears the urgency hint of a window (the UrgencyHint flag of its
// WM_HINTS), keeping its other hints: task bars, pagers and window managers
// mark an urgent window. Nothing without X11 or before the window is made.
void setUrgency(QWindow& window, bool urgent);
// Whether the window's WM_HINTS carry the urgency hint; nothing without X11.
std::optional<bool> urgency(QWindow& window);

} // namespace Platform::X11Window

namespace Platform::X11Window {

// The atom of a marker property whose change the X server stamps with its
// time: stampTime() changes it on a window, and the PropertyNotify that comes
// back for it (with this atom) carries the server's time of that moment, in
// the clock of the key events. 0 without X11.
std::uint32_t timeStampAtom(const char* name);
// Changes the marker property `atom` on the window (appending nothing), so
// that the server tells the time it did so; nothing without X11 or before
// the window is made.
void stampTime(QWindow& window, std::uint32_t atom);

// A change of a window's property as the X server reports it
// (PropertyNotify): the window, the property's atom and the server's time.
struct PropertyChange {
    std::uint32_t window = 0;
    std::uint32_t atom = 0;
    std::uint32_t time = 0;
};
// The property change a native event of the toolkit's connection carries
// (`eventType` and `message` as a native event filter gets them); nothing
// for every other event.
std::optional<PropertyChange> propertyChange(const QByteArray& eventType, const void* message);

// The window a native event exposes (Expose: the server shows a part of it,
// which it does only once the window and all its ancestors, a window
// manager's frame among them, are mapped); nothing for every other event.
std::optional<std::uint32_t> exposure(const QByteArray& eventType, const void* message);

// The server's time of a native event of the user's input (a key or button
// press or release); nothing for every other event.
std::optional<std::uint32_t> userTime(const QByteArray& eventType, const void* message);

// A key press as the X server reports it: its key code and the server's time.
struct KeyPress {
    std::uint32_t code = 0;
    std::uint32_t time = 0;
};
// The key press a native event carries; nothing for every other event.
std::optional<KeyPress> keyPress(const QByteArray& eventType, const void* message);

// Asks the window manager to make `window` the active one, as an
// application does for the user's act at `time` (the server's time of that
// act): a _NET_ACTIVE_WINDOW request. False without X11, before the window
// is made or where no window manager keeps _NET_ACTIVE_WINDOW.
bool requestActivation(QWindow& window, std::uint32_t time);

} // namespace Platform::X11Window
