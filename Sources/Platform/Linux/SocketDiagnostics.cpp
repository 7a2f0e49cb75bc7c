/*
 * Lists the listening TCP sockets by asking the kernel over one netlink socket, first for IPv4 and
 * then for IPv6. Each request carries its own sequence number, and replies are read until the done
 * message with that number arrives. Records of both families gather in one vector; a failed send
 * or receive, or an error reply, drops it all and gives an absent result, so a partial list is not
 * taken for a full one.
 */
#include "Platform/Linux/SocketDiagnostics.h"

#include "Platform/UniqueFd.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Linux {

namespace {

// One dump request: every TCP socket of one family in the listening state.
bool sendDumpRequest(int fd, std::uint8_t family, std::uint32_t sequence) {
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // A mask with one bit per state number: TCP_LISTEN is 10, so this is 0x400.
    request.body.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    iovec part{&request, sizeof request};
    msghdr message{};
    message.msg_name = &kernel;
    message.msg_namelen = sizeof kernel;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, 0);
        // A datagram goes out whole or not at all, so only the full size counts as sent.
        if (sent == static_cast<ssize_t>(sizeof request)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

} // namespace

std::optional<std::vector<TcpEntry>> listeningSocketsByDiagnostics() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return std::nullopt;
    // A reply that never comes must not hang the scan.
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::vector<TcpEntry> entries;
    // Left as it is: the kernel writes only the part each reply fills.
    constexpr std::size_t bufferSize = 64 * 1024;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    std::uint32_t sequence = 0;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        ++sequence;
        if (!sendDumpRequest(fd.get(), family, sequence)) return std::nullopt;
        bool done = false;
        while (!done) {
            const ssize_t received = ::recv(fd.get(), buffer.get(), bufferSize, 0);
            if (received < 0 && errno == EINTR) continue;
            // An expired timeout also lands here, as recv then returns -1 with EAGAIN.
            if (received <= 0) return std::nullopt;
            // Each message is a header, its payload, and padding to 4 bytes.
            for (std::size_t at = 0; at + sizeof(nlmsghdr) <= static_cast<std::size_t>(received);) {
                nlmsghdr headerCopy{};
                // Copied out so that the header is read from properly aligned storage, not from an
                // offset in a byte buffer.
                std::memcpy(&headerCopy, buffer.get() + at, sizeof headerCopy);
                const nlmsghdr* header = &headerCopy;
                const std::size_t length = header->nlmsg_len;
                // A length below the header size would not move the walk past this message, and
                // one beyond the received bytes would read stale buffer contents.
                if (length < sizeof(nlmsghdr) || at + length > static_cast<std::size_t>(received)) break;
                const std::uint8_t* payload = buffer.get() + at + NLMSG_HDRLEN;
                // Rounds up to a multiple of 4, so 30 becomes 32. It happens before the checks
                // below, because their continue must already stand at the next message.
                at += (length + 3) & ~std::size_t{3};
                if (header->nlmsg_seq != sequence) continue;
                if (header->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
                // The payload must hold a whole inet_diag_msg before it is copied; attributes
                // after it are ignored.
                if (length < NLMSG_HDRLEN + sizeof(inet_diag_msg)) continue;
                inet_diag_msg record{};
                std::memcpy(&record, payload, sizeof record);
                if (record.idiag_state != TCP_LISTEN) continue;

                TcpEntry entry;
                entry.inode = record.idiag_inode;
                entry.family = record.idiag_family;
                entry.uid = record.idiag_uid;
                entry.tcpState = tcpStateListen;
                entry.local.localPort = record.id.idiag_sport; // network byte order already
                if (record.idiag_family == AF_INET6) {
                    entry.local.versionFlag = internetVersionFlagIPv6;
                    std::memcpy(entry.local.localAddress.data(), record.id.idiag_src, 16);
                } else {
                    entry.local.versionFlag = internetVersionFlagIPv4;
                    // An IPv4 address takes bytes 12 to 15 of the address field, while an IPv6 one
                    // fills all 16.
                    std::memcpy(entry.local.localAddress.data() + 12, record.id.idiag_src, 4);
                }
                entries.push_back(entry);
            }
        }
    }
    // Reached only after both dumps ended properly, so an empty vector means that no socket
    // listens, unlike an absent result.
    return entries;
}

} // namespace Platform::Linux
