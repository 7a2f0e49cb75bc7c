/*
 * Joins the system's table of listening sockets with one process's descriptors and turns each
 * match into a result with a port, an address text and an address class. read() fetches the table
 * first, then the descriptors, and matches the two by socketID. listening() and unheld() build
 * their entries from the same table record, and both take text and class from describe().
 * addressClass() parses written text into the byte layout describe() reads, so a typed address and
 * a socket's own address are classified by one set of rules.
 */
#include "QuorvelProcess/ListeningSockets.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "Common/Text.h"

namespace QuorvelProcess {

std::string_view rawValue(ListeningSocket::AddressClass addressClass) {
    switch (addressClass) {
    case ListeningSocket::AddressClass::any: return "any";
    case ListeningSocket::AddressClass::loopback: return "loopback";
    case ListeningSocket::AddressClass::specific: return "specific";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "specific";
}

std::optional<ListeningSocket::AddressClass> addressClassFromRawValue(std::string_view text) {
    // Comparing through rawValue() keeps the spellings in one place. An enumerator missing from
    // this list would have a text that never decodes.
    for (auto value : {ListeningSocket::AddressClass::any, ListeningSocket::AddressClass::loopback,
                       ListeningSocket::AddressClass::specific}) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

namespace {

// The buffer's bytes up to its first NUL (all when none), decoded.
template <std::size_t N>
std::string textOf(const std::array<char, N>& buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    return Common::decodeUTF8(std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.begin())));
}

} // namespace

std::pair<std::string, ListeningSocket::AddressClass> ListeningSockets::describe(const Platform::InSockInfo& info,
                                                                                 std::int32_t family) {
    using AddressClass = ListeningSocket::AddressClass;
    const auto& b = info.localAddress;
    // Either sign is enough: a record of another family whose low two version bits equal the IPv4
    // flag is also written as dotted decimal.
    if (family == AF_INET || (info.versionFlag & 3) == Platform::internetVersionFlagIPv4) {
        // An IPv4 address occupies the last four of the sixteen address bytes, the same offset
        // addressClass() writes to.
        std::array<std::uint8_t, 4> v4{b[12], b[13], b[14], b[15]};
        // Dotted decimal, as inet_ntop writes it, without its formatted printing.
        std::string text;
        text.reserve(15);
        for (std::size_t i = 0; i < v4.size(); ++i) {
            if (i > 0) text += '.';
            const unsigned octet = v4[i];
            // Both tests look at the whole octet, not the digit, so inner zeros stay: 105 gives 1,
            // then 105 / 10 % 10 = 0, then 5. An octet of 7 skips both and gives one digit.
            if (octet >= 100) text += static_cast<char>('0' + octet / 100);
            if (octet >= 10) text += static_cast<char>('0' + octet / 10 % 10);
            text += static_cast<char>('0' + octet % 10);
        }
        AddressClass addressClass = AddressClass::specific;
        if (v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0) {
            addressClass = AddressClass::any;
        } else if (v4[0] == 127) {
            addressClass = AddressClass::loopback;
        }
        return {std::move(text), addressClass};
    }
    // The longest IPv6 text has 45 characters, plus its NUL.
    std::array<char, 46> buffer{};
    ::inet_ntop(AF_INET6, b.data(), buffer.data(), static_cast<socklen_t>(buffer.size()));
    // Tests bytes from up to, but not including, to.
    auto zeroRange = [&b](std::size_t from, std::size_t to) {
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t x) { return x == 0; });
    };
    AddressClass addressClass = AddressClass::specific;
    if (zeroRange(0, 16)) {
        addressClass = AddressClass::any;
    } else if (zeroRange(0, 15) && b[15] == 1) {
        addressClass = AddressClass::loopback;
    } else if (zeroRange(0, 10) && b[10] == 255 && b[11] == 255) {
        if (b[12] == 127) {
            addressClass = AddressClass::loopback;
        } else if (zeroRange(12, 16)) {
            addressClass = AddressClass::any;
        }
    }
    return {textOf(buffer), addressClass};
}

