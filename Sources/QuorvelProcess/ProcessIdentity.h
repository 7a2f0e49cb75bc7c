#pragma once
// A process named for its whole life: its pid and its start time.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "Common/Hashing.h"
#include "Common/Json.h"

namespace QuorvelProcess {

struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0; // microseconds since 1970-01-01 00:00 UTC

    ProcessIdentity() = default;
    ProcessIdentity(std::int32_t pid_, std::uint64_t startTime_) : pid(pid_), startTime(startTime_) {}

    // "412@905": the decimal pid, "@", the decimal start time.
    std::string description() const;

    // {"pid": ..., "startTime": ...}; decoding requires both keys.
    Common::Json toJson() const;
    static std::expected<ProcessIdentity, Common::JsonError> fromJson(const Common::Json& json);

    // The identity of the live process pid; absent when it cannot be read.
    static std::optional<ProcessIdentity> current(std::int32_t pid);

    bool operator==(const ProcessIdentity&) const = default;
    auto operator<=>(const ProcessIdentity&) const = default;
};

} // namespace QuorvelProcess

template <>
struct std::hash<QuorvelProcess::ProcessIdentity> {
    std::size_t operator()(const QuorvelProcess::ProcessIdentity& id) const noexcept {
        std::size_t h = std::hash<std::int32_t>{}(id.pid);
        Common::hashCombine(h, id.startTime);
        return h;
    }
};
