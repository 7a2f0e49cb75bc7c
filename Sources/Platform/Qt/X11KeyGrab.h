#pragma once
// A key combination grabbed on the X11 root windows, so that pressing it
// anywhere on the display reaches this program.
//
// The key is grabbed for each combination of the lock modifiers (Caps Lock,
// Num Lock), so that it works whatever they are; presses are seen by a native
// event filter of the Qt application. Without an X11 connection (Wayland, the
// offscreen platform) nothing can be grabbed.

#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

class X11KeyGrab {
public:
    // X11 modifier bits (those of a key event's state).
    static constexpr std::uint16_t shift = 1 << 0;
    static constexpr std::uint16_t control = 1 << 2;
    static constexpr std::uint16_t alt = 1 << 3;    // Mod1
    static constexpr std::uint16_t super = 1 << 6;  // Mod4

    // Why a grab gave nothing.
    enum class Refusal {
        noX11,   // no X11 connection: Wayland, the offscreen platform
        noKey,   // the keyboard has no key for the symbol
        taken,   // another client (or this program) holds the combination
    };

    // Grabs `keysym` with exactly `modifiers` (lock modifiers aside). Gives
    // nothing when there is no X11 connection, the key is not on the
    // keyboard, or the server refuses (another client holds the combination);
    // nothing stays grabbed then, and `why` (when given) says which.
    // `onPress` runs on the main thread, inside the event filter, once per
    // press: once per hold, however long the key is held and repeats.
    static std::unique_ptr<X11KeyGrab> grab(std::uint32_t keysym, std::uint16_t modifiers,
                                             std::function<void()> onPress, Refusal* why = nullptr);

    // Whether this program talks to an X11 server, so that grabs can work.
    static bool available();

    // Ungrabs.
    ~X11KeyGrab();
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    struct State;

private:
    explicit X11KeyGrab(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace Platform
