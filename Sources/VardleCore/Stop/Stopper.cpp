#include "VardleCore/Stop/Stopper.h"

#include <cmath>
#include <deque>
#include <map>

#include "Platform/BootClockTimer.h"
#include "VardleCore/Ports/RoleResolver.h"
#include "VardleCore/Ports/Protected.h"
#include "VardleCore/Ports/Runners.h"

namespace VardleCore {

using QuorvelProcess::ProcessIdentity;

namespace {

// ESRCH: no such process. A process that exited between the checks and the
// signal counts as reached.
constexpr std::int32_t noSuchProcess = 3;

// The number of pauses for a wait: the wait times four, truncated; a wait
// that is not a positive finite number makes one check and no pause, and a
// wait too long to count is capped (about eight years of pauses).
std::int64_t pauseCount(double waitSeconds) {
    if (!(waitSeconds > 0)) return 0;
    const double count = std::trunc(waitSeconds / Stopper::pollInterval);
    constexpr double cap = 1e9;
    return count >= cap ? static_cast<std::int64_t>(cap) : static_cast<std::int64_t>(count);
}

bool samePlace(const ProcessRef& a, const ProcessRef& b) {
    return a.identity.pid == b.identity.pid && a.identity.startTime == b.identity.startTime && a.path == b.path;
}

} // namespace

Stopper::Stopper(std::shared_ptr<const PortEnvironment> environment, std::shared_ptr<SignalSender> sender,
                 ListenerClassifier classifier, ProjectResolver resolver, std::uint32_t uid, std::int32_t selfPID,
                 double waitSeconds, Sleep sleep)
    : environment_(std::move(environment)),
      sender_(std::move(sender)),
      classifier_(std::move(classifier)),
      resolver_(std::move(resolver)),
      uid_(uid),
      selfPID_(selfPID),
      waitSeconds_(waitSeconds),
      sleep_(sleep ? std::move(sleep) : defaultSleep()) {}

Stopper::Sleep Stopper::defaultSleep() {
    return [](double seconds) { Platform::sleepOnBootClock(seconds); };
}

// ---- Planning ----

std::expected<StopPlan, StopRefusal> Stopper::plan(const PortRow& row) const {
    if (!row.isOwnedByUser) return std::unexpected(StopRefusal::notYours());
    switch (row.role.kind()) {
    case ListenerRole::Kind::appleSystem:
    case ListenerRole::Kind::containerForwarder:
    case ListenerRole::Kind::partOfApp:
    case ListenerRole::Kind::backgroundService: return std::unexpected(StopRefusal::notAPlainProcess(row.role));
    case ListenerRole::Kind::otherUser: return std::unexpected(StopRefusal::notYours());
    case ListenerRole::Kind::plainProcess: break;
    }
    if (!row.startTime) return std::unexpected(StopRefusal::notYours());
    return makePlan(ProcessIdentity(row.pid, *row.startTime), row.port, row.project, std::nullopt);
}

std::expected<StopPlan, StopRefusal> Stopper::plan(const ProcessRef& ref, std::optional<ProjectInfo> project,
                                                   std::optional<std::string> label) const {
    return makePlan(ref.identity, std::nullopt, std::move(project), std::move(label));
}

std::expected<StopPlan, StopRefusal> Stopper::makePlan(const ProcessIdentity& identity,
                                                       std::optional<std::uint16_t> port,
                                                       std::optional<ProjectInfo> project,
                                                       std::optional<std::string> label) const {
    const auto record = environment_->process(identity.pid);
    if (!record || record->isZombie()) return std::unexpected(StopRefusal::gone());
    if (record->startTime != identity.startTime) return std::unexpected(StopRefusal::identityChanged());
    if (record->uid != uid_) return std::unexpected(StopRefusal::notYours());

    const LaunchdJobs jobs = environment_->launchdJobs();
    const ProcessRef shown = reference(identity.pid, *record);
    if (auto refusal = checkAllowed(shown, record->uid)) return std::unexpected(std::move(*refusal));
    if (auto role = classify(shown, port, jobs); !role.is(ListenerRole::Kind::plainProcess)) {
        return std::unexpected(StopRefusal::notAPlainProcess(std::move(role)));
    }

    // A parent shares the port when it listens on it, as the process reader
    // sees it: each parent the climb reaches is read alone, never every
    // process of the machine.
    const auto sharesThePort = [&](std::int32_t pid) { return port && holdsListener(pid, *port); };

    ProcessRef target = shown;
    std::optional<std::string> reason;
    std::int32_t current = identity.pid;
    for (int step = 0; step < maximumSteps; ++step) {
        const auto currentRecord = environment_->process(current);
        if (!currentRecord || currentRecord->ppid < 2) break;
        const std::int32_t parentPID = currentRecord->ppid;
        const auto parentRecord = environment_->process(parentPID);
        if (!parentRecord) break;
        const ProcessRef parent = reference(parentPID, *parentRecord);
        if (parentRecord->uid != record->uid) break;
        const bool eligible = !checkAllowed(parent, record->uid) &&
                              classify(parent, port, jobs).is(ListenerRole::Kind::plainProcess);
        if (eligible && Runners::isRunner(parent)) {
            target = parent;
            reason = parent.name + " runs this and would start it again, so the stop request goes to " + parent.name +
                     ".";
            break;
        }
        if (eligible && sharesThePort(parentPID)) {
            target = parent;
            reason = parent.name + " and its workers share this port, so the stop request goes to " + parent.name + ".";
            current = parentPID;
            continue;
        }
        if (Runners::isCommandWrapper(parent.name, parent.commandLine)) {
            current = parentPID;
            continue;
        }
        break;
    }

    StopPlan plan;
    plan.chain = chain(target);
    plan.target = std::move(target);
    plan.shown = shown;
    plan.port = port;
    plan.project = std::move(project);
    plan.promotionReason = std::move(reason);
    plan.label = std::move(label);
    return plan;
}

ProcessRef Stopper::reference(std::int32_t pid, const QuorvelProcess::ProcessReader::BSDInfo& info) const {
    ProcessRef ref;
    ref.identity = ProcessIdentity(pid, info.startTime);
    ref.name = info.name;
    ref.path = environment_->executablePath(pid);  // the path is read before the arguments
    for (auto& argument : environment_->arguments(pid).value_or(std::vector<std::string>{})) {
        if (!argument.empty()) ref.commandLine.push_back(std::move(argument));
    }
    return ref;
}

std::optional<StopRefusal> Stopper::checkAllowed(const ProcessRef& ref, std::uint32_t uid) const {
    if (ref.pid() < 2 || ref.pid() == selfPID_) return StopRefusal::protectedProgram(ref.name);
    if (Protected::matches(ref.name, ref.path)) return StopRefusal::protectedProgram(ref.name);
    if (ref.path) {
        for (const auto& folder : ListenerClassifier::systemFolders()) {
            if (ref.path->starts_with(folder)) return StopRefusal::protectedProgram(ref.name);
        }
    }
    if (uid != uid_) return StopRefusal::notYours();
    return std::nullopt;
}

ListenerRole Stopper::classify(const ProcessRef& ref, std::optional<std::uint16_t> port,
                               const LaunchdJobs& jobs) const {
    ListenerFacts facts;
    facts.pid = ref.pid();
    facts.port = port.value_or(0);
    facts.name = ref.name;
    facts.executablePath = ref.path;
    facts.arguments = ref.commandLine;
    facts.launchdLabel = jobs.label(ref.pid());
    return RoleResolver(*environment_, classifier_).role(facts, jobs);
}

std::vector<ProcessRef> Stopper::chain(const ProcessRef& above) const {
    std::vector<ProcessRef> ancestors;
    std::int32_t current = above.pid();
    for (int step = 0; step < maximumSteps; ++step) {
        const auto record = environment_->process(current);
        if (!record || record->ppid <= 0) break;
        const std::int32_t parentPID = record->ppid;
        const auto parentRecord = environment_->process(parentPID);
        if (!parentRecord) break;
        ancestors.push_back(reference(parentPID, *parentRecord));
        if (parentPID == 1) break;  // the service manager is the last entry
        if (Protected::shells().contains(Protected::normalised(parentRecord->name))) break;  // so is the first shell
        current = parentPID;
    }
    return ancestors;
}

// ---- Execution ----

std::expected<StopReport, StopRefusal> Stopper::stop(const StopPlan& plan, bool watchDescendants) const {
    auto fresh = makePlan(plan.shown.identity, plan.port, plan.project, plan.label);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (!samePlace(fresh->shown, plan.shown) || !samePlace(fresh->target, plan.target)) {
        return std::unexpected(StopRefusal::identityChanged());
    }

    const std::vector<ProcessRef> watched = watchDescendants ? descendants(plan.target.pid()) : std::vector<ProcessRef>{};
    const std::unordered_set<std::int32_t> before =
        plan.port ? listenerPIDs(*plan.port) : std::unordered_set<std::int32_t>{};

    // The last look before the signal: the process shown on the port must
    // still listen on it, or the request would stop a process for a port it
    // no longer holds.
    if (plan.port && !holdsListener(plan.shown.pid(), *plan.port)) {
        return std::unexpected(StopRefusal::listenerGone(*plan.port));
    }

    const std::int32_t result = sender_->sendTerminate(plan.target.identity);
    if (result != 0 && result != noSuchProcess) {
        return StopReport{plan, ProcessStopOutcome::signalFailed(result), {}};
    }

    std::vector<ProcessIdentity> identities{plan.target.identity};
    if (!(plan.target == plan.shown)) identities.push_back(plan.shown.identity);
    const bool exited = waitUntilExited(identities);

    ProcessStopOutcome outcome;
    if (!exited) {
        outcome = ProcessStopOutcome::stillRunning();
    } else if (!plan.port) {
        outcome = ProcessStopOutcome::stopped();
    } else {
        std::vector<std::int32_t> after;
        for (const auto& socket : environment_->listeningSockets()) {
            if (socket.port == *plan.port) after.push_back(socket.pid);
        }
        const auto referenceOf = [this](std::int32_t pid) -> std::optional<ProcessRef> {
            const auto record = environment_->process(pid);
            if (!record) return std::nullopt;
            return reference(pid, *record);
        };
        if (after.empty()) {
            outcome = ProcessStopOutcome::stoppedPortFree();
        } else {
            std::optional<std::int32_t> newcomer;
            for (auto pid : after) {
                if (!before.contains(pid)) {
                    newcomer = pid;
                    break;
                }
            }
            outcome = newcomer ? ProcessStopOutcome::stoppedPortReopened(referenceOf(*newcomer))
                               : ProcessStopOutcome::stoppedPortStillUsed(referenceOf(after.front()));
        }
    }
    return StopReport{plan, std::move(outcome), survivors(watched)};
}

std::vector<ProcessRef> Stopper::descendants(std::int32_t pid) const {
    std::map<std::int32_t, std::vector<std::int32_t>> children;
    for (auto child : environment_->allPIDs()) {
        if (const auto record = environment_->process(child)) children[record->ppid].push_back(child);
    }
    std::vector<ProcessRef> result;
    std::unordered_set<std::int32_t> visited{pid};
    std::deque<std::int32_t> queue;
    if (auto it = children.find(pid); it != children.end()) queue.assign(it->second.begin(), it->second.end());
    while (!queue.empty()) {
        const std::int32_t next = queue.front();
        queue.pop_front();
        if (!visited.insert(next).second) continue;
        const auto record = environment_->process(next);
        if (!record) continue;
        result.push_back(reference(next, *record));
        if (auto it = children.find(next); it != children.end()) {
            queue.insert(queue.end(), it->second.begin(), it->second.end());
        }
    }
    return result;
}

bool Stopper::isAlive(const ProcessIdentity& identity) const {
    const auto record = environment_->process(identity.pid);
    return record && record->startTime == identity.startTime && !record->isZombie();
}

bool Stopper::waitUntilExited(const std::vector<ProcessIdentity>& identities) const {
    if (identities.empty()) return true;
    const std::int64_t pauses = pauseCount(waitSeconds_);
    for (std::int64_t check = 0; check <= pauses; ++check) {
        bool anyAlive = false;
        for (const auto& identity : identities) {
            if (isAlive(identity)) {
                anyAlive = true;
                break;
            }
        }
        if (!anyAlive) return true;
        if (check < pauses) sleep_(pollInterval);
    }
    return false;
}

std::vector<ProcessRef> Stopper::survivors(const std::vector<ProcessRef>& refs) const {
    std::vector<ProcessRef> alive;
    for (const auto& ref : refs) {
        if (isAlive(ref.identity)) alive.push_back(ref);
    }
    return alive;
}

bool Stopper::holdsListener(std::int32_t pid, std::uint16_t port) const {
    for (const auto& socket : environment_->listeningSocketsOf(pid)) {
        if (socket.port == port) return true;
    }
    return false;
}

std::unordered_set<std::int32_t> Stopper::listenerPIDs(std::uint16_t port) const {
    std::unordered_set<std::int32_t> pids;
    for (const auto& socket : environment_->listeningSockets()) {
        if (socket.port == port) pids.insert(socket.pid);
    }
    return pids;
}

} // namespace VardleCore
