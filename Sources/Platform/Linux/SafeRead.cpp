/*
 * Reads at most limit bytes of a regular file owned by this user, and reports the result as
 * missing, refused with a reason, or data. The file is opened first and then judged through its
 * descriptor, so the file checked is the file read.
 */
#include "Platform/SafeRead.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/UniqueFd.h"

namespace Platform {

std::string SafeRead::description() const {
    switch (kind) {
    case Kind::missing: return "missing";
    case Kind::refused: return fmt::format("refused({})", reason);
    case Kind::data: return fmt::format("data({} bytes)", bytes.size());
    }
    return "";
}

SafeRead readFileSafely(const std::string& path, std::int64_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. A final symbolic link
    // fails with ELOOP, hence refused rather than missing.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return SafeRead::missing();
        return SafeRead::refused(fmt::format("unreadable (errno {})", errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return SafeRead::refused("unreadable");
    if (!S_ISREG(status.st_mode)) return SafeRead::refused("not a regular file");
    if (status.st_uid != ::getuid()) return SafeRead::refused("not owned by this user");
    if (limit <= 0) return SafeRead::data({});

    std::string bytes;
    std::array<char, 4096> buffer{};
    const auto wanted = static_cast<std::uint64_t>(limit);
    while (bytes.size() < wanted) {
        // With a limit of 5000 and full reads, this asks for 4096 and then 904 bytes.
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), wanted - bytes.size()));
        const ssize_t got = ::read(fd.get(), buffer.data(), ask);
        if (got < 0) {
            if (errno == EINTR) continue;
            return SafeRead::refused("unreadable");
        }
        if (got == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return SafeRead::data(std::move(bytes));
}

} // namespace Platform
