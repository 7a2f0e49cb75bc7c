#pragma once
// The one way the stopper signals a process: the polite stop request,
// SIGTERM, and never any other signal. Tests pass spies and guards.

#include <cstdint>

#include "QuorvelProcess/ProcessIdentity.h"

namespace VardleCore {

class SignalSender {
public:
    virtual ~SignalSender() = default;
    // Sends SIGTERM to the process with this identity. Returns 0 when it was
    // delivered, else an error number; 3 (ESRCH) when the process is gone,
    // also when the pid now names a process with another start time.
    virtual std::int32_t sendTerminate(const QuorvelProcess::ProcessIdentity& target) = 0;
};

// The live sender: refuses pids below 2 with 22 (EINVAL) without sending;
// otherwise pins the process (a pidfd on Linux), checks that it still has the
// target's start time and sends SIGTERM to exactly that process.
class LiveSignalSender final : public SignalSender {
public:
    LiveSignalSender() = default;
    std::int32_t sendTerminate(const QuorvelProcess::ProcessIdentity& target) override;
};

} // namespace VardleCore
