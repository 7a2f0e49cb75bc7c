#include "VardleCore/Agents/SessionBuilder.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "Common/PathText.h"
#include "Platform/PathProbe.h"

namespace VardleCore {

using QuorvelProcess::ProcessUsage;

struct SessionBuilder::Tables {
    struct Matched {
        AgentMatch match;
        std::vector<std::string> arguments; // as used for matching, empty elements removed
    };

    explicit Tables(const WorkingDirectoryFunction& workingDirectory_) : workingDirectory(workingDirectory_) {}

    std::vector<const ProcessUsage*> own; // the user's entries, in their order
    ProcessTable byPID;
    ChildrenTable children;
    std::unordered_map<std::int32_t, Matched> matches;
    std::vector<std::int32_t> roots; // ascending
    std::unordered_set<std::int32_t> rootSet;
    std::unordered_map<std::int32_t, std::int32_t> owner;     // process -> the root that owns it
    std::map<std::int32_t, std::vector<std::int32_t>> owned;  // root -> its processes, in walk order
    std::unordered_map<std::int32_t, std::int32_t> launchedBy; // root -> the root that launched it
    std::unordered_set<std::int32_t> launchers;
    std::map<std::int32_t, std::vector<std::int32_t>> companions; // orphan daemon -> its companions
    std::unordered_set<std::int32_t> attached;                   // companions attached to a daemon

