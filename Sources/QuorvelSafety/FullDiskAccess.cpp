#include "QuorvelSafety/FullDiskAccess.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/PathText.h"
#include "Platform/PrivacyFolders.h"

namespace QuorvelSafety {

namespace {

// Whether an object exists at path, following symbolic links.
bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

std::optional<bool> FullDiskAccess::isGranted(const std::string& home) {
    if (!Platform::hasPrivacyProtectedFolders()) {
        return true;
    }
    return probe(home);
}

std::optional<bool> FullDiskAccess::probe(const std::string& home) {
    const std::string database =
        Common::appendingPathComponent(home, "Library/Application Support/com.apple.TCC/TCC.db");
    if (exists(database)) {
        // Non-blocking, so that a named pipe in its place cannot hang the probe;
        // nothing is read.
        const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        ::close(fd); // an error while closing changes nothing
        return true;
    }
    const std::string safari = Common::appendingPathComponent(home, "Library/Safari");
    if (exists(safari)) {
        DIR* folder = ::opendir(safari.c_str());
        if (folder == nullptr) {
            return false;
        }
        errno = 0;
        while (::readdir(folder) != nullptr) {
        }
        const bool listed = errno == 0;
        ::closedir(folder);
        return listed;
    }
    return std::nullopt;
}

const std::string& FullDiskAccess::settingsURL() {
    static const std::string url = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
    return url;
}

} // namespace QuorvelSafety
