#include "VardleCore/Agents/SessionBuilder.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace VardleCore {

using QuorvelProcess::ProcessUsage;

namespace {

struct Matched {
    AgentMatch match;
    std::vector<std::string> arguments; // as used for matching, empty elements removed
};

// The script a script host runs: its first argument after the program that is
// not an option.
std::optional<std::string> scriptArgument(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].starts_with('-')) return arguments[i];
    }
    return std::nullopt;
}

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

std::vector<ProcessUsage> SessionBuilder::descendants(std::int32_t pid, const ChildrenTable& children,
                                                      const ProcessTable& byPID,
                                                      const std::unordered_set<std::int32_t>& excluding) {
    std::vector<ProcessUsage> result;
    std::unordered_set<std::int32_t> seen{pid};
    std::deque<std::int32_t> queue;
    const auto enqueueChildren = [&](std::int32_t parent) {
        if (const auto found = children.find(parent); found != children.end()) {
            queue.insert(queue.end(), found->second.begin(), found->second.end());
        }
    };
    enqueueChildren(pid);
    while (!queue.empty()) {
        const std::int32_t c = queue.front();
        queue.pop_front();
        if (!seen.insert(c).second) continue;
        if (excluding.contains(c)) continue;
        if (const auto record = byPID.find(c); record != byPID.end()) {
            result.push_back(*record->second);
            enqueueChildren(c);
        }
    }
    return result;
}

