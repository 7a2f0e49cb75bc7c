#pragma once
// Listening TCP sockets of the processes this program can read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/ProcessInfo.h"
#include "Common/Hashing.h"

namespace QuorvelProcess {

struct ListeningSocket {
    // What the local address admits.
    enum class AddressClass {
        any,      // the unspecified address: every interface
        loopback, // this machine only
        specific, // one other address
    };

    std::int32_t pid = 0;
    std::int32_t fd = 0;
    std::uint64_t socketID = 0; // equal in every process sharing the socket
    std::uint16_t port = 0;     // host byte order
    std::int32_t family = 0;    // AF_INET or AF_INET6 of this system
    AddressClass addressClass = AddressClass::specific;
    std::string address;        // inet_ntop text form

    ListeningSocket() = default;
    ListeningSocket(std::int32_t pid_, std::int32_t fd_, std::uint64_t socketID_, std::uint16_t port_,
                    std::int32_t family_, AddressClass addressClass_, std::string address_)
        : pid(pid_), fd(fd_), socketID(socketID_), port(port_), family(family_), addressClass(addressClass_),
          address(std::move(address_)) {}
    bool operator==(const ListeningSocket&) const = default;
};

// "any", "loopback", "specific".
std::string_view rawValue(ListeningSocket::AddressClass addressClass);
// Exactly those three texts (case-sensitive); absent for any other.
std::optional<ListeningSocket::AddressClass> addressClassFromRawValue(std::string_view text);

// A listening TCP socket of the system's table that no readable process holds:
// another user's listener seen by a user who may not read its process, or one
// held outside this program's view of the processes.
struct UnheldListeningSocket {
    std::uint64_t socketID = 0;
    std::uint16_t port = 0;     // host byte order
    std::int32_t family = 0;
    ListeningSocket::AddressClass addressClass = ListeningSocket::AddressClass::specific;
    std::string address;        // inet_ntop text form
    std::uint32_t ownerUid = 0; // the user who opened it
    bool operator==(const UnheldListeningSocket&) const = default;
};

class ListeningSockets {
public:
    // What a scan of the system finds (ListeningSocketScanner).
    struct Scan {
        // Every listening TCP socket of every readable process, in pid order,
        // once per process holding it.
        std::vector<ListeningSocket> held;
        std::vector<UnheldListeningSocket> unheld; // in the table's order
    };
    // The listening TCP sockets of one process, in whichever of its threads'
    // descriptor tables each is held. Where the system refuses to compare
    // tables, every thread's table of this one process is read, whatever its
    // count or numbers show (DescriptorLook::threadsInFull).
    static std::vector<ListeningSocket> read(std::int32_t pid);
    // The text and class of a socket's local address.
    static std::pair<std::string, ListeningSocket::AddressClass> describe(const Platform::InSockInfo& info,
                                                                          std::int32_t family);
    // The entries of the results for one socket of the system's table.
    static ListeningSocket listening(std::int32_t pid, std::int32_t fd, const Platform::ListeningSocketRecord& record);
    static UnheldListeningSocket unheld(const Platform::ListeningSocketRecord& record);
    // The class of an address written as text ("127.0.0.1", "::ffff:127.0.0.1",
    // "fe80::1%lo0"), by the same rules as describe(); absent for a text that
    // is no IPv4 or IPv6 address.
    static std::optional<ListeningSocket::AddressClass> addressClass(std::string_view text);

    ListeningSockets() = delete;
};

} // namespace QuorvelProcess

template <>
struct std::hash<QuorvelProcess::ListeningSocket> {
    std::size_t operator()(const QuorvelProcess::ListeningSocket& s) const noexcept {
        std::size_t h = 0;
        Common::hashCombine(h, s.pid);
        Common::hashCombine(h, s.fd);
        Common::hashCombine(h, s.socketID);
        Common::hashCombine(h, s.port);
        Common::hashCombine(h, s.family);
        Common::hashCombine(h, static_cast<int>(s.addressClass));
        Common::hashCombine(h, s.address);
        return h;
    }
};
