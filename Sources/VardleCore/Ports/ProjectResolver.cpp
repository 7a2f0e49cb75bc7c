/*
 * Climbs from a working folder towards the root, looking for the nearest folder that holds ".git",
 * and writes the result relative to home. Each test goes through the injected exists_, whose three
 * answers (yes, no, none in time) steer the climb.
 */
#include "VardleCore/Ports/ProjectResolver.h"

#include "Common/PathText.h"

namespace VardleCore {

ProjectResolver::ProjectResolver(std::string home, bool hasFullDiskAccess, ExistsTest exists)
    : home_(std::move(home)), hasFullDiskAccess_(hasFullDiskAccess), exists_(std::move(exists)) {}

const std::vector<std::string>& ProjectResolver::privacyFolders() {
    static const std::vector<std::string> folders = {"Documents", "Desktop", "Downloads", "Library/Mobile Documents",
                                                     "Library/CloudStorage"};
    return folders;
}

ProjectResolver::ExistsTest ProjectResolver::defaultExists() { return existsThrough(Platform::PathProbe::live()); }

ProjectResolver::ExistsTest ProjectResolver::existsThrough(Platform::PathProbe& probe) {
    // The probe is captured by reference, so the returned test is valid only while the probe
    // lives.
    return [&probe](const std::string& path) -> std::optional<bool> {
        switch (probe.presence(path)) {
        case Platform::PathPresence::present: return true;
        case Platform::PathPresence::absent: return false;
        case Platform::PathPresence::notAnswering: return std::nullopt;
        }
        return std::nullopt;
    };
}

std::string ProjectResolver::tildeForm(std::string_view path) const {
    if (path == home_) return "~";
    // The "/" test keeps sibling folders apart: with home "/Users/me", "/Users/me/x" becomes "~/x"
    // but "/Users/media" stays whole.
    if (path.starts_with(home_) && path.substr(home_.size()).starts_with('/')) {
        return "~" + std::string(path.substr(home_.size()));
    }
    return std::string(path);
}

bool ProjectResolver::isInPrivacyFolder(std::string_view path) const {
    for (const auto& folder : privacyFolders()) {
        const std::string q = home_ + "/" + folder;
        if (path == q || path.starts_with(q + "/")) return true;
    }
    return false;
}

ProjectInfo ProjectResolver::resolve(std::string_view workingDirectory) const {
    // This comes before the first exists_ call, so without Full Disk Access nothing inside a
    // protected folder is probed.
    if (!hasFullDiskAccess_ && isInPrivacyFolder(workingDirectory)) {
        return {tildeForm(workingDirectory), false};
    }
    if (workingDirectory != "/") {
        std::string current(workingDirectory);
        // The climb stops on reaching home, so a ".git" directly in home never makes it the
        // project.
        while (!current.empty() && current != home_) {
            const std::optional<bool> found = exists_(current + "/.git");
            if (!found) return {tildeForm(workingDirectory), false, true};
            if (*found) return {tildeForm(current), true};
            std::string parent = Common::deletingLastPathComponent(current);
            // The root is not tested either, and a path that has no shorter parent ends the loop
            // instead of repeating.
            if (parent == "/" || parent == current) break;
            current = std::move(parent);
        }
    }
    return {tildeForm(workingDirectory), false};
}

} // namespace VardleCore
