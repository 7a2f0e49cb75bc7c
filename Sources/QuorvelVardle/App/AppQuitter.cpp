#include "QuorvelVardle/App/AppQuitter.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include <unistd.h>

#include "Common/PathText.h"
#include "QuorvelProcess/ProcessReader.h"

namespace QuorvelVardle {

namespace {

using QuorvelProcess::ProcessReader;

// The folder as a canonical path text: dot segments removed, and the links of
// a folder that exists resolved (program paths are read resolved).
std::string canonicalFolder(const std::string& path) {
    std::string standard = Common::standardizingPath(path);
    if (char* resolved = ::realpath(standard.c_str(), nullptr)) {
        standard = resolved;
        std::free(resolved);
    }
    return standard;
}

bool isInside(const std::string& path, const std::string& folder) {
    if (folder.empty() || folder == "/") return false;
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

} // namespace

std::vector<AppQuitter::RunningApplication> AppQuitter::runningApplications(const std::string& bundlePath) {
    const std::string folder = canonicalFolder(bundlePath);
    const std::uint32_t uid = ::getuid();
    const auto self = static_cast<std::int32_t>(::getpid());

    struct Candidate {
        ProcessReader::BSDInfo info;
        std::string path;
    };
    // Every process of this user whose program lies in the folder, by pid.
    std::map<std::int32_t, Candidate> inside;
    for (const std::int32_t pid : ProcessReader::allPIDs()) {
        const auto info = ProcessReader::bsdInfo(pid);
        if (!info || info->uid != uid || info->isZombie()) continue;
        const auto path = ProcessReader::executablePath(pid);
        if (!path || !isInside(Common::standardizingPath(*path), folder)) continue;
        inside.emplace(pid, Candidate{*info, *path});
    }
    std::vector<RunningApplication> roots;
    for (const auto& [pid, candidate] : inside) {
        if (pid == self) continue;
        // A parent running from the same folder makes this a helper of that
        // application, which the root's quit takes care of.
        if (inside.contains(candidate.info.ppid)) continue;
        if (candidate.info.ppid > 0) {
            const auto parentPath = ProcessReader::executablePath(candidate.info.ppid);
            if (parentPath && isInside(Common::standardizingPath(*parentPath), folder)) continue;
        }
        roots.push_back(RunningApplication{{pid, candidate.info.startTime}, candidate.path});
    }
    return roots;
}

bool AppQuitter::quit(const std::string& bundlePath, VardleCore::SignalSender& sender) {
    bool accepted = false;
    for (const auto& application : runningApplications(bundlePath)) {
        // Every application found is asked, whatever the earlier answers.
        if (sender.sendTerminate(application.identity) == 0) accepted = true;
    }
    return accepted;
}

bool AppQuitter::quit(const std::string& bundlePath) {
    VardleCore::LiveSignalSender sender;
    return quit(bundlePath, sender);
}

} // namespace QuorvelVardle