std::optional<ListeningSocket::AddressClass> ListeningSockets::addressClass(std::string_view text) {
    // A scope ("%lo0", "%2") names the interface, not the address.
    if (const auto scope = text.find('%'); scope != std::string_view::npos) text = text.substr(0, scope);
    // The length is checked after the scope is cut, so a long interface name doesn't count. A text
    // that is only a scope is empty by now and has no class.
    if (text.empty() || text.size() > 45) return std::nullopt;
    // inet_pton needs a terminating NUL, which a string_view doesn't promise.
    const std::string address(text);
    Platform::InSockInfo info;
    // IPv4 goes into the last four bytes, where describe() looks for it. If this parse fails, the
    // IPv6 one fills all sixteen.
    if (::inet_pton(AF_INET, address.c_str(), info.localAddress.data() + 12) == 1) {
        info.versionFlag = Platform::internetVersionFlagIPv4;
        return describe(info, AF_INET).second;
    }
    if (::inet_pton(AF_INET6, address.c_str(), info.localAddress.data()) == 1) {
        info.versionFlag = Platform::internetVersionFlagIPv6;
        return describe(info, AF_INET6).second;
    }
    return std::nullopt;
}

namespace {

// The low 16 bits hold the port in network order. Port 8080 is 0x1F90; a little-endian machine
// sees 0x901F there and ntohs swaps it back.
std::uint16_t portOf(const Platform::InSockInfo& local) {
    return ntohs(static_cast<std::uint16_t>(local.localPort & 0xFFFFu));
}

} // namespace

ListeningSocket ListeningSockets::listening(std::int32_t pid, std::int32_t fd,
                                            const Platform::ListeningSocketRecord& record) {
    auto [address, addressClass] = describe(record.local, record.family);
    return ListeningSocket(pid, fd, record.socketID, portOf(record.local), record.family, addressClass,
                           std::move(address));
}

UnheldListeningSocket ListeningSockets::unheld(const Platform::ListeningSocketRecord& record) {
    auto [address, addressClass] = describe(record.local, record.family);
    return UnheldListeningSocket{record.socketID, portOf(record.local), record.family, addressClass,
                                 std::move(address), record.ownerUid};
}

std::vector<ListeningSocket> ListeningSockets::read(std::int32_t pid) {
    std::vector<ListeningSocket> result;
    const std::vector<Platform::ListeningSocketRecord> table = Platform::ProcessInfo::listeningSocketTable();
    // With no listening sockets nothing can match, so the descriptors aren't read. A process that
    // can't be read also gives an empty list, so callers can't tell the two apart.
    if (table.empty()) return result;
    // One process only: a thread's table that shows the process's count (or
    // numbers) may still hold a listener of its own, so each is read.
    const auto read =
        Platform::ProcessInfo::descriptorTable(pid, {.read = true, .threads = true, .threadsInFull = true});
    if (!read) return result;
    std::unordered_map<std::uint64_t, const Platform::ListeningSocketRecord*> index;
    // The index points into table, which must stay unchanged while the index is used. If a
    // socketID repeats, emplace keeps the first record.
    for (const auto& socket : table) index.emplace(socket.socketID, &socket);
    std::unordered_set<std::uint64_t> inOwnTable;
    const auto add = [&](const Platform::DescriptorRecord& record) {
        if (record.kind != Platform::descriptorKindSocket || record.socketID == 0) return;
        if (const auto found = index.find(record.socketID); found != index.end()) {
            result.push_back(listening(pid, record.fd, *found->second));
        }
    };
    // Each matching descriptor adds an entry here, so a socket held as descriptors 5 and 7 appears
    // twice. Its ID is noted for the pass over the threads.
    for (const Platform::DescriptorRecord& record : read->records) {
        add(record);
        inOwnTable.insert(record.socketID);
    }
    // A listener a thread keeps in a table of its own is the process's too.
    for (const Platform::DescriptorRecord& record : read->threadSockets) {
        // insert() reports whether the ID is new, so a socket already seen in the process's table
        // or in an earlier thread's is not added again.
        if (inOwnTable.insert(record.socketID).second) add(record);
    }
    return result;
}

} // namespace QuorvelProcess
