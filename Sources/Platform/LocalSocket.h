#pragma once
// Local (Unix-domain) stream sockets named by a path, and the pipe that wakes
// a waiting loop. Every descriptor made here is closed on exec, and writing to
// a peer that has gone fails with EPIPE instead of ending the process.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Platform/UniqueFd.h"

namespace Platform {

struct LocalSocket {
    // Whether path fits a socket address (the longest is about 107 bytes).
    static bool fits(std::string_view path);

    // A new stream socket; never blocking when nonBlocking. Invalid on failure,
    // with errno set.
    static UniqueFd make(bool nonBlocking);
    // Connects fd to the socket at path: 0, or the error number
    // (ENAMETOOLONG when the path does not fit).
    static int connect(int fd, const std::string& path);
    // Binds fd at path and listens with room for backlog waiting connections:
    // 0, or the error number (ENAMETOOLONG when the path does not fit).
    static int bindAndListen(int fd, const std::string& path, int backlog);
    // Takes one waiting connection of listener, never blocking on reads;
    // invalid when none waits (errno EAGAIN) or on failure.
    static UniqueFd accept(int listener);
    // Sends bytes without raising SIGPIPE: the count sent, or -1 with errno.
    static ssize_t send(int fd, const void* bytes, std::size_t size);

    LocalSocket() = delete;
};

// Both ends of a pipe that never blocks: a loop waits on readEnd, and a
// write to writeEnd (also from a signal handler) wakes it.
struct WakePipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    // Nothing on failure, with errno set.
    static std::optional<WakePipe> make();
};

} // namespace Platform
