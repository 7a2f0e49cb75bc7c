#include "VardleCore/Ports/PortScanner.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <tuple>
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

// The same address rules as the sockets' own ("::ffff:127.0.0.1" is this
// machine only on every path); "*" is every network, and a text that is no
// address one network.
AddressClass reportedClass(std::string_view address) {
    if (address == "*") return AddressClass::allNetworks;
    const auto kind = QuorvelProcess::ListeningSockets::addressClass(address);
    return kind ? socketClass(*kind) : AddressClass::oneNetwork;
}

// Distinct, sorted ascending.
std::vector<std::string> distinct(std::vector<std::string> addresses) {
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

// Orders (pid, port) keys as the rows are ordered: by port, then pid.
bool rowOrder(const Key& a, const Key& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
}

// The sockets of one (pid, port) make one row.
Key keyOf(const QuorvelProcess::ListeningSocket& socket) { return Key{socket.pid, socket.port}; }

// So do the reported listeners of one (pid, port, name): listeners without a
// process (pid 0, named after the account that opened them) are one row per
// account, never one user's socket under another's name. A real pid has one
// name, so for it this is the (pid, port) pair.
std::tuple<std::int32_t, std::uint16_t, std::string_view> keyOf(const ReportedListener& listener) {
    return {listener.pid, listener.port, listener.processName};
}

// Orders group keys as the rows are ordered: by port, then pid, then name.
template <class GroupKey>
bool groupOrder(const GroupKey& a, const GroupKey& b) {
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
    return a < b;
}

// Calls each(key, group) for the items of each group, in row order, keeping
// their order within a group.
template <class Item, class Each>
void forEachGroup(std::vector<Item> items, const Each& each) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return groupOrder(keyOf(a), keyOf(b)); });
    std::vector<Item> group;
    for (std::size_t begin = 0; begin < items.size();) {
        std::size_t end = begin + 1;
        while (end < items.size() && keyOf(items[end]) == keyOf(items[begin])) ++end;
        group.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(begin)),
                     std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
        const Key key{std::get<0>(keyOf(group.front())), std::get<1>(keyOf(group.front()))};
        each(key, group);
        begin = end;
    }
}

// The rows of the reported listeners, one per group of them, in row order. A
// row is made only when it is taken, so that thousands of listeners of other
// accounts never make thousands of rows held at once; the listeners stay where
// they are and only their order is sorted.
class OtherRows {
public:
    explicit OtherRows(std::vector<ReportedListener> listeners)
        : listeners_(std::move(listeners)), order_(listeners_.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // Listeners of one group keep their order: the first names the row.
        std::sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
            const auto first = keyOf(listeners_[a]);
            const auto second = keyOf(listeners_[b]);
            if (groupOrder(first, second)) return true;
            if (groupOrder(second, first)) return false;
            return a < b;
        });
    }

    bool done() const { return next_ == order_.size(); }

    // The (pid, port) of the next row.
    Key key() const {
        const ReportedListener& listener = listeners_[order_[next_]];
        return Key{listener.pid, listener.port};
    }

    // The next row, made from every listener of its group.
    PortRow take() {
        const ReportedListener& first = listeners_[order_[next_]];
        const auto group = keyOf(first);
        std::vector<std::string> addresses;
        auto addressClass = AddressClass::thisMacOnly;
        for (; next_ < order_.size() && keyOf(listeners_[order_[next_]]) == group; ++next_) {
            const ReportedListener& listener = listeners_[order_[next_]];
            addresses.push_back(listener.address);
            addressClass = std::max(addressClass, reportedClass(listener.address));
        }
        return PortRow{
            .port = first.port,
            .addresses = distinct(std::move(addresses)),
            .addressClass = addressClass,
            .pid = first.pid,
            .processName = first.processName,
            .role = ListenerRole::otherUser(),
            .isOwnedByUser = false,
        };
    }

private:
    std::vector<ReportedListener> listeners_;
    std::vector<std::size_t> order_; // indexes into listeners_, in row order
    std::size_t next_ = 0;           // the first of order_ not taken yet
};

