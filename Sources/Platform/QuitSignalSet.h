#pragma once
// The signals that ask a program to quit: a program treats each as its
// normal quit. The one set both the block from the first instruction and the
// handlers that honour them use.

#include <array>
#include <csignal>

namespace Platform {

inline constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

} // namespace Platform