    // The working folder of pid, read at most once per build.
    const std::optional<std::string>& folder(std::int32_t pid) {
        const auto [entry, inserted] = folders.try_emplace(pid);
        if (inserted) entry->second = workingDirectory(pid);
        return entry->second;
    }

private:
    const WorkingDirectoryFunction& workingDirectory;
    std::unordered_map<std::int32_t, std::optional<std::string>> folders;
};

namespace {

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

bool runsScripts(const ProcessUsage& process) {
    return process.path && AgentCatalog::isScriptHost(Common::lastPathComponent(*process.path));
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
    Tables tables = ownProcesses(entries, workingDirectory);
    matchProcesses(tables, arguments);
    resolveHelpers(tables);
    assignOwners(tables);
    attachCompanions(tables);
    findLaunchers(tables);
    std::vector<AgentSession> sessions = rootSessions(tables);
    for (auto& session : orphanDaemonSessions(tables)) sessions.push_back(std::move(session));
    sortOldestFirst(sessions);
    return sessions;
}

SessionBuilder::Tables SessionBuilder::ownProcesses(const std::vector<ProcessUsage>& entries,
                                                    const WorkingDirectoryFunction& workingDirectory) const {
    // Processes of other users take no part, not even as the links between
    // the user's own processes.
    Tables tables(workingDirectory);
    for (const auto& entry : entries) {
        if (entry.uid != uid) continue;
        tables.own.push_back(&entry);
        tables.byPID.try_emplace(entry.pid(), &entry);
    }
    for (const ProcessUsage* process : tables.own) tables.children[process->ppid].push_back(process->pid());
    return tables;
}

void SessionBuilder::matchProcesses(Tables& tables, const ArgumentsFunction& arguments) const {
    // Arguments are read only where they can decide the match, or for the
    // command line of a process recognised by its path: most processes are
    // neither, and their reads would be most of a refresh's cost. A program
    // that runs sandboxed commands is a plain process of whatever session
    // holds it, so it takes no place in the match table.
    const auto argumentsOf = [&arguments](std::int32_t pid) {
        std::vector<std::string> vector = arguments(pid).value_or(std::vector<std::string>{});
        std::erase_if(vector, [](const std::string& a) { return a.empty(); });
        return vector;
    };
    for (const ProcessUsage* process : tables.own) {
        if (!process->path || AgentCatalog::isSystemPath(*process->path)) continue;
        std::vector<std::string> vector;
        std::optional<AgentMatch> match;
        if (catalog.argumentsCanDecide(process->path)) {
            vector = argumentsOf(process->pid());
            match = catalog.match(process->path, vector);
        } else {
            match = catalog.match(process->path, {});
            if (match && match->role != AgentMatch::Role::sandbox) vector = argumentsOf(process->pid());
        }
        if (match && match->role != AgentMatch::Role::sandbox) {
            tables.matches.insert_or_assign(process->pid(), Tables::Matched{std::move(*match), std::move(vector)});
        }
    }
}

void SessionBuilder::resolveHelpers(Tables& tables) {
    // The nearest root, helper or daemon above a helper decides: of the same
    // tool, the helper runs for that session (a chat's "!rg"); of another tool
    // or none, the helper is the tool itself, started under another name.
    // Decided on the matches as read, so the order of the helpers does not
    // matter.
    using Role = AgentMatch::Role;
    std::vector<std::pair<std::int32_t, bool>> decisions; // helper, runs for a session above
    for (const auto& [pid, matched] : tables.matches) {
        if (matched.match.role != Role::helper) continue;
        bool below = false;
        std::unordered_set<std::int32_t> seen{pid};
        for (auto record = tables.byPID.find(pid); record != tables.byPID.end();) {
            const std::int32_t parent = record->second->ppid;
            if (!seen.insert(parent).second) break;
            if (const auto found = tables.matches.find(parent); found != tables.matches.end()
                && (found->second.match.role == Role::root || found->second.match.role == Role::helper
                    || found->second.match.role == Role::daemon)) {
                below = found->second.match.tool == matched.match.tool;
                break;
            }
            record = tables.byPID.find(parent);
        }
        decisions.emplace_back(pid, below);
    }
    for (const auto& [pid, below] : decisions) {
        if (below) {
            tables.matches.erase(pid);
        } else {
            tables.matches.at(pid).match.role = Role::root;
        }
    }
}

void SessionBuilder::assignOwners(Tables& tables) {
    for (const auto& [pid, matched] : tables.matches) {
        if (matched.match.role == AgentMatch::Role::root) tables.roots.push_back(pid);
    }
    std::sort(tables.roots.begin(), tables.roots.end());
    tables.rootSet.insert(tables.roots.begin(), tables.roots.end());

    // Breadth first from every root; the walk stops at other roots, whose
    // subtrees they claim for themselves.
    for (const std::int32_t root : tables.roots) {
        std::deque<std::int32_t> queue;
        if (const auto found = tables.children.find(root); found != tables.children.end()) {
            queue.assign(found->second.begin(), found->second.end());
        }
        while (!queue.empty()) {
            const std::int32_t c = queue.front();
            queue.pop_front();
            if (tables.rootSet.contains(c) || tables.owner.contains(c)) continue;
            tables.owner.emplace(c, root);
            tables.owned[root].push_back(c);
            if (const auto found = tables.children.find(c); found != tables.children.end()) {
                queue.insert(queue.end(), found->second.begin(), found->second.end());
            }
        }
    }
}

void SessionBuilder::attachCompanions(Tables& tables) {
    using Role = AgentMatch::Role;
    std::vector<std::int32_t> daemons;
    std::vector<std::int32_t> companions;
    for (const auto& [pid, matched] : tables.matches) {
        if (!tables.byPID.contains(pid)) continue;
        if (matched.match.role == Role::daemon) daemons.push_back(pid);
        if (matched.match.role == Role::companion && !tables.owner.contains(pid)) companions.push_back(pid);
    }
    std::sort(daemons.begin(), daemons.end());
    std::sort(companions.begin(), companions.end());
    for (const std::int32_t companion : companions) {
        const ProcessUsage& process = *tables.byPID.at(companion);
        const AgentTool tool = tables.matches.at(companion).match.tool;
        // One that a daemon of its tool started is that daemon's already.
        bool belowDaemon = false;
        std::unordered_set<std::int32_t> seen{companion};
        for (std::int32_t parent = process.ppid; seen.insert(parent).second;) {
            const auto record = tables.byPID.find(parent);
            if (record == tables.byPID.end()) break;
            if (const auto found = tables.matches.find(parent); found != tables.matches.end()
                && found->second.match.role == Role::daemon && found->second.match.tool == tool) {
                belowDaemon = true;
                break;
            }
            parent = record->second->ppid;
        }
        if (belowDaemon) {
            tables.attached.insert(companion);
            continue;
        }
        // The daemon of the same tool and program; of several, the one that
        // started nearest in time to the companion, then the lowest pid.
        std::optional<std::int32_t> chosen;
        std::uint64_t chosenDistance = 0;
        for (const std::int32_t daemon : daemons) {
            const ProcessUsage& candidate = *tables.byPID.at(daemon);
            if (tables.matches.at(daemon).match.tool != tool || candidate.path != process.path) continue;
            const std::uint64_t a = candidate.identity.startTime;
            const std::uint64_t b = process.identity.startTime;
            const std::uint64_t distance = a > b ? a - b : b - a;
            if (!chosen || distance < chosenDistance) {
                chosen = daemon;
                chosenDistance = distance;
            }
        }
        if (!chosen) continue;
        tables.attached.insert(companion);
        if (const auto root = tables.owner.find(*chosen); root != tables.owner.end()) {
            // A daemon that a root owns: the companion and what runs below it
            // join that root's session.
            tables.owner.emplace(companion, root->second);
            tables.owned[root->second].push_back(companion);
            for (const auto& below : descendants(companion, tables.children, tables.byPID, tables.rootSet)) {
                if (tables.owner.emplace(below.pid(), root->second).second) tables.owned[root->second].push_back(below.pid());
            }
        } else {
            tables.companions[*chosen].push_back(companion);
        }
    }
}

void SessionBuilder::findLaunchers(Tables& tables) {
    // The script a root runs as an absolute path; a relative one is taken
    // from the process's working folder, as its script host took it.
    const auto scriptPath = [&tables](std::int32_t pid) -> std::optional<std::filesystem::path> {
        const auto script = scriptArgument(tables.matches.at(pid).arguments);
        if (!script) return std::nullopt;
        std::filesystem::path path(*script);
        if (path.is_relative()) {
            const auto& folder = tables.folder(pid);
            if (!folder) return std::nullopt;
            path = std::filesystem::path(*folder) / path;
        }
        return path.lexically_normal();
    };
    // The same script: the same text, the same path once resolved, or (through
    // a symbolic link such as node_modules/.bin/x) the same file.
    const auto sameScript = [&](std::int32_t parent, std::int32_t child) {
        const auto parentScript = scriptArgument(tables.matches.at(parent).arguments);
        const auto childScript = scriptArgument(tables.matches.at(child).arguments);
        if (!parentScript || !childScript) return false;
        if (*parentScript == *childScript) return true;
        const auto parentPath = scriptPath(parent);
        const auto childPath = scriptPath(child);
        if (!parentPath || !childPath) return false;
        if (*parentPath == *childPath) return true;
        // Following the links means looking into the folders: never on a
        // mount that may not answer, where the look could hold the pass.
        const Platform::PathProbe& probe = Platform::PathProbe::live();
        if (probe.mayNotAnswer(parentPath->string()) || probe.mayNotAnswer(childPath->string())) return false;
        std::error_code error;
        return std::filesystem::equivalent(*parentPath, *childPath, error) && !error;
    };

    // A tool that starts itself again as its direct child (the same program
    // and script, other options), or whose script hands over to the tool's
    // native program, and waits for it: the parent is the child's launcher,
    // not a session of its own. Roots linked through any other process stay
    // separate sessions.
    for (const std::int32_t pid : tables.roots) {
        const auto record = tables.byPID.find(pid);
        if (record == tables.byPID.end()) continue;
        const std::int32_t parent = record->second->ppid;
        const auto parentRecord = tables.byPID.find(parent);
        const auto parentMatch = tables.matches.find(parent);
        if (parentRecord == tables.byPID.end() || parentMatch == tables.matches.end()
            || !tables.rootSet.contains(parent)) {
            continue;
        }
        const ProcessUsage& childProcess = *record->second;
        const ProcessUsage& parentProcess = *parentRecord->second;
        if (parentMatch->second.match.tool != tables.matches.at(pid).match.tool) continue;
        const bool relaunch = parentProcess.path == childProcess.path && sameScript(parent, pid);
        const bool handOver = runsScripts(parentProcess) && !runsScripts(childProcess);
        if (relaunch || handOver) tables.launchedBy.try_emplace(pid, parent);
    }
    for (const auto& [child, parent] : tables.launchedBy) tables.launchers.insert(parent);
}

std::vector<AgentSession> SessionBuilder::rootSessions(Tables& tables) const {
    std::vector<AgentSession> sessions;
    for (const std::int32_t pid : tables.roots) {
        const auto record = tables.byPID.find(pid);
        if (record == tables.byPID.end() || tables.launchers.contains(pid)) continue;
        const Tables::Matched& matched = tables.matches.at(pid);

        std::vector<std::int32_t> pids;
        if (const auto found = tables.owned.find(pid); found != tables.owned.end()) pids = found->second;
        const auto launcher = tables.launchedBy.find(pid);
        if (launcher != tables.launchedBy.end()) {
            // Whatever else the launcher started belongs to this session too.
            if (const auto found = tables.owned.find(launcher->second); found != tables.owned.end()) {
                pids.insert(pids.end(), found->second.begin(), found->second.end());
            }
        }
        std::sort(pids.begin(), pids.end());
        std::vector<ProcessUsage> members;
        for (const std::int32_t c : pids) {
            if (const auto child = tables.byPID.find(c); child != tables.byPID.end()) members.push_back(*child->second);
        }

        // The launcher, or a wrapper of the same tool directly above the root.
        const ProcessUsage* wrapper = nullptr;
        const std::int32_t parent = record->second->ppid;
        if (const auto parentRecord = tables.byPID.find(parent); parentRecord != tables.byPID.end()) {
            if (const auto parentMatch = tables.matches.find(parent);
                launcher != tables.launchedBy.end()
                || (parentMatch != tables.matches.end() && parentMatch->second.match.role == AgentMatch::Role::wrapper
                    && parentMatch->second.match.tool == matched.match.tool)) {
                wrapper = parentRecord->second;
            }
        }
        sessions.push_back(makeSession(tables, pid, std::move(members), wrapper, false));
    }
    return sessions;
}

std::vector<AgentSession> SessionBuilder::orphanDaemonSessions(Tables& tables) const {
    // A daemon that some root owns is only a child of that root's session. A
    // companion whose daemon is gone (the daemon was stopped and it was left
    // behind) stands for that daemon's session.
    std::vector<std::int32_t> daemons;
    for (const auto& [pid, matched] : tables.matches) {
        const auto role = matched.match.role;
        if ((role == AgentMatch::Role::daemon || (role == AgentMatch::Role::companion && !tables.attached.contains(pid)))
            && tables.byPID.contains(pid) && !tables.owner.contains(pid)) {
            daemons.push_back(pid);
        }
    }
    std::sort(daemons.begin(), daemons.end());
    std::vector<AgentSession> sessions;
    for (const std::int32_t pid : daemons) {
        auto members = descendants(pid, tables.children, tables.byPID, tables.rootSet);
        if (const auto found = tables.companions.find(pid); found != tables.companions.end()) {
            // The daemon's companions after its own descendants, each followed by its own.
            for (const std::int32_t companion : found->second) {
                members.push_back(*tables.byPID.at(companion));
                for (auto& below : descendants(companion, tables.children, tables.byPID, tables.rootSet)) {
                    members.push_back(std::move(below));
                }
            }
        }
        sessions.push_back(makeSession(tables, pid, std::move(members), nullptr, true));
    }
    return sessions;
}

AgentSession SessionBuilder::makeSession(Tables& tables, std::int32_t pid, std::vector<ProcessUsage> members,
                                         const ProcessUsage* wrapper, bool isOrphanDaemon) const {
    const ProcessUsage& root = *tables.byPID.at(pid);
    const Tables::Matched& matched = tables.matches.at(pid);
    AgentSession session;
    session.tool = matched.match.tool;
    session.version = matched.match.version;
    session.managedBy = matched.match.managedBy;
    session.isOrphanDaemon = isOrphanDaemon;
    session.root = ProcessRef{root.identity, root.name, root.path, matched.arguments};
    if (wrapper) session.wrapper = wrapper->identity;
    session.startTime = root.identity.startTime;

    // Members: the root, the children in their order, then the wrapper.
    std::uint64_t footprint = root.footprint;
    std::optional<double> cpu = root.cpuPercent;
    const auto add = [&](const ProcessUsage& member) {
        footprint = addSaturating(footprint, member.footprint);
        if (member.cpuPercent) cpu = cpu.value_or(0.0) + *member.cpuPercent;
    };
    for (const auto& child : members) add(child);
    if (wrapper) add(*wrapper);
    session.footprint = footprint;
    session.cpuPercent = cpu;

    // The Cursor editor serves many folders; its own working folder names none of them.
    const bool isCursorEditor = matched.match.tool == AgentTool::cursor && !matched.match.managedBy && root.path
                                && root.path->ends_with(".app/Contents/MacOS/Cursor");
    if (!isCursorEditor) {
        if (const auto& folder = tables.folder(pid)) session.project = resolver.resolve(*folder);
    }
    session.children = std::move(members);
    return session;
}

void SessionBuilder::sortOldestFirst(std::vector<AgentSession>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSession& a, const AgentSession& b) {
        if (a.startTime != b.startTime) return a.startTime < b.startTime;
        return a.root.pid() < b.root.pid();
    });
}

} // namespace VardleCore
