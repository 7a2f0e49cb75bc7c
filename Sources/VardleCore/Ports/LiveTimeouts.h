#pragma once
// The time-outs of the live services, in seconds, named once. Ports is the
// folder every other part of the core builds on, so each of them sees these.

#include <cstdint>

namespace VardleCore::LiveTimeouts {

// One run of a system command of the process table (netstat, launchctl).
inline constexpr double systemCommandSeconds = 10;
// How long a confirmed stop waits for its process to end.
inline constexpr double stopWaitSeconds = 10;
// One engine call of a headless report or of a container action.
inline constexpr std::int64_t engineSeconds = 20;
// One run of the docker tool for a container action.
inline constexpr double dockerToolSeconds = 120;
// The refresh pass's engine calls: the container counts, and the disk usage
// (which the engine may take long to compute).
inline constexpr std::int64_t engineCountsSeconds = 5;
inline constexpr std::int64_t engineSizesSeconds = 30;

} // namespace VardleCore::LiveTimeouts