std::vector<AgentSession> SessionBuilder::build(const std::vector<ProcessUsage>& entries,
                                                const ArgumentsFunction& arguments,
                                                const WorkingDirectoryFunction& workingDirectory) const {
    // 1, 2: the own processes, indexed by pid (the first entry of a pid wins).
    std::vector<const ProcessUsage*> own;
    ProcessTable byPID;
    for (const auto& entry : entries) {
        if (entry.uid != uid) continue;
        own.push_back(&entry);
        byPID.try_emplace(entry.pid(), &entry);
    }

    // 3: the match table. Arguments are read only where they can decide the
    // match, or for the command line of a process recognised by its path: most
    // processes are neither, and their reads would be most of a refresh's cost.
    std::unordered_map<std::int32_t, Matched> matches;
    const auto argumentsOf = [&arguments](std::int32_t pid) {
        std::vector<std::string> vector = arguments(pid).value_or(std::vector<std::string>{});
        std::erase_if(vector, [](const std::string& a) { return a.empty(); });
        return vector;
    };
    for (const ProcessUsage* process : own) {
        if (!process->path || AgentCatalog::isSystemPath(*process->path)) continue;
        std::vector<std::string> vector;
        std::optional<AgentMatch> match;
        if (catalog.argumentsCanDecide(process->path)) {
            vector = argumentsOf(process->pid());
            match = catalog.match(process->path, vector);
        } else {
            match = catalog.match(process->path, {});
            if (match) vector = argumentsOf(process->pid());
        }
        if (match) matches.insert_or_assign(process->pid(), Matched{std::move(*match), std::move(vector)});
    }

    // 4: the children table.
    ChildrenTable children;
    for (const ProcessUsage* process : own) children[process->ppid].push_back(process->pid());

    // 5: the roots, in ascending pid order.
    std::vector<std::int32_t> roots;
    for (const auto& [pid, matched] : matches) {
        if (matched.match.role == AgentMatch::Role::root) roots.push_back(pid);
    }
    std::sort(roots.begin(), roots.end());
    const std::unordered_set<std::int32_t> rootSet(roots.begin(), roots.end());

    // 6: every own process to its nearest root ancestor; the walk stops at other roots.
    std::unordered_map<std::int32_t, std::int32_t> owner;
    std::map<std::int32_t, std::vector<std::int32_t>> owned;
    for (const std::int32_t root : roots) {
        std::deque<std::int32_t> queue;
        if (const auto found = children.find(root); found != children.end()) {
            queue.assign(found->second.begin(), found->second.end());
        }
        while (!queue.empty()) {
            const std::int32_t c = queue.front();
            queue.pop_front();
            if (rootSet.contains(c) || owner.contains(c)) continue;
            owner.emplace(c, root);
            owned[root].push_back(c);
            if (const auto found = children.find(c); found != children.end()) {
                queue.insert(queue.end(), found->second.begin(), found->second.end());
            }
        }
    }

    const auto makeSession = [&](std::int32_t pid, const Matched& matched, std::vector<ProcessUsage> members,
                                 std::optional<QuorvelProcess::ProcessIdentity> wrapper,
                                 const ProcessUsage* wrapperRecord, bool isOrphanDaemon) {
        const ProcessUsage& root = *byPID.at(pid);
        AgentSession session;
        session.tool = matched.match.tool;
        session.version = matched.match.version;
        session.managedBy = matched.match.managedBy;
        session.isOrphanDaemon = isOrphanDaemon;
        session.root = ProcessRef{root.identity, root.name, root.path, matched.arguments};
        session.wrapper = wrapper;
        session.startTime = root.identity.startTime;

        // Members: the root, the children in their order, then the wrapper.
        std::uint64_t footprint = root.footprint;
        std::optional<double> cpu = root.cpuPercent;
        const auto add = [&](const ProcessUsage& member) {
            footprint = addSaturating(footprint, member.footprint);
            if (member.cpuPercent) cpu = cpu.value_or(0.0) + *member.cpuPercent;
        };
        for (const auto& child : members) add(child);
        if (wrapperRecord) add(*wrapperRecord);
        session.footprint = footprint;
        session.cpuPercent = cpu;

        const bool isCursorEditor = matched.match.tool == AgentTool::cursor && !matched.match.managedBy && root.path
                                    && root.path->ends_with(".app/Contents/MacOS/Cursor");
        if (!isCursorEditor) {
            if (const auto folder = workingDirectory(pid)) session.project = resolver.resolve(*folder);
        }
        session.children = std::move(members);
        return session;
    };

    // A tool that starts itself again as its direct child (the same program and
    // script, other options) and waits for it: the parent is the child's
    // launcher, not a session of its own. Roots linked through any other
    // process stay separate sessions.
    std::unordered_map<std::int32_t, std::int32_t> relaunchedBy; // child root -> parent root
    for (const std::int32_t pid : roots) {
        const auto record = byPID.find(pid);
        if (record == byPID.end()) continue;
        const std::int32_t parent = record->second->ppid;
        const auto parentRecord = byPID.find(parent);
        const auto parentMatch = matches.find(parent);
        if (parentRecord == byPID.end() || parentMatch == matches.end() || !rootSet.contains(parent)) continue;
        const Matched& child = matches.at(pid);
        const auto script = scriptArgument(child.arguments);
        if (parentMatch->second.match.tool == child.match.tool && parentRecord->second->path == record->second->path
            && script && scriptArgument(parentMatch->second.arguments) == script) {
            relaunchedBy.try_emplace(pid, parent);
        }
    }
    std::unordered_set<std::int32_t> relaunchers;
    for (const auto& [child, parent] : relaunchedBy) relaunchers.insert(parent);

    std::vector<AgentSession> sessions;

    // 7: one session per root.
    for (const std::int32_t pid : roots) {
        const auto record = byPID.find(pid);
        if (record == byPID.end() || relaunchers.contains(pid)) continue;
        const Matched& matched = matches.at(pid);

        std::vector<std::int32_t> pids;
        if (const auto found = owned.find(pid); found != owned.end()) pids = found->second;
        const auto relauncher = relaunchedBy.find(pid);
        if (relauncher != relaunchedBy.end()) {
            // Whatever else the launcher started belongs to this session too.
            if (const auto found = owned.find(relauncher->second); found != owned.end()) {
                pids.insert(pids.end(), found->second.begin(), found->second.end());
            }
        }
        std::sort(pids.begin(), pids.end());
        std::vector<ProcessUsage> members;
        for (const std::int32_t c : pids) {
            if (const auto child = byPID.find(c); child != byPID.end()) members.push_back(*child->second);
        }

        std::optional<QuorvelProcess::ProcessIdentity> wrapper;
        const ProcessUsage* wrapperRecord = nullptr;
        const std::int32_t parent = record->second->ppid;
        if (const auto parentRecord = byPID.find(parent); parentRecord != byPID.end()) {
            if (const auto parentMatch = matches.find(parent);
                relauncher != relaunchedBy.end()
                || (parentMatch != matches.end() && parentMatch->second.match.role == AgentMatch::Role::wrapper
                    && parentMatch->second.match.tool == matched.match.tool)) {
                wrapper = parentRecord->second->identity;
                wrapperRecord = parentRecord->second;
            }
        }
        sessions.push_back(makeSession(pid, matched, std::move(members), wrapper, wrapperRecord, false));
    }

    // 8: daemons that no root owns are sessions of their own.
    std::vector<std::int32_t> daemons;
    for (const auto& [pid, matched] : matches) {
        if (matched.match.role == AgentMatch::Role::daemon && byPID.contains(pid) && !owner.contains(pid)) {
            daemons.push_back(pid);
        }
    }
    std::sort(daemons.begin(), daemons.end());
    for (const std::int32_t pid : daemons) {
        auto members = descendants(pid, children, byPID, rootSet);
        sessions.push_back(makeSession(pid, matches.at(pid), std::move(members), std::nullopt, nullptr, true));
    }

    // 9: oldest first, then by root pid.
    std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSession& a, const AgentSession& b) {
        if (a.startTime != b.startTime) return a.startTime < b.startTime;
        return a.root.pid() < b.root.pid();
    });
    return sessions;
}

} // namespace VardleCore
