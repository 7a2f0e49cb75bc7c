/*
 * Makes a uniquely named folder with mkdtemp, hands out paths below it and removes the whole tree
 * in the destructor. Files and folders made by write and makeDirectory get their parents from
 * makeParents. Removal recurses in removeAt, relative to open folder descriptors, and unlinks a
 * symbolic link instead of entering it. The stored path decides ownership: an empty one means
 * there is nothing to remove.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

namespace {

std::string temporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') return tmp;
    return "/tmp";
}

bool removeAt(int parent, const char* name) {
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A folder left without permissions could not be listed or emptied, so its mode is opened up
    // first.
    if (S_ISDIR(status.st_mode)) {
        ::fchmodat(parent, name, 0700, 0);
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR* dir = ::fdopendir(fd);
            if (dir != nullptr) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                    // The result can be dropped: an entry that stays makes the folder's own
                    // removal below fail.
                    removeAt(::dirfd(dir), entry->d_name);
                }
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
}

void makeParents(const std::string& path, unsigned mode) {
    // The search starts past the root slash and leaves out the last part: "/a/b/c" makes "/a" and
    // "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), mode);
    }
}

} // namespace

bool removeTree(const std::string& path) { return removeAt(AT_FDCWD, path.c_str()); }

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = temporaryRoot() + "/" + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "TempDir: cannot make %s: %s\n", pattern.c_str(), std::strerror(errno));
        std::abort();
    }
    char* resolved = ::realpath(pattern.c_str(), nullptr);
    path_ = resolved != nullptr ? resolved : pattern;
    std::free(resolved);
}

TempDir::~TempDir() {
    if (!path_.empty()) removeTree(path_);
}

// A moved-from string may keep its text; clearing it stops two destructors from removing one
// folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

std::string TempDir::file(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::write(std::string_view relative, std::string_view contents, unsigned mode) const {
    const std::string path = file(relative);
    makeParents(path, 0755);
    // The umask can take bits off mode and an existing file keeps its own, so fchmod sets it after
    // the write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw std::runtime_error("TempDir: cannot write " + path);
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("TempDir: cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    return path;
}

std::string TempDir::makeDirectory(std::string_view relative, unsigned mode) const {
    const std::string path = file(relative);
    // The added slash makes the last part count as a parent too.
    makeParents(path + "/", mode);
    ::chmod(path.c_str(), mode);
    return path;
}

} // namespace TestSupport
