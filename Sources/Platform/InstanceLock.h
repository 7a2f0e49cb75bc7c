#pragma once
// An exclusive lock that marks the one running instance of a program: held
// on a file in a private folder for as long as the holder lives, released by
// the system when the holder ends however it ends. The holder writes its
// process id into the file, so that others can name it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "Platform/UniqueFd.h"

namespace Platform {

class InstanceLock {
public:
    enum class Problem {
        held,        // another process holds it
        unavailable, // the file cannot be opened or locked
    };

    // Takes the lock on path without waiting: the file is created with mode
    // 0600 when missing, never opened through a symbolic link, and once
    // locked holds this process's id.
    static std::expected<InstanceLock, Problem> take(const std::string& path);

    // The process id the holder wrote, when the file names one.
    static std::optional<std::int32_t> holder(const std::string& path);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;
    // Releases the lock (the file stays, so that waiting launches never lock
    // a file that is being replaced).
    ~InstanceLock() = default;

private:
    explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace Platform
