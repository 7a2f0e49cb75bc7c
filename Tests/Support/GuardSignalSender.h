#pragma once
// The only way a test sends a signal: a sender that refuses every pid this
// test process did not start itself. ChildProcess registers each child it
// starts (with its start time, so a reused pid is refused as well); nothing
// else is ever signalled.
//
// Two faces:
// - the static send() for the helpers that start and clean up children;
// - an instance that is a VardleCore::SignalSender, for stoppers under test:
//   it refuses a foreign pid with 1 (EPERM) and sends nothing, and otherwise
//   hands the request to an inner sender (the live one, by default its own
//   pidfd SIGTERM). It counts what it sent and what it refused.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

#include "VardleCore/Stop/SignalSender.h"

namespace TestSupport {

class GuardSignalSender final : public VardleCore::SignalSender {
public:
    // Marks pid as started by this test process (done by ChildProcess right
    // after the child is created). Records its start time.
    static void registerStarted(pid_t pid);
    // Forgets pid once it has been reaped, so a reused pid is refused again.
    static void forget(pid_t pid);
    // Registered, and the live process with that pid still has the start time
    // recorded at registration.
    static bool isStartedByThisTest(pid_t pid);

    // Sends signal to pid when this test started it; returns false and sends
    // nothing otherwise (pids <= 1, groups and every foreign pid are refused).
    // Goes through a pidfd, checking the start time while the pidfd is open.
    static bool send(pid_t pid, int signal);

    // A sender for stoppers: SIGTERM through its own pidfd send.
    GuardSignalSender() = default;
    // A sender that, after its own checks, hands the request to inner (for
    // example VardleCore::LiveSignalSender), which must outlive it.
    explicit GuardSignalSender(std::shared_ptr<VardleCore::SignalSender> inner) : inner_(std::move(inner)) {}

    std::int32_t sendTerminate(const QuorvelProcess::ProcessIdentity& target) override;

    // What this instance was asked to signal, in order.
    std::vector<QuorvelProcess::ProcessIdentity> requests() const;
    // The pids it refused as not started by this test, in order.
    std::vector<std::int32_t> refused() const;
    // The results it returned, in order of the requests.
    std::vector<std::int32_t> results() const;

private:
    std::shared_ptr<VardleCore::SignalSender> inner_;
    mutable std::mutex mutex_;
    std::vector<QuorvelProcess::ProcessIdentity> requests_;
    std::vector<std::int32_t> refused_;
    std::vector<std::int32_t> results_;
};

} // namespace TestSupport
