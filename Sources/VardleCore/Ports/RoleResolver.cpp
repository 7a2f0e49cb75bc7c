/*
 * Takes the classifier's role and revises it only for application parts and plain processes; other
 * roles pass through. Two bounded walks up the parent chain supply the evidence: one looks for the
 * owning application, the other for a launchd job or an interactive shell. Both read processes
 * through the environment and labels from the jobs table.
 */
#include "VardleCore/Ports/RoleResolver.h"

#include "VardleCore/Ports/Protected.h"
#include "VardleCore/Ports/Runners.h"

namespace VardleCore {
namespace {

// A label of a job the user installed: neither the system's nor one that
// launchd gives the applications it launches.
bool isUserJobLabel(const std::string& label) {
    return !label.starts_with("com.apple.") && !label.starts_with("application.");
}

} // namespace

ListenerRole RoleResolver::backgroundService(const std::string& label) const {
    auto stop = LaunchdJobs::stopCommand(label, classifier_.uid());
    auto keeps = classifier_.keepsAlive(label);
    return ListenerRole::backgroundService(label, std::move(stop), keeps);
}

ListenerRole RoleResolver::role(const ListenerFacts& facts, const LaunchdJobs& jobs) const {
    ListenerRole own = classifier_.classify(facts);
    if (own.is(ListenerRole::Kind::partOfApp)) {
        if (isRunByItsApp(facts.pid, facts.executablePath, jobs)) return own;
        // The application does not run this program, so its own job label is tried before those of
        // its ancestors.
        if (auto label = jobs.label(facts.pid); label && isUserJobLabel(*label)) return backgroundService(*label);
        return resolvePlain(facts.pid, facts.port, jobs, ListenerRole::plainProcess());
    }
    if (own.is(ListenerRole::Kind::plainProcess)) {
        return resolvePlain(facts.pid, facts.port, jobs, ListenerRole::plainProcess());
    }
    return own;
}

bool RoleResolver::isRunByItsApp(std::int32_t pid, const std::optional<std::string>& path,
                                 const LaunchdJobs& jobs) const {
    if (auto label = jobs.label(pid); label && label->starts_with("application.")) return true;
    if (!path) return false;
    const auto bundleEnd = path->find(".app/");
    if (bundleEnd == std::string::npos) return false;
    // The 5 keeps ".app/" itself. The first match is the outermost bundle:
    // "/Applications/A.app/Contents/B.app/x" gives "/Applications/A.app/".
    const std::string bundle = path->substr(0, bundleEnd + 5);
    std::int32_t current = pid;
    for (int step = 0; step < maximumSteps; ++step) {
        const auto info = environment_.process(current);
        // A parent pid below 2 means launchd or none, so there is no application left to find.
        if (!info || info->ppid < 2) return false;
        current = info->ppid;
        if (auto label = jobs.label(current); label && label->starts_with("application.")) {
            // The labelled ancestor must also run from the same bundle; a program started from
            // another application, such as a terminal, is not part of its own.
            if (auto parentPath = environment_.executablePath(current); parentPath && parentPath->starts_with(bundle)) {
                return true;
            }
        }
    }
    return false;
}

ListenerRole RoleResolver::resolvePlain(std::int32_t pid, std::optional<std::uint16_t> /*port*/,
                                        const LaunchdJobs& jobs, const ListenerRole& own) const {
    std::int32_t current = pid;
    for (int step = 0; step < maximumSteps; ++step) {
        const auto info = environment_.process(current);
        if (!info || info->ppid < 2) return own;
        const auto parent = environment_.process(info->ppid);
        if (!parent) return own;
        current = info->ppid;
        // Unreadable arguments become an empty list, which never counts as a wrapper, so such a
        // shell is taken as interactive and ends the walk.
        const auto parentArguments = environment_.arguments(current).value_or(std::vector<std::string>{});
        // The shell test precedes the label test, so an interactive shell decides even if it
        // carries a user job's label itself.
        if (Protected::shells().contains(Protected::normalised(parent->name)) &&
            !Runners::isCommandWrapper(parent->name, parentArguments)) {
            return own;
        }
        if (auto label = jobs.label(current); label && isUserJobLabel(*label)) return backgroundService(*label);
    }
    return own;
}

} // namespace VardleCore
