/*
 * Creates a new temporary file beside the target, writes and flushes all the bytes, closes it, and
 * then renames it over the target. The rename must come last, so that the target's name never
 * leads to incomplete content. A step that fails after creation removes the temporary file, and
 * the error carries that step's errno with the target's path, not the temporary one.
 */
#include "Platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/UniqueFd.h"

namespace Platform {

std::string FileError::description() const {
    return fmt::format("cannot {} {}: {} (errno {})", operation, path, std::strerror(code), code);
}

namespace {

// Nine characters from an alphabet of 64. Since 256 is a multiple of 64, the remainder favours no
// character; byte 200, for example, gives index 8, "I".
std::string randomSuffix() {
    unsigned char bytes[9];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness: fall back to the library's generator.
            std::random_device device;
            for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    for (unsigned char byte : bytes) text.push_back(alphabet[byte % 64]);
    return text;
}

std::unexpected<FileError> failure(int code, const std::string& path, const char* operation) {
    return std::unexpected(FileError{code, path, operation});
}

} // namespace

std::expected<void, FileError> writeFileAtomically(const std::string& path, std::string_view bytes,
                                                   unsigned mode) {
    // "/x/y.json" splits into "/x" and "y.json", and the temporary file becomes "/x/.y.json.",
    // nine random characters and ".tmp". Sharing the folder keeps the rename within one directory.
    std::string folder = ".";
    std::string name = path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    // An empty path, or one that ends in "/", leaves no file name to write.
    if (name.empty()) return failure(EISDIR, path, "create");

    std::string temporary;
    UniqueFd fd;
    // O_EXCL makes a name already taken fail with EEXIST, and the next round tries a new suffix.
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temporary = (folder == "/" ? "" : folder) + "/." + name + "." + randomSuffix() + ".tmp";
        int opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            static_cast<mode_t>(mode & 07777));
        if (opened >= 0) {
            fd.reset(opened);
        } else if (errno != EEXIST && errno != EINTR) {
            return failure(errno, path, "create");
        }
    }
    if (!fd.valid()) return failure(EEXIST, path, "create");

    auto abandon = [&](int code, const char* operation) {
        fd.reset();
        ::unlink(temporary.c_str());
        return failure(code, path, operation);
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno, "write");
        }
        // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return abandon(errno, "sync");
    // Released first, so that fd does not close the same descriptor again.
    if (::close(fd.release()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        return failure(code, path, "write");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        int code = errno;
        ::unlink(temporary.c_str());
        return failure(code, path, "rename");
    }
    return {};
}

} // namespace Platform
