#pragma once
// Turns one sample of all processes into the agent sessions of one user:
// every recognised root with the own processes below it and its launcher,
// and every recognised daemon that no root owns, with the companions that
// run beside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "QuorvelProcess/ProcessSampler.h"
#include "VardleCore/Agents/AgentCatalog.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace VardleCore {

class SessionBuilder {
public:
    // A process's argument vector, or nothing.
    using ArgumentsFunction = std::function<std::optional<std::vector<std::string>>(std::int32_t pid)>;
    // A process's working folder, or nothing.
    using WorkingDirectoryFunction = std::function<std::optional<std::string>(std::int32_t pid)>;

    SessionBuilder(AgentCatalog catalog_, ProjectResolver resolver_, std::uint32_t uid_)
        : catalog(std::move(catalog_)), resolver(std::move(resolver_)), uid(uid_) {}

    AgentCatalog catalog;
    ProjectResolver resolver;
    std::uint32_t uid; // the user whose processes count

    // entries: one sample of all processes, in any order. arguments is called
    // at most once per own process with a usable executable path, in the order
    // of the entries, and only where the arguments can decide the match or the
    // process is recognised by its path alone; workingDirectory at most once
    // per session, and once more for a launcher whose script path is relative.
    // Neither is kept. The sessions come oldest first (then by root pid).
    std::vector<AgentSession> build(const std::vector<QuorvelProcess::ProcessUsage>& entries,
                                    const ArgumentsFunction& arguments,
                                    const WorkingDirectoryFunction& workingDirectory) const;

private:
    using ChildrenTable = std::unordered_map<std::int32_t, std::vector<std::int32_t>>;
    using ProcessTable = std::unordered_map<std::int32_t, const QuorvelProcess::ProcessUsage*>;

    // The working tables of one build, all keyed by pid.
    struct Tables;

    // The entries of the user, indexed by pid (the first entry of a pid wins),
    // and the children of every parent.
    Tables ownProcesses(const std::vector<QuorvelProcess::ProcessUsage>& entries,
                        const WorkingDirectoryFunction& workingDirectory) const;
    // The match of every own process with a usable path, with the arguments used.
    void matchProcesses(Tables& tables, const ArgumentsFunction& arguments) const;
    // Every helper below a root, helper or daemon of the same tool becomes a
    // plain process of the session above it; every other helper a root.
    static void resolveHelpers(Tables& tables);
    // The roots, and every own process to its nearest root ancestor.
    static void assignOwners(Tables& tables);
    // Every companion that no root owns to the daemon that runs the same
    // program, and through it to that daemon's session.
    static void attachCompanions(Tables& tables);
    // The roots started by another root that waits for them: that root is
    // their launcher, not a session of its own.
    static void findLaunchers(Tables& tables);
    // One session per root that launched no other root, in ascending pid order.
    std::vector<AgentSession> rootSessions(Tables& tables) const;
    // One session per daemon that no root owns, with its descendants down to
    // the roots and its companions; one per companion left without a daemon.
    std::vector<AgentSession> orphanDaemonSessions(Tables& tables) const;
    // The session of pid with these members below it and the wrapper above it:
    // the match, the sums and the project of its working folder.
    AgentSession makeSession(Tables& tables, std::int32_t pid, std::vector<QuorvelProcess::ProcessUsage> members,
                             const QuorvelProcess::ProcessUsage* wrapper, bool isOrphanDaemon) const;
    // Oldest first, then by root pid.
    static void sortOldestFirst(std::vector<AgentSession>& sessions);

    // The records of pid's descendants, breadth first, without going below
    // the pids in excluding.
    static std::vector<QuorvelProcess::ProcessUsage> descendants(std::int32_t pid, const ChildrenTable& children,
                                                                 const ProcessTable& byPID,
                                                                 const std::unordered_set<std::int32_t>& excluding);
};

} // namespace VardleCore
