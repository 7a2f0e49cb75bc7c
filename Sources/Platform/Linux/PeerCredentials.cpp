/*
 * Names the process and user at a Unix socket's other end, as the kernel recorded them when the
 * connection was made.
 */
#include "Platform/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

std::optional<PeerCredentials> PeerCredentials::of(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    // A failed call or an answer of another size gives absent, not zeroed ids, since uid 0 would
    // read as the superuser.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    return PeerCredentials{credentials.pid, credentials.uid};
}

std::uint32_t PeerCredentials::currentUser() { return ::getuid(); }

} // namespace Platform
