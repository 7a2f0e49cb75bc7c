#pragma once
// The result of a stop that was carried out.

#include <string>
#include <vector>

#include "VardleCore/Ports/ProcessRef.h"
#include "VardleCore/Stop/ProcessStopOutcome.h"
#include "VardleCore/Stop/StopPlan.h"

namespace VardleCore {

struct StopReport {
    // The plan as it was given to the stop (not the plan made again just
    // before the signal).
    StopPlan plan{};
    ProcessStopOutcome outcome{};
    // The target's descendants, collected before the signal, still alive
    // after the wait, in the order collected; empty when descendants were not
    // watched and after signalFailed.
    std::vector<ProcessRef> survivors{};

    // The user text of the finished stop, naming the port when the plan has one.
    std::string message() const;

    bool operator==(const StopReport&) const = default;
};

} // namespace VardleCore
