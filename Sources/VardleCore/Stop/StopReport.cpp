#include "VardleCore/Stop/StopReport.h"

#include <fmt/format.h>

#include "Common/Overloaded.h"

namespace VardleCore {

std::string StopReport::message() const {
    if (!plan.port) return outcome.message();
    const unsigned port = *plan.port;
    using Outcome = ProcessStopOutcome;
    return std::visit(Common::Overloaded{
                          [port](const Outcome::StoppedPortReopened& reopened) {
                              return fmt::format("Stopped, but port {} is open again", port) +
                                     (reopened.by ? " \u2014 " + reopened.by->name + " started it again."
                                                  : std::string("."));
                          },
                          [port](const Outcome::StoppedPortStillUsed& used) {
                              return fmt::format("Stopped. Port {} is still used by", port) +
                                     (used.by ? " " + used.by->name + "." : std::string(" another process."));
                          },
                          [port](const Outcome::StoppedPortFree&) {
                              return fmt::format("Stopped. Port {} is free.", port);
                          },
                          [this](const Outcome::SignalFailed&) { return outcome.message(); },
                          [this](const Outcome::Stopped&) { return outcome.message(); },
                          [this](const Outcome::StillRunning&) { return outcome.message(); },
                      },
                      outcome.value);
}

} // namespace VardleCore
