#include "VardleCore/Stop/ProcessStopOutcome.h"

#include <cstring>

#include <fmt/format.h>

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

std::string ProcessStopOutcome::message() const {
    switch (kind()) {
    case Kind::stoppedPortReopened: {
        const auto& by = get<StoppedPortReopened>()->by;
        return "Stopped, but the port is open again" + (by ? " \u2014 " + by->name + " started it again." : ".");
    }
    case Kind::stoppedPortStillUsed: {
        const auto& by = get<StoppedPortStillUsed>()->by;
        return "Stopped. The port is still used by" + (by ? " " + by->name + "." : " another process.");
    }
    case Kind::signalFailed:
        // strerror is not required to be thread-safe; strerrordesc_np is, and
        // gives the same text without a locale.
        return fmt::format("The stop request could not be delivered ({}).", [this] {
            const int number = get<SignalFailed>()->errorNumber;
            const char* text = strerrordesc_np(number);
            return text ? std::string(text) : fmt::format("Unknown error {}", number);
        }());
    case Kind::stoppedPortFree: return "Stopped. The port is free.";
    case Kind::stopped: return "Stopped.";
    case Kind::stillRunning: return "Still running after 10 s \u2014 it may be saving its work; check its terminal.";
    }
    return {};
}

std::string ProcessStopOutcome::description() const {
    switch (kind()) {
    case Kind::stoppedPortReopened: return fmt::format("stoppedPortReopened(by: {})", describe(get<StoppedPortReopened>()->by));
    case Kind::stoppedPortStillUsed:
        return fmt::format("stoppedPortStillUsed(by: {})", describe(get<StoppedPortStillUsed>()->by));
    case Kind::signalFailed: return fmt::format("signalFailed(errno: {})", get<SignalFailed>()->errorNumber);
    case Kind::stoppedPortFree: return "stoppedPortFree";
    case Kind::stopped: return "stopped";
    case Kind::stillRunning: return "stillRunning";
    }
    return {};
}

} // namespace VardleCore
