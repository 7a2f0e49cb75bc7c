/*
 * Finds a folder that belongs to this user and is closed to others. privateFolder tries
 * XDG_RUNTIME_DIR first, then a per-user folder under the temporary one, which it creates if
 * needed. Both candidates pass through checkOpened, which returns nothing on success or a refusal
 * with the path and the problem; check runs the same test on a given path and changes nothing.
 */
#include "Platform/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "Platform/LocalSocket.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/UniqueFd.h"

namespace Platform {

namespace {

// Without info, as for a missing folder or a path that is too long, owner and mode keep their
// defaults.
RuntimeFolderRefusal refusal(const std::string& path, RuntimeFolderRefusal::Problem problem,
                             const struct stat* info = nullptr) {
    RuntimeFolderRefusal result;
    result.path = path;
    result.problem = problem;
    if (info != nullptr) {
        result.owner = info->st_uid;
        // Drops the file type bits: 040755 becomes 0755.
        result.mode = info->st_mode & 07777;
    }
    return result;
}

// Opens path as a folder without following a final symbolic link and checks
// it; with `tighten`, a folder of this user that is open to others is closed
// to 0700 through the descriptor (no path is looked up twice).
std::expected<void, RuntimeFolderRefusal> checkOpened(const std::string& path, bool tighten) {
    struct stat linkInfo {};
    if (::lstat(path.c_str(), &linkInfo) != 0) return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::missing));
    if (!S_ISDIR(linkInfo.st_mode)) {
        return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::notAFolder, &linkInfo));
    }
    // O_NOFOLLOW makes the open fail if a link replaced the folder after lstat. From here on the
    // checks and fchmod use the descriptor, so they concern one and the same folder.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Another user's private folder cannot be opened at all: its owner,
        // which the link's status tells, is the reason.
        const auto problem = linkInfo.st_uid != ::getuid() ? RuntimeFolderRefusal::Problem::foreignOwner
                                                           : RuntimeFolderRefusal::Problem::notAFolder;
        return std::unexpected(refusal(path, problem, &linkInfo));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::notAFolder, &linkInfo));
    }
    if (info.st_uid != ::getuid()) return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::foreignOwner, &info));
    // Any group or other bit counts: 0750 leaves 050 and is refused or tightened, 0700 leaves 0
    // and passes.
    if ((info.st_mode & 077) != 0) {
        if (!tighten || ::fchmod(fd.get(), 0700) != 0) {
            return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::openToOthers, &info));
        }
    }
    return {};
}

} // namespace

std::string RuntimeFolderRefusal::description() const {
    switch (problem) {
    case Problem::missing: return fmt::format("the folder {} does not exist", path);
    case Problem::notAFolder: return fmt::format("{} is not a folder", path);
    case Problem::foreignOwner: return fmt::format("the folder {} belongs to another user (uid {})", path, owner);
    case Problem::openToOthers: return fmt::format("the folder {} can be reached by other users (mode {:04o})", path, mode);
    case Problem::tooLong: return fmt::format("the path of the folder {} is too long for a socket in it", path);
    }
    return path;
}

std::expected<void, RuntimeFolderRefusal> RuntimeFolder::check(const std::string& path) {
    return checkOpened(path, false);
}

std::expected<std::string, RuntimeFolderRefusal> RuntimeFolder::privateFolder(std::string_view fallbackName,
                                                                             std::string_view socketName) {
    // An empty socketName means no socket is planned, so any length fits.
    const auto roomFor = [socketName](const std::string& folder) {
        return socketName.empty() || LocalSocket::fits(folder + "/" + std::string(socketName));
    };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        std::string path = runtime;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // A runtime folder that is too long or fails the check is not reported and not tightened;
        // control falls through to the fallback.
        if (roomFor(path) && checkOpened(path, false)) return path;
    }
    const std::string path = fmt::format("{}/{}-{}", temporaryFolder(), fallbackName, ::getuid());
    if (!roomFor(path)) return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::tooLong));
    // EEXIST is no failure, since an earlier run may have made the folder. Whatever stands there,
    // checkOpened decides next whether it is acceptable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(refusal(path, RuntimeFolderRefusal::Problem::missing));
    }
    if (auto checked = checkOpened(path, true); !checked) return std::unexpected(checked.error());
    return path;
}

} // namespace Platform
