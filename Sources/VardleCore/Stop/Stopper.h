#pragma once
// Plans a polite stop from the user's choice (a port row, a single process or
// an agent session's root process) and carries out a confirmed plan: one
// SIGTERM to exactly the planned process, a bounded wait, and a report of
// what happened to the port and to the process's descendants. Nothing is
// ever forced and no other signal is ever sent.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "QuorvelProcess/ProcessIdentity.h"
#include "QuorvelProcess/ProcessReader.h"
#include "VardleCore/Ports/LaunchdJobs.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Ports/ProjectResolver.h"
#include "VardleCore/Ports/ProcessRef.h"
#include "VardleCore/Stop/SignalSender.h"
#include "VardleCore/Stop/StopPlan.h"
#include "VardleCore/Stop/StopRefusal.h"
#include "VardleCore/Stop/StopReport.h"

namespace VardleCore {

class Stopper {
public:
    // A pause of the given number of seconds between exit checks.
    using Sleep = std::function<void(double seconds)>;

    // The application passes the live environment (command runner with a 10 s
    // time-out), a LiveSignalSender, the current user's classifier and
    // resolver, the current user's uid, its own pid, a wait of 10 s and the
    // default sleep. The environment and the sender are shared, so a stopper
    // can be copied to any thread.
    Stopper(std::shared_ptr<const PortEnvironment> environment, std::shared_ptr<SignalSender> sender,
            ListenerClassifier classifier, ProjectResolver resolver, std::uint32_t uid, std::int32_t selfPID,
            double waitSeconds, Sleep sleep = defaultSleep());

    // A sleep on the clock that keeps counting while the machine sleeps
    // (Platform::sleepOnBootClock); an interrupted pause is resumed.
    static Sleep defaultSleep();

    std::uint32_t uid() const { return uid_; }
    std::int32_t selfPID() const { return selfPID_; }
    const ProjectResolver& resolver() const { return resolver_; }

    // ---- Planning (nothing is sent) ----

    // A plan for the process of a port row, with the row's port and project.
    std::expected<StopPlan, StopRefusal> plan(const PortRow& row) const;
    // A plan for a single process or a session's root process: only the
    // identity of ref is used; the plan has no port.
    std::expected<StopPlan, StopRefusal> plan(const ProcessRef& ref, std::optional<ProjectInfo> project,
                                              std::optional<std::string> label) const;

    // ---- Execution ----

    // Plans again, checks that the shown process and the target are still the
    // same (pid, start time and path), notes the target's descendants when
    // asked and the processes that listen on the plan's port, checks that the
    // shown process still listens on that port (listenerGone when not), sends
    // SIGTERM once to the target, waits up to waitSeconds polling every 0.25 s, and
    // reports. A refusal is returned only before anything is sent. Blocks the
    // calling thread for the wait.
    std::expected<StopReport, StopRefusal> stop(const StopPlan& plan, bool watchDescendants) const;

    // Every process below pid, breadth first.
    std::vector<ProcessRef> descendants(std::int32_t pid) const;

    // The promotion climb and the ancestor chain go up at most this many steps.
    static constexpr int maximumSteps = 8;
    // The pause between exit checks.
    static constexpr double pollInterval = 0.25;

private:
    std::expected<StopPlan, StopRefusal> makePlan(const QuorvelProcess::ProcessIdentity& identity,
                                                  std::optional<std::uint16_t> port,
                                                  std::optional<ProjectInfo> project,
                                                  std::optional<std::string> label) const;
    ProcessRef reference(std::int32_t pid, const QuorvelProcess::ProcessReader::BSDInfo& info) const;
    std::optional<StopRefusal> checkAllowed(const ProcessRef& ref, std::uint32_t uid) const;
    ListenerRole classify(const ProcessRef& ref, std::optional<std::uint16_t> port, const LaunchdJobs& jobs) const;
    std::vector<ProcessRef> chain(const ProcessRef& above) const;

    bool isAlive(const QuorvelProcess::ProcessIdentity& identity) const;
    bool waitUntilExited(const std::vector<QuorvelProcess::ProcessIdentity>& identities) const;
    std::vector<ProcessRef> survivors(const std::vector<ProcessRef>& refs) const;
    std::unordered_set<std::int32_t> listenerPIDs(std::uint16_t port) const;
    // Whether pid holds a listening socket on port (one read of its descriptors).
    bool holdsListener(std::int32_t pid, std::uint16_t port) const;

    std::shared_ptr<const PortEnvironment> environment_;
    std::shared_ptr<SignalSender> sender_;
    ListenerClassifier classifier_;
    ProjectResolver resolver_;
    std::uint32_t uid_;
    std::int32_t selfPID_;
    double waitSeconds_;
    Sleep sleep_;
};

} // namespace VardleCore
