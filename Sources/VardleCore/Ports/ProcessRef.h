#pragma once
// One process as the stop workflow sees it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelProcess/ProcessIdentity.h"

namespace VardleCore {

struct ProcessRef {
    // Pid and start time: the pid alone does not name a process, pids are reused.
    QuorvelProcess::ProcessIdentity identity{};
    // The process name from the process record.
    std::string name{};
    // The executable path; absent when it cannot be read.
    std::optional<std::string> path{};
    // The arguments as read from the process, empty entries removed; empty
    // when they cannot be read.
    std::vector<std::string> commandLine{};

    std::int32_t pid() const { return identity.pid; }

    bool operator==(const ProcessRef&) const = default;
};

} // namespace VardleCore

template <>
struct std::hash<VardleCore::ProcessRef> {
    std::size_t operator()(const VardleCore::ProcessRef& ref) const noexcept;
};
