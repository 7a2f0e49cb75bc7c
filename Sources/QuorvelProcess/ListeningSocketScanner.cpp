#include "QuorvelProcess/ListeningSocketScanner.h"

#include <algorithm>
#include <utility>

#include "Platform/Parallel.h"
#include "QuorvelProcess/ProcessReader.h"

namespace QuorvelProcess {

namespace {

class LiveSource final : public ListeningSocketScanner::Source {
public:
    std::vector<Platform::ListeningSocketRecord> table() const override {
        return Platform::ProcessInfo::listeningSocketTable();
    }
    std::vector<std::int32_t> pids() const override { return ProcessReader::allPIDs(); }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override {
        return Platform::ProcessInfo::startStamp(pid);
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        return Platform::ProcessInfo::descriptors(pid);
    }
    std::optional<std::uint64_t> descriptorSocket(std::int32_t pid, std::int32_t fd) const override {
        return Platform::ProcessInfo::descriptorSocket(pid, fd);
    }
};

} // namespace

std::shared_ptr<const ListeningSocketScanner::Source> ListeningSocketScanner::liveSource() {
    static const auto source = std::make_shared<const LiveSource>();
    return source;
}

ListeningSocketScanner::ListeningSocketScanner(std::size_t threads, std::shared_ptr<const Source> source)
    : threads_(std::max<std::size_t>(threads, 1)), source_(std::move(source)) {}

ListeningSocketScanner::Pass ListeningSocketScanner::lastPass() const {
    const std::lock_guard lock(mutex_);
    return lastPass_;
}

ListeningSockets::Scan ListeningSocketScanner::scan() {
    const std::lock_guard lock(mutex_);
    ListeningSockets::Scan result;
    lastPass_ = Pass{};
    // The table first: every process read after this moment that holds one of
    // its sockets is seen holding it, so a walk over every process that finds
    // no holder proves there is none to be found.
    const std::vector<Platform::ListeningSocketRecord> table = source_->table();
    if (table.empty()) return result;
    std::unordered_map<std::uint64_t, const Platform::ListeningSocketRecord*> index;
    index.reserve(table.size());
    for (const auto& record : table) index.emplace(record.socketID, &record);

    const std::vector<std::int32_t> pids = source_->pids();
    const bool walkAll = known_.empty() || passes_ % fullWalkEvery == 0;
    ++passes_;

    // One slot per listed process: what is known of it, read anew or kept.
    struct Slot {
        std::optional<std::uint64_t> stamp;
        std::optional<std::vector<Socket>> sockets; // absent: could not be read
        bool read = false;
    };
    std::vector<Slot> slots(pids.size());
    const auto readSlot = [&](std::size_t i) {
        Slot& slot = slots[i];
        slot.read = true;
        slot.sockets.reset();
        auto records = source_->descriptors(pids[i]);
        if (!records) return;
        std::vector<Socket> sockets;
        for (const auto& record : *records) {
            if (record.kind == Platform::descriptorKindSocket && record.socketID != 0) {
                sockets.push_back(Socket{record.fd, record.socketID});
            }
        }
        slot.sockets = std::move(sockets);
    };
    // Up to threads_ threads, one for every 64 processes to read.
    const auto threadsFor = [this](std::size_t count) {
        return std::min<std::size_t>({threads_, Platform::coreCount(), count / 64 + 1});
    };
    const auto readAll = [&](const std::vector<std::size_t>& which) {
        Platform::forEachIndex(which.size(), threadsFor(which.size()), [&](std::size_t k) { readSlot(which[k]); });
    };
    Platform::forEachIndex(pids.size(), threadsFor(pids.size()),
                           [&](std::size_t i) {
                               Slot& slot = slots[i];
                               slot.stamp = source_->startStamp(pids[i]);
                               if (!walkAll && slot.stamp) {
                                   const auto found = known_.find(pids[i]);
                                   if (found != known_.end() && found->second.stamp == *slot.stamp) {
                                       slot.sockets = found->second.sockets;
                                       return;
                                   }
                               }
                               readSlot(i);
                           });

    // Which slots hold each socket of the table, and the sockets no slot holds.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::int32_t>>> holders;
    std::vector<std::uint64_t> unresolved;
    const auto findHolders = [&] {
        holders.clear();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].sockets) continue;
            for (const Socket& socket : *slots[i].sockets) {
                if (index.contains(socket.socketID)) holders[socket.socketID].emplace_back(i, socket.fd);
            }
        }
        unresolved.clear();
        for (const auto& record : table) {
            if (!holders.contains(record.socketID) && !unheldAfterWalk_.contains(record.socketID)) {
                unresolved.push_back(record.socketID);
            }
        }
    };
    const auto keptSlots = [&](auto&& wanted) {
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].read && wanted(i)) which.push_back(i);
        }
        return which;
    };
    findHolders();

    bool walkedAll = walkAll;
    if (!walkedAll) {
        // A shared socket is checked in each holder not read in this pass.
        std::unordered_set<std::size_t> stale;
        for (const auto& [socketID, held] : holders) {
            if (held.size() < 2) continue;
            for (const auto& [i, fd] : held) {
                if (!slots[i].read && source_->descriptorSocket(pids[i], fd) != socketID) stale.insert(i);
            }
        }
        if (!stale.empty()) {
            readAll(std::vector<std::size_t>(stale.begin(), stale.end()));
            findHolders();
        }
    }
    if (!walkedAll && !unresolved.empty()) {
        std::unordered_set<std::size_t> listening;
        for (const auto& [socketID, held] : holders) {
            for (const auto& [i, fd] : held) listening.insert(i);
        }
        readAll(keptSlots([&](std::size_t i) { return listening.contains(i); }));
        findHolders();
        if (!unresolved.empty()) {
            readAll(keptSlots([](std::size_t) { return true; }));
            walkedAll = true;
            findHolders();
        }
    }
    if (walkedAll) {
        unheldAfterWalk_.clear();
        for (const auto& record : table) {
            if (!holders.contains(record.socketID)) unheldAfterWalk_.insert(record.socketID);
        }
    } else {
        std::erase_if(unheldAfterWalk_, [&](std::uint64_t socketID) { return !index.contains(socketID); });
    }

    // What is known for the next pass: every process whose stamp and
    // descriptors could be read.
    std::unordered_map<std::int32_t, Known> known;
    known.reserve(slots.size());
    lastPass_.processes = pids.size();
    lastPass_.walkedAll = walkedAll;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.read) ++lastPass_.read;
        if (!slot.sockets) continue;
        for (const Socket& socket : *slot.sockets) {
            const auto found = index.find(socket.socketID);
            if (found == index.end()) continue;
            result.held.push_back(ListeningSockets::listening(pids[i], socket.fd, *found->second));
        }
        if (slot.stamp) known.emplace(pids[i], Known{*slot.stamp, std::move(*slot.sockets)});
    }
    known_ = std::move(known);

    for (const auto& record : table) {
        if (holders.contains(record.socketID)) continue;
        result.unheld.push_back(ListeningSockets::unheld(record));
    }
    return result;
}

} // namespace QuorvelProcess
