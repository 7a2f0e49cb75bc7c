#pragma once
// Whether the desktop program can reach a display, asked before the toolkit
// is: the toolkit aborts the process when the display it picks is missing,
// and waits for good on one that takes the connection and never answers.
// Only the environment and a connection attempt that must be answered within
// a bound are used; nothing is kept open.

#include <chrono>
#include <optional>
#include <string>

namespace Platform {

struct DesktopDisplay {
    enum class Kind {
        x11,      // DISPLAY names a server that accepts a connection
        wayland,  // WAYLAND_DISPLAY names a compositor socket that accepts one
        chosen,   // QT_QPA_PLATFORM names a platform: the user has chosen
    };

    // How long a display has to answer a connection: a frozen X server or a
    // stale forwarded display is taken for none once it has passed.
    static constexpr std::chrono::milliseconds answerWait{5000};

    // The first of: a platform chosen in QT_QPA_PLATFORM (when it can
    // start: platformUsable()), a reachable X11 server, a reachable Wayland
    // compositor. Nothing when none holds.
    static std::optional<Kind> reachable();

    // Whether one of the platforms named in a QT_QPA_PLATFORM value (entries
    // "name[:options]" separated by ";") can start: "xcb" when DISPLAY is
    // reachable, "wayland…" when the compositor is (WAYLAND_DISPLAY, else
    // "wayland-0"), any other name as the user chose it (off screen, or a
    // device the toolkit opens itself).
    static bool platformUsable(const std::string& platforms);

    // Whether the X11 display named `display` accepts a connection (with the
    // user's authority) and completes its setup within `bound`. False for an
    // empty name.
    static bool x11Reachable(const std::string& display, std::chrono::milliseconds bound = answerWait);
    // Whether the Wayland compositor socket named `name` accepts a
    // connection and answers a first request within `bound`: an absolute
    // path as it is, any other name inside `runtimeFolder`
    // ($XDG_RUNTIME_DIR). False for an empty name, or a relative one without
    // a runtime folder.
    static bool waylandReachable(const std::string& name, const std::string& runtimeFolder,
                                 std::chrono::milliseconds bound = answerWait);

    DesktopDisplay() = delete;
};

} // namespace Platform
