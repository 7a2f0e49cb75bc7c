#include "QuorvelProcess/ListeningSockets.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "Common/Text.h"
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
        std::array<char, 16> buffer{};
        ::inet_ntop(AF_INET, v4.data(), buffer.data(), static_cast<socklen_t>(buffer.size()));
        AddressClass addressClass = AddressClass::specific;
        if (v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0) {
            addressClass = AddressClass::any;
        } else if (v4[0] == 127) {
            addressClass = AddressClass::loopback;
        }
        return {textOf(buffer), addressClass};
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

std::vector<ListeningSocket> ListeningSockets::read() {
    const Platform::SocketTable table = Platform::SocketTable::snapshot();
    std::vector<ListeningSocket> result;
    for (std::int32_t pid : ProcessReader::allPIDs()) {
        std::vector<ListeningSocket> sockets = read(pid, table);
        result.insert(result.end(), std::make_move_iterator(sockets.begin()), std::make_move_iterator(sockets.end()));
    }
    return result;
}

std::vector<ListeningSocket> ListeningSockets::read(std::int32_t pid) {
    return read(pid, Platform::SocketTable::snapshot());
}

std::vector<ListeningSocket> ListeningSockets::read(std::int32_t pid, const Platform::SocketTable& table) {
    std::vector<ListeningSocket> result;
    std::optional<std::vector<ProcessReader::FDInfo>> records = ProcessReader::fileDescriptors(pid);
    if (!records) return result;
    for (const ProcessReader::FDInfo& record : *records) {
        if (record.type != ProcessReader::fdTypeSocket) continue;
        std::optional<Platform::SocketRecord> info = Platform::ProcessInfo::socketInfo(pid, record.fd, table);
        if (!info || info->kind != Platform::socketKindTCP || info->tcpState != Platform::tcpStateListen) continue;
        const auto port = ntohs(static_cast<std::uint16_t>(info->local.localPort & 0xFFFFu));
        auto [address, addressClass] = describe(info->local, info->family);
        result.emplace_back(pid, record.fd, info->socketID, port, info->family, addressClass, std::move(address));
    }
    return result;
}

} // namespace QuorvelProcess
