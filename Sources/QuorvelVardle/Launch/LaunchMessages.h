#pragma once
// The lines the program writes on standard error when the desktop program
// cannot run.

namespace QuorvelVardle::LaunchMessages {

inline constexpr const char* noDisplay =
    "quorvel-vardle: no desktop display found (DISPLAY and WAYLAND_DISPLAY are not set or not reachable); "
    "--ports-json and --containers-json work without one\n";

} // namespace QuorvelVardle::LaunchMessages
