#pragma once
// A defensive read of a small file in a folder that others can write to: the
// file is opened without following a link and without blocking, must be a
// regular file owned by this process's real user, and is read only up to a
// limit.

#include <cstdint>
#include <string>
#include <utility>

namespace Platform {

struct SafeRead {
    enum class Kind { refused, data, missing };
    Kind kind = Kind::missing;
    std::string reason; // refused: "unreadable (errno 40)", "unreadable",
                        // "not a regular file", "not owned by this user"
    std::string bytes;  // data: the whole file, or its first limit bytes

    static SafeRead refused(std::string reason) { return {Kind::refused, std::move(reason), {}}; }
    static SafeRead data(std::string bytes) { return {Kind::data, {}, std::move(bytes)}; }
    static SafeRead missing() { return {Kind::missing, {}, {}}; }
    // "missing", "refused(not a regular file)", "data(12 bytes)"
    std::string description() const;
    bool operator==(const SafeRead&) const = default;
};

// Opens path O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC: ENOENT is
// missing, any other failure "unreadable (errno N)". A limit of 0 or less
// gives no bytes.
SafeRead readFileSafely(const std::string& path, std::int64_t limit);

} // namespace Platform
