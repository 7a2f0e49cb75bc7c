/*
 * Wraps Unix stream sockets and a wake pipe, with every descriptor closed on exec. Paths pass
 * through addressOf, so fits tells beforehand whether connect and bindAndListen can use one. Those
 * two return 0 or an errno value.
 */
#include "Platform/LocalSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

std::optional<sockaddr_un> addressOf(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is kept for the closing NUL: Linux has 108 bytes here, so a path may have 107.
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    address.sun_path[path.size()] = '\0';
    return address;
}

} // namespace

bool LocalSocket::fits(std::string_view path) {
    return addressOf(path).has_value();
}

UniqueFd LocalSocket::make(bool nonBlocking) {
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
}

int LocalSocket::connect(int fd, const std::string& path) {
    const auto address = addressOf(path);
    // An empty path gets this same error.
    if (!address) return ENAMETOOLONG;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return errno;
    return 0;
}

int LocalSocket::bindAndListen(int fd, const std::string& path, int backlog) {
    const auto address = addressOf(path);
    if (!address) return ENAMETOOLONG;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return errno;
    if (::listen(fd, backlog) != 0) return errno;
    return 0;
}

UniqueFd LocalSocket::accept(int listener) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // asked for here.
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

ssize_t LocalSocket::send(int fd, const void* bytes, std::size_t size) {
    // Linux has no per-socket "no SIGPIPE" option: every send says so.
    return ::send(fd, bytes, size, MSG_NOSIGNAL);
}

std::optional<WakePipe> WakePipe::make() {
    int ends[2];
    // Non-blocking at both ends: a writer facing a full pipe fails instead of waiting, and a
    // reader can empty the pipe without getting stuck.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    return WakePipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

} // namespace Platform