// One scan's view of the environment: every process fact is read at most
// once, however many rows and ancestor walks ask for it, so a process with
// thousands of listeners costs one read of each. Used by one thread.
class ScanView final : public PortEnvironment {
public:
    explicit ScanView(const PortEnvironment& base) : base_(base) {}

    Listeners listeners() const override { return base_.listeners(); }
    std::vector<QuorvelProcess::ListeningSocket> listeningSockets() const override { return base_.listeningSockets(); }
    LaunchdJobs launchdJobs() const override { return base_.launchdJobs(); }
    std::vector<std::int32_t> allPIDs() const override { return base_.allPIDs(); }
    std::optional<QuorvelProcess::ProcessReader::BSDInfo> process(std::int32_t pid) const override {
        return remembered(processes_, pid, [&] { return base_.process(pid); });
    }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        return remembered(paths_, pid, [&] { return base_.executablePath(pid); });
    }
    std::optional<std::vector<std::string>> arguments(std::int32_t pid) const override {
        return remembered(arguments_, pid, [&] { return base_.arguments(pid); });
    }
    std::optional<std::string> currentDirectory(std::int32_t pid) const override {
        return remembered(folders_, pid, [&] { return base_.currentDirectory(pid); });
    }
    std::optional<std::uint64_t> footprint(std::int32_t pid) const override {
        return remembered(footprints_, pid, [&] { return base_.footprint(pid); });
    }

    // Reads ahead what the rows of these processes read first (the process,
    // its executable, footprint and arguments), side by side where the
    // environment allows; each is then remembered as its own reader would.
    void readRowsAhead(const std::vector<std::int32_t>& pids) const {
        std::vector<RowProcess> rows(pids.size());
        std::vector<std::optional<std::vector<std::string>>> arguments(pids.size());
        base_.readEach(pids.size(), [&](std::size_t i) {
            rows[i] = base_.rowProcess(pids[i]);
            if (rows[i].info && !rows[i].info->isZombie()) arguments[i] = base_.arguments(pids[i]);
        });
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const std::int32_t pid = pids[i];
            if (processes_.contains(pid)) continue;
            if (rows[i].info) {
                paths_.try_emplace(pid, std::move(rows[i].executablePath));
                footprints_.try_emplace(pid, rows[i].footprint);
                if (!rows[i].info->isZombie()) arguments_.try_emplace(pid, std::move(arguments[i]));
            }
            processes_.emplace(pid, std::move(rows[i].info));
        }
    }

    // The process of a row, with its executable and footprint read along
    // where they are not known yet.
    std::optional<QuorvelProcess::ProcessReader::BSDInfo> rowProcessInfo(std::int32_t pid) const {
        if (const auto found = processes_.find(pid); found != processes_.end()) return found->second;
        RowProcess row = base_.rowProcess(pid);
        if (row.info) {
            paths_.try_emplace(pid, std::move(row.executablePath));
            footprints_.try_emplace(pid, row.footprint);
        }
        return processes_.emplace(pid, std::move(row.info)).first->second;
    }

private:
    template <class T, class Read>
    static T remembered(std::unordered_map<std::int32_t, T>& memo, std::int32_t pid, const Read& read) {
        if (const auto found = memo.find(pid); found != memo.end()) return found->second;
        return memo.emplace(pid, read()).first->second;
    }

    const PortEnvironment& base_;
    mutable std::unordered_map<std::int32_t, std::optional<QuorvelProcess::ProcessReader::BSDInfo>> processes_;
    mutable std::unordered_map<std::int32_t, std::optional<std::string>> paths_;
    mutable std::unordered_map<std::int32_t, std::optional<std::vector<std::string>>> arguments_;
    mutable std::unordered_map<std::int32_t, std::optional<std::string>> folders_;
    mutable std::unordered_map<std::int32_t, std::optional<std::uint64_t>> footprints_;
};

} // namespace

// What one scan learns once and uses for many rows: the projects by working
// folder, and each process's role. A process's listeners share one role except
// on the few ports a classifier rule looks at, which are resolved on their own.
struct PortScanner::ScanMemo {
    std::unordered_map<std::string, std::optional<ProjectInfo>> projects;
    std::map<std::pair<std::int32_t, std::uint16_t>, ListenerRole> roles; // (pid, rule port or 0)

