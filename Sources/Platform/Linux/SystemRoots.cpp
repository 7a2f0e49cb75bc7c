/*
 * Builds a list of root folders: a fixed set of system folders, then the home folders in
 * /etc/passwd that no earlier root covers. Paths are compared as text, so symbolic links and ".."
 * are not resolved.
 */
#include "Platform/SystemRoots.h"

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace Platform {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// path equals folder, or lies below it.
bool isSameOrBelow(const std::string& path, const std::string& folder) {
    if (path == folder) {
        return true;
    }
    std::string prefix = folder;
    // The closing slash makes a match end at a whole component: /var covers /var/log but not
    // /variable.
    if (prefix.empty() || prefix.back() != '/') {
        prefix += '/';
    }
    return path.starts_with(prefix);
}

} // namespace

const std::vector<std::string>& systemFolders() {
    static const std::vector<std::string> folders{
        "/etc",  "/var",  "/usr", "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/boot",
        "/opt",  "/srv",  "/root", "/proc", "/sys", "/dev", "/run",   "/snap",  "/mnt",    "/media",
    };
    return folders;
}

std::vector<std::string> otherUsersHomeFolders(const std::string& homePath) {
    std::vector<std::string> homes;
    // A stream of our own keeps this safe beside other users of getpwent.
    std::FILE* file = std::fopen("/etc/passwd", "re");
    if (file == nullptr) {
        return homes;
    }
    const uid_t self = ::getuid();
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // Ends at the end of the file or at the first error, keeping the homes found so far. The
    // entry's strings live in buffer, which the next call overwrites, so the home is copied out.
    while (::fgetpwent_r(file, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
        if (result->pw_uid == self || result->pw_dir == nullptr) {
            continue;
        }
        std::string home = result->pw_dir;
        while (home.size() > 1 && home.back() == '/') {
            home.pop_back();
        }
        // Skips the user's own home and its parents: with homePath /home/me, an entry of /home
        // would otherwise take in the user's own files.
        if (!home.starts_with('/') || home == "/" || isSameOrBelow(homePath, home) || contains(homes, home)) {
            continue;
        }
        homes.push_back(std::move(home));
    }
    std::fclose(file);
    return homes;
}

std::vector<std::string> platformSystemRoots(const std::string& homePath) {
    std::vector<std::string> roots = systemFolders();
    for (std::string& home : otherUsersHomeFolders(homePath)) {
        // The roots grow during the loop, so a home listed earlier also covers a later one below
        // it, but not the reverse.
        const bool covered = std::any_of(roots.begin(), roots.end(),
                                         [&home](const std::string& root) { return isSameOrBelow(home, root); });
        if (!covered) {
            roots.push_back(std::move(home));
        }
    }
    return roots;
}

} // namespace Platform
