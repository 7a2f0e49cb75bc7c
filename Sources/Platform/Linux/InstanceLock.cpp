#include "Platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace Platform {

std::expected<InstanceLock, InstanceLock::Problem> InstanceLock::take(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(Problem::unavailable);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno == EWOULDBLOCK ? Problem::held : Problem::unavailable);
    }
    // The id is written in one call after the file is emptied; a reader may
    // see an empty file meanwhile, never a mix of two ids.
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.get(), 0) == 0) [[maybe_unused]] const auto written = ::pwrite(fd.get(), text.data(), text.size(), 0);
    return InstanceLock(std::move(fd));
}

std::optional<std::int32_t> InstanceLock::holder(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char buffer[32] = {};
    const auto count = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (count <= 0) return std::nullopt;
    std::int32_t pid = 0;
    const char* end = buffer + count;
    const auto [next, error] = std::from_chars(buffer, end, pid);
    if (error != std::errc() || pid <= 0 || (next != end && *next != '\n')) return std::nullopt;
    return pid;
}

} // namespace Platform
