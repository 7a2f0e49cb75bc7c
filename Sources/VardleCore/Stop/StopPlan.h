#pragma once
// What will be stopped and why; shown to the user for confirmation before
// anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Ports/ProcessRef.h"

namespace VardleCore {

struct StopPlan {
    // The process that receives the signal.
    ProcessRef target{};
    // The process the user chose; equal to target unless a parent took over.
    ProcessRef shown{};
    // The ancestors of target, its parent first, at most 8.
    std::vector<ProcessRef> chain{};
    // The port of the row the stop was asked from; absent for a single
    // process or a session.
    std::optional<std::uint16_t> port{};
    // The project of the row or session; absent for a single process.
    std::optional<ProjectInfo> project{};
    // Why target differs from shown; absent when it does not.
    std::optional<std::string> promotionReason{};
    // A display label chosen by the caller (an agent session's tool and version).
    std::optional<std::string> label{};

    // The only signal the system ever sends: "SIGTERM".
    static constexpr std::string_view signalName() { return "SIGTERM"; }

    // The plan as lines of text joined by line feeds, no line feed at the end.
    std::string summary() const;

    bool operator==(const StopPlan&) const = default;
};

} // namespace VardleCore
