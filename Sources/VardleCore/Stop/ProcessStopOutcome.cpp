#include "VardleCore/Stop/ProcessStopOutcome.h"

#include <cstring>

#include <fmt/format.h>

#include "Common/Overloaded.h"

namespace VardleCore {

namespace {

std::string describe(const std::optional<ProcessRef>& ref) {
    if (!ref) return "nil";
    return fmt::format("{} {}@{}", ref->name, ref->identity.pid, ref->identity.startTime);
}

} // namespace

ProcessStopOutcome ProcessStopOutcome::stoppedPortReopened(std::optional<ProcessRef> by) {
    return {StoppedPortReopened{std::move(by)}};
}
ProcessStopOutcome ProcessStopOutcome::stoppedPortStillUsed(std::optional<ProcessRef> by) {
    return {StoppedPortStillUsed{std::move(by)}};
}
ProcessStopOutcome ProcessStopOutcome::signalFailed(std::int32_t errorNumber) {
    return {SignalFailed{errorNumber}};
}
ProcessStopOutcome ProcessStopOutcome::stoppedPortFree() {
    return {StoppedPortFree{}};
}
ProcessStopOutcome ProcessStopOutcome::stopped() {
    return {Stopped{}};
}
ProcessStopOutcome ProcessStopOutcome::stillRunning() {
    return {StillRunning{}};
}

ProcessStopOutcome::Kind ProcessStopOutcome::kind() const {
    return std::visit(Common::Overloaded{
                          [](const StoppedPortReopened&) { return Kind::stoppedPortReopened; },
                          [](const StoppedPortStillUsed&) { return Kind::stoppedPortStillUsed; },
                          [](const SignalFailed&) { return Kind::signalFailed; },
                          [](const StoppedPortFree&) { return Kind::stoppedPortFree; },
                          [](const Stopped&) { return Kind::stopped; },
                          [](const StillRunning&) { return Kind::stillRunning; },
                      },
                      value);
}

std::string ProcessStopOutcome::message() const {
    return std::visit(
        Common::Overloaded{
            [](const StoppedPortReopened& outcome) {
                return "Stopped, but the port is open again" +
                       (outcome.by ? " \u2014 " + outcome.by->name + " started it again." : std::string("."));
            },
            [](const StoppedPortStillUsed& outcome) {
                return "Stopped. The port is still used by" +
                       (outcome.by ? " " + outcome.by->name + "." : std::string(" another process."));
            },
            [](const SignalFailed& outcome) {
                // strerror is not required to be thread-safe; strerrordesc_np
                // is, and gives the same text without a locale.
                const char* text = strerrordesc_np(outcome.errorNumber);
                return fmt::format("The stop request could not be delivered ({}).",
                                   text ? std::string(text) : fmt::format("Unknown error {}", outcome.errorNumber));
            },
            [](const StoppedPortFree&) { return std::string("Stopped. The port is free."); },
            [](const Stopped&) { return std::string("Stopped."); },
            [](const StillRunning&) {
                return std::string("Still running after 10 s \u2014 it may be saving its work; check its terminal.");
            },
        },
        value);
}

std::string ProcessStopOutcome::description() const {
    return std::visit(
        Common::Overloaded{
            [](const StoppedPortReopened& outcome) {
                return fmt::format("stoppedPortReopened(by: {})", describe(outcome.by));
            },
            [](const StoppedPortStillUsed& outcome) {
                return fmt::format("stoppedPortStillUsed(by: {})", describe(outcome.by));
            },
            [](const SignalFailed& outcome) { return fmt::format("signalFailed(errno: {})", outcome.errorNumber); },
            [](const StoppedPortFree&) { return std::string("stoppedPortFree"); },
            [](const Stopped&) { return std::string("stopped"); },
            [](const StillRunning&) { return std::string("stillRunning"); },
        },
        value);
}

} // namespace VardleCore
