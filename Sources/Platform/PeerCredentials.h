#pragma once
// Who is at the other end of a connected local (Unix-domain) socket, as the
// kernel recorded it when the peer connected or listened: never what the
// peer says about itself.

#include <cstdint>
#include <optional>

namespace Platform {

struct PeerCredentials {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;

    // The peer of the connected socket fd; nothing when the system cannot say.
    static std::optional<PeerCredentials> of(int fd);
    // This process's real user id.
    static std::uint32_t currentUser();

    bool operator==(const PeerCredentials&) const = default;
};

} // namespace Platform