    static std::uint16_t rolePort(std::uint16_t port) {
        const auto& own = ListenerClassifier::portsWithOwnRules;
        return std::find(own.begin(), own.end(), port) != own.end() ? port : 0;
    }
};

std::vector<PortRow> PortScanner::scan(const CPUTable& cpu) const {
    std::vector<PortRow> rows;
    scan(cpu, [&rows](PortRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}

void PortScanner::scan(const CPUTable& cpu, const std::function<void(PortRow&&)>& each) const {
    const ScanView environment(environment_);
    const LaunchdJobs jobs = environment.launchdJobs();
    ScanMemo memo;

    PortEnvironment::Listeners found = environment.listeners();
    std::vector<QuorvelProcess::ListeningSocket>& listening = found.held;
    std::vector<ReportedListener>& reported = found.reported;
    std::vector<std::int32_t> holders;
    holders.reserve(listening.size());
    for (const auto& socket : listening) holders.push_back(socket.pid);
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    environment.readRowsAhead(holders);

    // The processes whose own sockets make their rows; the reported
    // listeners add those of every other process.
    std::unordered_set<std::int32_t> seen;
    for (const std::int32_t pid : holders) {
        const auto info = environment.rowProcessInfo(pid);
        if (info && !info->isZombie()) seen.insert(pid);
    }
    std::erase_if(reported, [&seen](const ReportedListener& listener) { return seen.contains(listener.pid); });
    OtherRows others(std::move(reported));

    // Both kinds of rows come in row order, and no key is in both: each row
    // is handed on as it is made, the two merged on the way.
    forEachGroup(std::move(listening), [&](const Key& key, const auto& sockets) {
        if (!seen.contains(key.first)) return;
        PortRow row = ownRow(environment, key.first, key.second, sockets, *environment.rowProcessInfo(key.first),
                             jobs, cpu, memo);
        while (!others.done() && rowOrder(others.key(), key)) each(others.take());
        each(std::move(row));
    });
    while (!others.done()) each(others.take());
}

PortRow PortScanner::ownRow(const PortEnvironment& environment, std::int32_t pid, std::uint16_t port,
                            const std::vector<QuorvelProcess::ListeningSocket>& sockets,
                            const QuorvelProcess::ProcessReader::BSDInfo& info, const LaunchdJobs& jobs,
                            const CPUTable& cpu, ScanMemo& memo) const {
    auto path = environment.executablePath(pid);
    auto args = environment.arguments(pid);
    const bool owned = info.uid == uid_;

    const auto roleKey = std::pair{pid, ScanMemo::rolePort(port)};
    auto known = memo.roles.find(roleKey);
    if (known == memo.roles.end()) {
        ListenerRole role = ListenerRole::otherUser();
        if (owned) {
            const ListenerFacts facts{pid, port, info.name, path, args.value_or(std::vector<std::string>{}),
                                      jobs.label(pid)};
            role = RoleResolver(environment, classifier_).role(facts, jobs);
        }
        known = memo.roles.emplace(roleKey, std::move(role)).first;
    }
    ListenerRole role = known->second;

    std::optional<ProjectInfo> project;
    if (owned && (role.is(ListenerRole::Kind::plainProcess) || role.is(ListenerRole::Kind::backgroundService))) {
        if (auto folder = environment.currentDirectory(pid)) {
            const auto found = memo.projects.find(*folder);
            project = found != memo.projects.end()
                          ? found->second
                          : memo.projects.emplace(*folder, resolver_.resolve(*folder)).first->second;
        }
    }

    std::vector<std::string> addresses;
    addresses.reserve(sockets.size());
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
        .addresses = distinct(std::move(addresses)),
        .addressClass = addressClass,
        .pid = pid,
        .startTime = info.startTime,
        .processName = info.name,
        .executablePath = std::move(path),
        .commandLine = std::move(args),
        .project = std::move(project),
        .footprint = environment.footprint(pid),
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

} // namespace VardleCore
