#pragma once
// One system-wide keyboard shortcut: its action runs on the main thread each
// time the user presses it, whichever program is in front.
//
// The shortcut is named as the suite names it: a virtual key code of the
// suite's keyboard (46 is the M key) and a modifier mask (control 0x1000,
// option 0x0800, shift 0x0200, command 0x0100). On X11 it becomes a key grab
// on the root window; where there is no X11 connection (Wayland), or another
// program holds the combination, registration fails without an error and
// presses do nothing. The first such failure of a process is written to the
// system log, and unavailableReason() tells the settings why.
//
// Objects are numbered 1, 2, 3, ... in order of creation. A press queues the
// action of its object on the main event loop; when the object was
// invalidated before the queued call runs, the press is dropped.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class Logger;
class X11KeyGrab;
}

namespace QuorvelUI {

class GlobalHotKey {
public:
    using Action = std::function<void()>;

    static constexpr std::uint32_t controlKey = 0x1000;
    static constexpr std::uint32_t optionKey = 0x0800;
    static constexpr std::uint32_t shiftKey = 0x0200;
    static constexpr std::uint32_t cmdKey = 0x0100;

    // Registers at once (main thread); never fails visibly.
    GlobalHotKey(std::uint32_t keyCode, std::uint32_t modifiers, Action action);
    // Invalidates: a grab never outlives its object.
    virtual ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Unregisters and forgets the action; inert for good afterwards. Any
    // number of calls.
    virtual void invalidate();

    std::uint32_t id() const { return id_; }
    // Whether the system accepted the shortcut (and it is not invalidated).
    bool isRegistered() const { return grab_ != nullptr; }

    // The shortcut as shown and spoken to the user, whatever was registered:
    // "Ctrl+Alt+M".
    static QString displayName();

    // Why the shortcut cannot work in this session, as one clause ("this
    // desktop session does not let apps register global shortcuts"), or
    // nothing while it can as far as is known: without an X11 connection it
    // never can; a combination another program holds shows only once a
    // registration was refused (and is forgotten once one succeeds).
    static std::optional<QString> unavailableReason();
    // Where a view asks for that reason (unavailableReason, or a test's own).
    using ReasonSource = std::function<std::optional<QString>()>;

    // Where the first refusal of the process is written (the system log
    // unless replaced; for tests). Resets the "written once" mark.
    static void setLogger(std::shared_ptr<Platform::Logger> logger);

    // A press of object `id`'s shortcut: queues its action on the main event
    // loop. The key grab calls this; so can tests.
    static void pressed(std::uint32_t id);

    // The X11 key symbol of a suite key code (the letters), 0 when unknown.
    static std::uint32_t keysym(std::uint32_t keyCode);
    // The X11 modifier bits of a suite modifier mask.
    static std::uint16_t x11Modifiers(std::uint32_t modifiers);

private:
    std::uint32_t id_;
    std::unique_ptr<Platform::X11KeyGrab> grab_;
};

} // namespace QuorvelUI
