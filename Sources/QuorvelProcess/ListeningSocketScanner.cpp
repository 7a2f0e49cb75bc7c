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
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid) const override {
        return Platform::ProcessInfo::descriptorFolder(pid);
    }
    std::optional<std::uint32_t> onlyReadableOwner() const override {
        return Platform::ProcessInfo::onlyReadableOwner();
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        return Platform::ProcessInfo::descriptors(pid);
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        return Platform::ProcessInfo::descriptorSockets(pid, fds);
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
    const std::optional<std::uint32_t> onlyOwner = source_->onlyReadableOwner();
    const bool walkAll = known_.empty() || passes_ % fullWalkEvery == 0;
    ++passes_;

    // One slot per listed process: what is known of it, read anew or kept.
    struct Slot {
        bool skipped = false; // another user's, not to be read
        Platform::DescriptorFolder folder;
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
    // One process, given its folder: its sockets kept from the last pass
    // when it is the same process with as many descriptors, else read.
    const auto visit = [&](std::size_t i, const Platform::DescriptorFolder& folder) {
        Slot& slot = slots[i];
        slot.folder = folder;
        const auto found = walkAll ? known_.end() : known_.find(pids[i]);
        if (found != known_.end()) {
            // The same process as before: the same identity, or else the same start.
            Known& was = found->second;
            bool same = folder.identity != 0 && was.folder.identity == folder.identity;
            if (same) {
                slot.stamp = was.stamp;
            } else {
                slot.stamp = source_->startStamp(pids[i]);
                same = slot.stamp && was.stamp == slot.stamp;
            }
            if (same && was.folder.count == folder.count) {
                // Taken, not copied: the last pass's record is replaced at the end.
                slot.sockets = std::move(was.sockets);
                return;
            }
        } else if (folder.identity == 0) {
            // Without an identity only the start tells it next time.
            slot.stamp = source_->startStamp(pids[i]);
        }
        readSlot(i);
    };
    // The folder's count is taken before the descriptors are read: a change
    // after it shows at the next pass.
    if (onlyOwner) {
        // Of another user's process only its folder is looked at, one cheap
        // call each: they are told apart here, and threads are started only
        // for the processes left to read.
        std::vector<std::pair<std::size_t, Platform::DescriptorFolder>> own;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto folder = source_->descriptorFolder(pids[i]);
            if (!folder) continue; // gone
            if (folder->owner != *onlyOwner) {
                slots[i].skipped = true;
                continue;
            }
            own.emplace_back(i, *folder);
        }
        Platform::forEachIndex(own.size(), threadsFor(own.size()),
                               [&](std::size_t k) { visit(own[k].first, own[k].second); });
    } else {
        Platform::forEachIndex(pids.size(), threadsFor(pids.size()), [&](std::size_t i) {
            const auto folder = source_->descriptorFolder(pids[i]);
            if (folder) visit(i, *folder); // else gone
        });
    }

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

    bool walkedAll = walkAll;
    if (!walkedAll) {
        // Every listening descriptor of a process not read in this pass is
        // checked, one link each: a holder that no longer has it is read again.
        std::vector<std::size_t> holding;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].read || !slots[i].sockets) continue;
            if (std::any_of(slots[i].sockets->begin(), slots[i].sockets->end(),
                            [&](const Socket& socket) { return index.contains(socket.socketID); })) {
                holding.push_back(i);
            }
        }
        std::vector<char> changed(holding.size(), 0);
        Platform::forEachIndex(holding.size(), threadsFor(holding.size()), [&](std::size_t k) {
            const std::vector<Socket>& sockets = *slots[holding[k]].sockets;
            std::vector<std::int32_t> fds;
            std::vector<std::uint64_t> expected;
            for (const Socket& socket : sockets) {
                if (!index.contains(socket.socketID)) continue;
                fds.push_back(socket.fd);
                expected.push_back(socket.socketID);
            }
            changed[k] = source_->descriptorSockets(pids[holding[k]], fds) != expected ? 1 : 0;
        });
        std::vector<std::size_t> stale;
        for (std::size_t k = 0; k < holding.size(); ++k) {
            if (changed[k]) stale.push_back(holding[k]);
        }
        readAll(stale);
        findHolders();
        if (!unresolved.empty()) {
            std::vector<std::size_t> rest;
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (!slots[i].read && slots[i].sockets) rest.push_back(i);
            }
            readAll(rest);
            walkedAll = true;
            findHolders();
        }
    } else {
        findHolders();
    }
    if (walkedAll) {
        unheldAfterWalk_.clear();
        for (const auto& record : table) {
            if (!holders.contains(record.socketID)) unheldAfterWalk_.insert(record.socketID);
        }
    } else {
        std::erase_if(unheldAfterWalk_, [&](std::uint64_t socketID) {
            return !index.contains(socketID) || holders.contains(socketID);
        });
    }

    // What is known for the next pass: every process whose descriptors could
    // be read and that can be told again.
    std::unordered_map<std::int32_t, Known> known;
    known.reserve(slots.size());
    lastPass_.processes = pids.size();
    lastPass_.walkedAll = walkedAll;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.read) ++lastPass_.read;
        if (slot.skipped) ++lastPass_.skipped;
        if (!slot.sockets) continue;
        for (const Socket& socket : *slot.sockets) {
            const auto found = index.find(socket.socketID);
            if (found == index.end()) continue;
            result.held.push_back(ListeningSockets::listening(pids[i], socket.fd, *found->second));
        }
        if (slot.stamp || slot.folder.identity != 0) {
            known.emplace(pids[i], Known{slot.stamp, slot.folder, std::move(*slot.sockets)});
        }
    }
    known_ = std::move(known);

    result.unheld.reserve(table.size() - std::min(table.size(), holders.size()));
    for (const auto& record : table) {
        if (holders.contains(record.socketID)) continue;
        result.unheld.push_back(ListeningSockets::unheld(record));
    }
    return result;
}

} // namespace QuorvelProcess
