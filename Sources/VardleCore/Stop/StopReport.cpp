#include "VardleCore/Stop/StopReport.h"

#include <fmt/format.h>

namespace VardleCore {

std::string StopReport::message() const {
    if (!plan.port) return outcome.message();
    const unsigned port = *plan.port;
    using Kind = ProcessStopOutcome::Kind;
    switch (outcome.kind()) {
    case Kind::stoppedPortReopened: {
        const auto& by = outcome.get<ProcessStopOutcome::StoppedPortReopened>()->by;
        return fmt::format("Stopped, but port {} is open again", port) +
               (by ? " \u2014 " + by->name + " started it again." : ".");
    }
    case Kind::stoppedPortStillUsed: {
        const auto& by = outcome.get<ProcessStopOutcome::StoppedPortStillUsed>()->by;
        return fmt::format("Stopped. Port {} is still used by", port) + (by ? " " + by->name + "." : " another process.");
    }
    case Kind::stoppedPortFree: return fmt::format("Stopped. Port {} is free.", port);
    case Kind::signalFailed:
    case Kind::stopped:
    case Kind::stillRunning: return outcome.message();
    }
    return outcome.message();
}

} // namespace VardleCore
