#pragma once
// Turns one sample of all processes into the agent sessions of one user:
// every recognised root with the own processes below it and its launcher,
// and every recognised daemon that no root owns.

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
    // per session. Neither is kept. The sessions come oldest first (then by
    // root pid).
    std::vector<AgentSession> build(const std::vector<QuorvelProcess::ProcessUsage>& entries,
                                    const ArgumentsFunction& arguments,
                                    const WorkingDirectoryFunction& workingDirectory) const;

private:
    using ChildrenTable = std::unordered_map<std::int32_t, std::vector<std::int32_t>>;
    using ProcessTable = std::unordered_map<std::int32_t, const QuorvelProcess::ProcessUsage*>;

    // The records of pid's descendants, breadth first, without going below
    // the pids in excluding.
    static std::vector<QuorvelProcess::ProcessUsage> descendants(std::int32_t pid, const ChildrenTable& children,
                                                                 const ProcessTable& byPID,
                                                                 const std::unordered_set<std::int32_t>& excluding);
};

} // namespace VardleCore
