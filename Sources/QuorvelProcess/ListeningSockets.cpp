#include "QuorvelProcess/ListeningSockets.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "Common/Text.h"
#include "Platform/Parallel.h"
#include "QuorvelProcess/ProcessReader.h"

namespace QuorvelProcess {

std::string_view rawValue(ListeningSocket::AddressClass addressClass) {
    switch (addressClass) {
    case ListeningSocket::AddressClass::any: return "any";
    case ListeningSocket::AddressClass::loopback: return "loopback";
    case ListeningSocket::AddressClass::specific: return "specific";
    }
    return "specific";
}

std::optional<ListeningSocket::AddressClass> addressClassFromRawValue(std::string_view text) {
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
    if (family == AF_INET || (info.versionFlag & 3) == Platform::internetVersionFlagIPv4) {
        std::array<std::uint8_t, 4> v4{b[12], b[13], b[14], b[15]};
        // Dotted decimal, as inet_ntop writes it, without its formatted printing.
        std::string text;
        text.reserve(15);
        for (std::size_t i = 0; i < v4.size(); ++i) {
            if (i > 0) text += '.';
            const unsigned octet = v4[i];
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
    std::array<char, 46> buffer{};
    ::inet_ntop(AF_INET6, b.data(), buffer.data(), static_cast<socklen_t>(buffer.size()));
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
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string address(text);
    Platform::InSockInfo info;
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

using TableIndex = std::unordered_map<std::uint64_t, const Platform::ListeningSocketRecord*>;

std::uint16_t portOf(const Platform::InSockInfo& local) {
    return ntohs(static_cast<std::uint16_t>(local.localPort & 0xFFFFu));
}

// The socket descriptors of one process, each link read once by the listing.
std::vector<Platform::DescriptorRecord> socketDescriptors(std::int32_t pid) {
    auto records = Platform::ProcessInfo::descriptors(pid);
    if (!records) return {};
    std::erase_if(*records, [](const Platform::DescriptorRecord& record) {
        return record.kind != Platform::descriptorKindSocket || record.socketID == 0;
    });
    return std::move(*records);
}

// The listening sockets among one process's socket descriptors.
std::vector<ListeningSocket> listeningOf(std::int32_t pid, const std::vector<Platform::DescriptorRecord>& sockets,
                                         const TableIndex& table) {
    std::vector<ListeningSocket> result;
    for (const Platform::DescriptorRecord& record : sockets) {
        const auto found = table.find(record.socketID);
        if (found == table.end()) continue;
        const Platform::ListeningSocketRecord& socket = *found->second;
        auto [address, addressClass] = ListeningSockets::describe(socket.local, socket.family);
        result.emplace_back(pid, record.fd, socket.socketID, portOf(socket.local), socket.family, addressClass,
                            std::move(address));
    }
    return result;
}

TableIndex indexOf(const std::vector<Platform::ListeningSocketRecord>& table) {
    TableIndex index;
    index.reserve(table.size());
    for (const auto& record : table) index.emplace(record.socketID, &record);
    return index;
}

} // namespace

ListeningSockets::Scan ListeningSockets::scan(std::size_t threads) {
    Scan result;
    std::vector<Platform::ListeningSocketRecord> table;
    const auto readTable = [&table] { table = Platform::ProcessInfo::listeningSocketTable(); };
    // With threads to spare, the kernel's table is read while the processes
    // are walked; on one thread it is read first, and no process is read
    // when nothing listens.
    std::optional<std::thread> tableReader;
    if (threads > 1) {
        try {
            tableReader.emplace(readTable);
        } catch (const std::system_error&) {
        }
    }
    if (!tableReader) {
        readTable();
        if (table.empty()) return result;
    }

    // Each process's sockets land in its own slot, so the result keeps the
    // process order on any number of threads.
    const std::vector<std::int32_t> pids = ProcessReader::allPIDs();
    std::vector<std::vector<Platform::DescriptorRecord>> sockets(pids.size());
    Platform::forEachIndex(pids.size(), std::min<std::size_t>({threads, Platform::coreCount(), pids.size() / 64 + 1}),
                           [&](std::size_t i) { sockets[i] = socketDescriptors(pids[i]); });
    if (tableReader) tableReader->join();
    const TableIndex index = indexOf(table);

    std::unordered_set<std::uint64_t> held;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        for (auto& socket : listeningOf(pids[i], sockets[i], index)) {
            held.insert(socket.socketID);
            result.held.push_back(std::move(socket));
        }
    }
    for (const auto& record : table) {
        if (held.contains(record.socketID)) continue;
        auto [address, addressClass] = describe(record.local, record.family);
        result.unheld.push_back(UnheldListeningSocket{record.socketID, portOf(record.local), record.family,
                                                      addressClass, std::move(address), record.ownerUid});
    }
    return result;
}

std::vector<ListeningSocket> ListeningSockets::read() {
    return scan().held;
}

std::vector<ListeningSocket> ListeningSockets::read(std::int32_t pid) {
    const std::vector<Platform::ListeningSocketRecord> table = Platform::ProcessInfo::listeningSocketTable();
    return listeningOf(pid, socketDescriptors(pid), indexOf(table));
}


} // namespace QuorvelProcess
