#include "VardleCore/Ports/PortScanner.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "VardleCore/Ports/RoleResolver.h"

namespace VardleCore {
namespace {

using Key = std::pair<std::int32_t, std::uint16_t>; // pid, port

AddressClass socketClass(QuorvelProcess::ListeningSocket::AddressClass value) {
    switch (value) {
    case QuorvelProcess::ListeningSocket::AddressClass::any: return AddressClass::allNetworks;
    case QuorvelProcess::ListeningSocket::AddressClass::loopback: return AddressClass::thisMacOnly;
    case QuorvelProcess::ListeningSocket::AddressClass::specific: return AddressClass::oneNetwork;
    }
    return AddressClass::oneNetwork;
}

AddressClass netstatClass(std::string_view address) {
    if (address == "*" || address == "0.0.0.0" || address == "::") return AddressClass::allNetworks;
    if (address == "::1" || address.starts_with("127.")) return AddressClass::thisMacOnly;
    return AddressClass::oneNetwork;
}

// Groups items by (pid, port), keeping their order within a group; the groups
// come out in key order.
template <class Item>
std::map<Key, std::vector<Item>> grouped(std::vector<Item> items) {
    std::map<Key, std::vector<Item>> groups;
    for (auto& item : items) groups[Key{item.pid, item.port}].push_back(std::move(item));
    return groups;
}

} // namespace

std::vector<PortRow> PortScanner::scan(const CPUTable& cpu) const {
    const LaunchdJobs jobs = environment_.launchdJobs();
    std::unordered_set<std::int32_t> seen;
    std::vector<PortRow> result;

    for (const auto& [key, sockets] : grouped(environment_.listeningSockets())) {
        const auto info = environment_.process(key.first);
        if (!info || info->isZombie()) continue;
        seen.insert(key.first);
        result.push_back(ownRow(key.first, key.second, sockets, *info, jobs, cpu));
    }

    std::vector<NetstatListener> others;
    for (auto& listener : environment_.netstatListeners()) {
        if (!seen.contains(listener.pid)) others.push_back(std::move(listener));
    }
    for (const auto& [key, listeners] : grouped(std::move(others))) {
        std::vector<std::string> addresses;
        auto addressClass = AddressClass::thisMacOnly;
        for (const auto& listener : listeners) {
            addresses.push_back(listener.address);
            addressClass = std::max(addressClass, netstatClass(listener.address));
        }
        result.push_back(PortRow{
            .port = key.second,
            .addresses = unique(addresses),
            .addressClass = addressClass,
            .pid = key.first,
            .processName = listeners.front().processName,
            .role = ListenerRole::otherUser(),
            .isOwnedByUser = false,
        });
    }

    std::stable_sort(result.begin(), result.end(), [](const PortRow& a, const PortRow& b) {
        return a.port != b.port ? a.port < b.port : a.pid < b.pid;
    });
    return result;
}

PortRow PortScanner::ownRow(std::int32_t pid, std::uint16_t port,
                            const std::vector<QuorvelProcess::ListeningSocket>& sockets,
                            const QuorvelProcess::ProcessReader::BSDInfo& info, const LaunchdJobs& jobs,
                            const CPUTable& cpu) const {
    auto path = environment_.executablePath(pid);
    auto args = environment_.arguments(pid);
    const ListenerFacts facts{pid, port, info.name, path, args.value_or(std::vector<std::string>{}), jobs.label(pid)};
    ListenerRole role = RoleResolver(environment_, classifier_).role(facts, jobs);

    const bool owned = info.uid == uid_;
    if (!owned) role = ListenerRole::otherUser();

    std::optional<ProjectInfo> project;
    if (owned && (role.is(ListenerRole::Kind::plainProcess) || role.is(ListenerRole::Kind::backgroundService))) {
        if (auto folder = environment_.currentDirectory(pid)) project = resolver_.resolve(*folder);
    }

    std::vector<std::string> addresses;
    auto addressClass = AddressClass::thisMacOnly;
    for (const auto& socket : sockets) {
        addresses.push_back(socket.address);
        addressClass = std::max(addressClass, socketClass(socket.addressClass));
    }

    std::optional<double> cpuPercent;
    if (auto found = cpu.find(QuorvelProcess::ProcessIdentity(pid, info.startTime)); found != cpu.end()) {
        cpuPercent = found->second;
    }

    return PortRow{
        .port = port,
        .addresses = unique(addresses),
        .addressClass = addressClass,
        .pid = pid,
        .startTime = info.startTime,
        .processName = info.name,
        .executablePath = std::move(path),
        .commandLine = std::move(args),
        .project = std::move(project),
        .footprint = environment_.footprint(pid),
        .cpuPercent = cpuPercent,
        .role = std::move(role),
        .isOwnedByUser = owned,
    };
}

std::vector<PortRow> PortScanner::rows(std::uint16_t onPort, const std::vector<PortRow>& rows) {
    std::vector<PortRow> found;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(found),
                 [onPort](const PortRow& row) { return row.port == onPort; });
    return found;
}

std::vector<std::string> PortScanner::unique(const std::vector<std::string>& addresses) {
    const std::set<std::string> distinct(addresses.begin(), addresses.end());
    return {distinct.begin(), distinct.end()};
}

} // namespace VardleCore
