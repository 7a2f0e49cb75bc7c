/*
 * Derives the paths of a suite folder and creates its directories. The constructor standardises
 * the path once, and the paths of the records, lock and settings are then built from that stored
 * text on demand. prepare() makes the directories through a recursive helper, while reachable()
 * gathers the folders open to this process from the sandbox state, the real home and an optional
 * group.
 */
#include "QuorvelSuite/SuiteFolder.h"

#include <cerrno>

#include <sys/stat.h>

#include "Common/PathText.h"
#include "Platform/HomeFolder.h"
#include "Platform/UserFolders.h"

namespace QuorvelSuite {
namespace {

// mkdir -p with mode 0700 for every folder it creates; existing folders
// (also through a link) are accepted unchanged.
std::expected<void, Platform::FileError> makeFolder(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return {};
        return std::unexpected(Platform::FileError{ENOTDIR, path, "create the folder"});
    }
    const std::string parent = Common::deletingLastPathComponent(path);
    // Missing ancestors are made first, from the top down. An empty parent, or one equal to the
    // path, ends the recursion where nothing is left to strip.
    if (!parent.empty() && parent != path) {
        if (auto made = makeFolder(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        // Saved at once, because the stat below may overwrite errno. EEXIST can mean that another
        // process made the folder since the first check, which counts as success.
        const int error = errno;
        if (error == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
        return std::unexpected(Platform::FileError{error, path, "create the folder"});
    }
    // The umask may have taken bits away; the folder is private either way.
    ::chmod(path.c_str(), 0700);
    return {};
}

} // namespace

SuiteFolder::SuiteFolder(std::string_view url_) : url(Common::standardizingPath(url_)) {
    // Keeps url from ever being empty after construction; an empty result becomes the root.
    if (url.empty()) url.push_back('/');
}

std::string SuiteFolder::glancesURL() const { return Common::appendingPathComponent(url, "glances"); }

std::string SuiteFolder::glanceURL(SuiteApp app) const {
    return Common::appendingPathComponent(glancesURL(), glanceFileName(app));
}

std::string SuiteFolder::lockURL() const { return Common::appendingPathComponent(url, "host.lock"); }

std::string SuiteFolder::settingsURL() const { return Common::appendingPathComponent(url, "settings.json"); }

std::expected<void, Platform::FileError> SuiteFolder::prepare() const {
    if (auto made = makeFolder(url); !made) return made;
    // A failure here leaves the suite folder made above in place.
    return makeFolder(glancesURL());
}

std::string SuiteFolder::realHome() { return Platform::realHomeFolder(); }

SuiteFolder SuiteFolder::plain(std::string_view home) {
    return SuiteFolder(Common::appendingPathComponent(Platform::homeDataFolder(home), dataRelativePath));
}

std::optional<SuiteFolder> SuiteFolder::group(std::string_view) { return std::nullopt; }

bool SuiteFolder::isSandboxed() { return Platform::isSandboxed(); }

std::vector<SuiteFolder> SuiteFolder::reachable(const std::optional<std::string>& groupIdentifier) {
    std::vector<SuiteFolder> folders;
    // A sandboxed process ends up with an empty list, since group() yields nothing, so callers
    // have to cope with having no folder.
    if (!isSandboxed()) folders.push_back(plain(realHome()));
    if (groupIdentifier) {
        if (auto folder = group(*groupIdentifier)) folders.push_back(std::move(*folder));
    }
    return folders;
}

} // namespace QuorvelSuite
