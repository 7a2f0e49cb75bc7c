#pragma once
// How a stop ended.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VardleCore/Ports/ProcessRef.h"

namespace VardleCore {

struct ProcessStopOutcome {
    // The target exited, and a process that was not listening on the port
    // before the signal listens on it now; by is absent when its record was
    // unreadable.
    struct StoppedPortReopened {
        std::optional<ProcessRef> by;
        bool operator==(const StoppedPortReopened&) const = default;
    };
    // The target exited, and every process listening on the port now was
    // already listening before; by is the first of them.
    struct StoppedPortStillUsed {
        std::optional<ProcessRef> by;
        bool operator==(const StoppedPortStillUsed&) const = default;
    };
    // The signal was not delivered; errorNumber is the C library's error number.
    struct SignalFailed {
        std::int32_t errorNumber = 0;
        bool operator==(const SignalFailed&) const = default;
    };
    // The target exited and nothing listens on the port any more.
    struct StoppedPortFree {
        bool operator==(const StoppedPortFree&) const = default;
    };
    // The target exited; the plan had no port.
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    // The target (or the shown process) was still alive at the end of the wait.
    struct StillRunning {
        bool operator==(const StillRunning&) const = default;
    };

    enum class Kind : std::uint8_t {
        stoppedPortReopened,
        stoppedPortStillUsed,
        signalFailed,
        stoppedPortFree,
        stopped,
        stillRunning,
    };

    using Value = std::variant<StoppedPortReopened, StoppedPortStillUsed, SignalFailed, StoppedPortFree, Stopped,
                               StillRunning>;
    Value value{Stopped{}};

    static ProcessStopOutcome stoppedPortReopened(std::optional<ProcessRef> by);
    static ProcessStopOutcome stoppedPortStillUsed(std::optional<ProcessRef> by);
    static ProcessStopOutcome signalFailed(std::int32_t errorNumber);
    static ProcessStopOutcome stoppedPortFree();
    static ProcessStopOutcome stopped();
    static ProcessStopOutcome stillRunning();

    Kind kind() const;
    bool is(Kind k) const { return kind() == k; }
    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }

    // The user text of the outcome, without a port number.
    std::string message() const;
    // The case name with its values, e.g. signalFailed(errno: 1).
    std::string description() const;

    bool operator==(const ProcessStopOutcome&) const = default;
};

} // namespace VardleCore
