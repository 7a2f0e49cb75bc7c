#include "QuorvelProcess/ListeningSocketScanner.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "Platform/Parallel.h"
#include "QuorvelProcess/ProcessReader.h"

namespace QuorvelProcess {

using ReaderSource = ListeningSocketScanner::ReaderSource;

std::vector<Platform::ListeningSocketRecord> ReaderSource::table() const {
    return Platform::ProcessInfo::listeningSocketTable();
}
std::vector<std::int32_t> ReaderSource::pids() const { return reader_.pids(); }
std::optional<std::uint64_t> ReaderSource::startStamp(std::int32_t pid) const { return reader_.startStamp(pid); }
std::optional<std::uint32_t> ReaderSource::onlyReadableOwner() const {
    return Platform::ProcessInfo::onlyReadableOwner();
}

std::optional<Platform::DescriptorFolder> ReaderSource::descriptorFolder(std::int32_t pid, bool countByListing,
                                                                         std::span<const std::int32_t> fds,
                                                                         std::span<std::uint64_t> sockets) const {
    std::fill(sockets.begin(), sockets.end(), 0);
    const auto table = reader_.descriptorTable(pid, {.list = countByListing, .check = fds});
    if (!table) return std::nullopt;
    std::copy_n(table->sockets.begin(), std::min(sockets.size(), table->sockets.size()), sockets.begin());
    return table->folder;
}

std::optional<Platform::DescriptorFolder> ReaderSource::listedFolder(std::int32_t pid,
                                                                     std::span<const std::int32_t> fds,
                                                                     std::span<std::uint64_t> sockets,
                                                                     std::vector<std::int32_t>& listed) const {
    std::fill(sockets.begin(), sockets.end(), 0);
    listed.clear();
    auto table = reader_.descriptorTable(pid, {.list = true, .check = fds});
    if (!table) return std::nullopt;
    std::copy_n(table->sockets.begin(), std::min(sockets.size(), table->sockets.size()), sockets.begin());
    listed = std::move(table->listed);
    return table->folder;
}

std::optional<std::uint64_t> ReaderSource::descriptorCount(std::int32_t pid) const {
    const auto table = reader_.descriptorTable(pid, {.list = true});
    if (!table) return std::nullopt;
    return table->folder.count;
}

std::optional<std::vector<Platform::DescriptorRecord>> ReaderSource::descriptors(std::int32_t pid) const {
    auto table = reader_.descriptorTable(pid, {.read = true});
    if (!table) return std::nullopt;
    return std::move(table->records);
}

std::vector<std::uint64_t> ReaderSource::descriptorSockets(std::int32_t pid,
                                                           std::span<const std::int32_t> fds) const {
    auto table = reader_.descriptorTable(pid, {.check = fds});
    if (!table) return std::vector<std::uint64_t>(fds.size(), 0);
    return std::move(table->sockets);
}

std::vector<Platform::DescriptorRecord> ReaderSource::threadDescriptors(std::int32_t pid, bool inFull) const {
    auto table = reader_.descriptorTable(pid, {.threads = true, .threadsInFull = inFull});
    if (!table) return {};
    return std::move(table->threadSockets);
}

std::shared_ptr<const ListeningSocketScanner::Source> ListeningSocketScanner::liveSource() {
    static const auto source = std::make_shared<const ReaderSource>(ReaderSource::Reader{
        &ProcessReader::allPIDs, &Platform::ProcessInfo::startStamp, &Platform::ProcessInfo::descriptorTable});
    return source;
}

ListeningSocketScanner::ListeningSocketScanner(std::size_t threads, std::shared_ptr<const Source> source)
    : threads_(std::max<std::size_t>(threads, 1)), source_(std::move(source)) {}

ListeningSockets::Scan ListeningSocketScanner::scanOnce(std::size_t threads) {
    return ListeningSocketScanner(threads).scan();
}

ListeningSocketScanner::Pass ListeningSocketScanner::lastPass() const {
    const std::lock_guard lock(mutex_);
    return lastPass_;
}

// One listed process in a pass: what is known of it, read anew or kept.
struct ListeningSocketScanner::Slot {
    bool visited = false; // its folder was looked at
    bool skipped = false; // another user's, not to be read
    Platform::DescriptorFolder folder;
    std::optional<std::uint64_t> stamp;
    // Its open descriptors by a listing: the one read, or the count taken
    // where folders do not tell it.
    std::optional<std::uint64_t> listedCount;
    // The numbers of its descriptors, where this pass's look listed them.
    std::vector<std::int32_t> listed;
    std::optional<std::vector<Socket>> sockets; // absent: could not be read
    // Socket descriptors in tables of its threads' own, where looked at.
    std::vector<Socket> threadSockets;
    bool read = false;
    // Its listening descriptors of the last pass were checked in the look at
    // its folder, and whether one names another socket now.
    bool checked = false;
    bool linksChanged = false;
};

// What one pass looks at and what it has found so far.
struct ListeningSocketScanner::PassState {
    explicit PassState(std::vector<Platform::ListeningSocketRecord> table_) : table(std::move(table_)) {
        index.reserve(table.size());
        for (const auto& record : table) index.emplace(record.socketID, &record);
    }
    PassState(const PassState&) = delete;
    PassState& operator=(const PassState&) = delete;

    bool listens(std::uint64_t socketID) const { return index.contains(socketID); }
    // Whether this program may read the descriptors of the owner's processes.
    bool readable(std::uint32_t owner) const { return !onlyOwner || *onlyOwner == owner; }

    const std::vector<Platform::ListeningSocketRecord> table;
    std::unordered_map<std::uint64_t, const Platform::ListeningSocketRecord*> index; // the table by socket
    std::optional<std::uint32_t> onlyOwner; // the one owner whose descriptors may be read
    std::vector<std::int32_t> pids;
    std::vector<Slot> slots; // one per pid
    bool walkAll = false;    // every process is read, none kept
    bool walkedAll = false;  // every readable process was read
    // On the walk of a fullWalkEvery-th pass after the first: the processes
    // whose pid leaves this remainder (by fullWalkEvery) have every thread's
    // table read, whatever their threads' descriptor numbers tell.
    std::optional<std::size_t> threadsInFullShare;
    // The slot and descriptor of every holder of each socket of the table.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::int32_t>>> holders;
    // Sockets of the table found closed by a second read of it after the
    // processes were read.
    std::unordered_set<std::uint64_t> gone;
};

ListeningSockets::Scan ListeningSocketScanner::scan() {
    const std::lock_guard lock(mutex_);
    lastPass_ = Pass{};
    // The table first: every process read after this moment that holds one of
    // its sockets is seen holding it, so a walk over every process that finds
    // no holder proves there is none to be found.
    PassState pass(source_->table());
    if (pass.table.empty()) return {};
    pass.onlyOwner = source_->onlyReadableOwner();
    pass.pids = source_->pids();
    pass.slots.resize(pass.pids.size());
    // A socket left without a holder at the last pass that is due a further
    // walk makes this pass one: each folder is then looked at once.
    pass.walkAll = pass.walkedAll = known_.empty() || passes_ % fullWalkEvery == 0 || walkDue(pass);
    if (passes_ > 0 && passes_ % fullWalkEvery == 0) pass.threadsInFullShare = passes_ / fullWalkEvery % fullWalkEvery;
    ++passes_;

    visitProcesses(pass);
    if (!pass.walkAll) readChangedHolders(pass);
    readThreadTables(pass, false);
    findHolders(pass);
    if (!pass.walkAll && anyToLookFor(pass)) readEveryoneElse(pass);
    if (pass.walkedAll && anyUnheld(pass)) {
        // The walk left one unheld: it may be in a table of a thread's own.
        readThreadTables(pass, true);
        findHolders(pass);
    }
    if (pass.walkedAll) dropClosedSinceTheTable(pass);
    rememberUnheld(pass);
    return finish(pass);
}

std::size_t ListeningSocketScanner::threadsFor(std::size_t count) const {
    return std::min<std::size_t>({threads_, Platform::coreCount(), count / 64 + 1});
}

void ListeningSocketScanner::visitProcesses(PassState& pass) {
    // The count is taken before the descriptors are read: a change after it
    // shows at the next pass.
    const std::optional<std::uint32_t>& onlyOwner = pass.onlyOwner;
    // A walk reads every folder it may: the read's listing is the count, and
    // a listing for the count alone would look at each folder twice.
    const bool countByListing = countsInFolders_ == false && !pass.walkAll;
    const auto skip = [&pass](std::size_t i, const Platform::DescriptorFolder& folder) {
        Slot& slot = pass.slots[i];
        slot.visited = slot.skipped = true;
        slot.folder = folder;
    };
    if (onlyOwner && !countByListing) {
        // Of another user's process only its folder is looked at, one cheap
        // call each: they are told apart here, and threads are started only
        // for the processes left to read.
        std::vector<std::pair<std::size_t, Platform::DescriptorFolder>> own;
        for (std::size_t i = 0; i < pass.pids.size(); ++i) {
            const auto folder = lookAt(pass, i, false);
            if (!folder) continue; // gone
            if (folder->owner != *onlyOwner) {
                skip(i, *folder);
                continue;
            }
            own.emplace_back(i, *folder);
        }
        Platform::forEachIndex(own.size(), threadsFor(own.size()),
                               [&](std::size_t k) { visit(pass, own[k].first, own[k].second, false); });
    } else {
        // Where folders do not tell the count, the one look at a folder lists
        // it too: one lookup of the folder instead of two. A process whose
        // descriptors could not be read at the last pass is looked at with
        // the status alone, which tells its owner: listing another user's
        // folder would be refused, and take a second look to learn that much.
        Platform::forEachIndex(pass.pids.size(), threadsFor(pass.pids.size()), [&](std::size_t i) {
            const std::int32_t pid = pass.pids[i];
            const bool list = countByListing && !unreadable_.contains(pid);
            auto folder = lookAt(pass, i, list);
            const bool listed = list && folder;
            // Gone, or its descriptors may not be listed: the status alone tells.
            if (!folder && list) folder = source_->descriptorFolder(pid, false, {}, {});
            if (!folder) return; // gone
            if (onlyOwner && folder->owner != *onlyOwner) {
                skip(i, *folder);
            } else {
                visit(pass, i, *folder, listed);
            }
        });
    }
    // The first pass walks over every process, keeping none: it needs no
    // count to compare, and its folders tell how counts are taken from then on.
    const auto any = [&pass](auto&& test) { return std::any_of(pass.slots.begin(), pass.slots.end(), test); };
    if (!countsInFolders_ && any([](const Slot& slot) { return slot.visited; })) {
        countsInFolders_ = any([](const Slot& slot) { return slot.folder.count > 0; });
    }
}

std::optional<Platform::DescriptorFolder> ListeningSocketScanner::lookAt(PassState& pass, std::size_t i,
                                                                        bool countByListing) const {
    // A kept holder's listening descriptors are checked in the same look:
    // its folder is looked up once in the pass.
    std::vector<std::int32_t> fds;
    std::vector<std::uint64_t> expected;
    if (!pass.walkAll) {
        if (const auto found = known_.find(pass.pids[i]); found != known_.end()) {
            for (const Socket& socket : found->second.sockets) {
                if (!pass.listens(socket.socketID)) continue;
                fds.push_back(socket.fd);
                expected.push_back(socket.socketID);
            }
        }
    }
    std::vector<std::uint64_t> sockets(fds.size(), 0);
    auto folder = countByListing ? source_->listedFolder(pass.pids[i], fds, sockets, pass.slots[i].listed)
                                 : source_->descriptorFolder(pass.pids[i], false, fds, sockets);
    if (folder && !fds.empty()) {
        Slot& slot = pass.slots[i];
        slot.checked = true;
        slot.linksChanged = sockets != expected;
    }
    return folder;
}

void ListeningSocketScanner::visit(PassState& pass, std::size_t i, const Platform::DescriptorFolder& folder,
                                   bool listed) {
    Slot& slot = pass.slots[i];
    const std::int32_t pid = pass.pids[i];
    slot.visited = true;
    slot.folder = folder;
    const auto found = pass.walkAll ? known_.end() : known_.find(pid);
    if (found != known_.end()) {
        // The same process as before: the same identity, or else the same start.
        Known& was = found->second;
        bool same = folder.identity != 0 && was.folder.identity == folder.identity;
        if (same) {
            slot.stamp = was.stamp;
        } else {
            slot.stamp = source_->startStamp(pid);
            same = slot.stamp && was.stamp == slot.stamp;
        }
        if (same) {
            std::optional<std::uint64_t> count = folder.count;
            if (listed) {
                slot.listedCount = folder.count;
            } else if (!countsInFolders_.value_or(false)) {
                count = slot.listedCount = source_->descriptorCount(pid);
            }
            if (count == was.count) {
                // Taken, not copied: the last pass's record is replaced at the end.
                slot.sockets = std::move(was.sockets);
                return;
            }
        }
    } else if (folder.identity == 0) {
        // Without an identity only the start tells it next time.
        slot.stamp = source_->startStamp(pid);
    }
    read(pass, i);
}

void ListeningSocketScanner::read(PassState& pass, std::size_t i) const {
    Slot& slot = pass.slots[i];
    slot.read = true;
    slot.sockets.reset();
    if (!slot.listed.empty()) {
        // Listed already in this pass's look at its folder: each listed
        // descriptor's link alone, the folder not listed again.
        const auto named = source_->descriptorSockets(pass.pids[i], slot.listed);
        std::vector<Socket> sockets;
        for (std::size_t n = 0; n < named.size() && n < slot.listed.size(); ++n) {
            if (named[n] != 0) sockets.push_back(Socket{slot.listed[n], named[n]});
        }
        slot.listedCount = slot.listed.size();
        slot.sockets = std::move(sockets);
        return;
    }
    auto records = source_->descriptors(pass.pids[i]);
    if (!records) return;
    slot.listedCount = records->size();
    std::vector<Socket> sockets;
    for (const auto& record : *records) {
        if (record.kind == Platform::descriptorKindSocket && record.socketID != 0) {
            sockets.push_back(Socket{record.fd, record.socketID});
        }
    }
    slot.sockets = std::move(sockets);
}

void ListeningSocketScanner::readAll(PassState& pass, const std::vector<std::size_t>& which) const {
    Platform::forEachIndex(which.size(), threadsFor(which.size()), [&](std::size_t k) { read(pass, which[k]); });
}

void ListeningSocketScanner::readChangedHolders(PassState& pass) {
    // Those checked in the look at their folders are known already.
    std::vector<std::size_t> holding;
    std::vector<std::size_t> stale;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        const Slot& slot = pass.slots[i];
        if (slot.read || !slot.sockets) continue;
        if (slot.checked) {
            if (slot.linksChanged) stale.push_back(i);
            continue;
        }
        if (std::any_of(slot.sockets->begin(), slot.sockets->end(),
                        [&](const Socket& socket) { return pass.listens(socket.socketID); })) {
            holding.push_back(i);
        }
    }
    std::vector<char> changed(holding.size(), 0);
    Platform::forEachIndex(holding.size(), threadsFor(holding.size()), [&](std::size_t k) {
        std::vector<std::int32_t> fds;
        std::vector<std::uint64_t> expected;
        for (const Socket& socket : *pass.slots[holding[k]].sockets) {
            if (!pass.listens(socket.socketID)) continue;
            fds.push_back(socket.fd);
            expected.push_back(socket.socketID);
        }
        changed[k] = source_->descriptorSockets(pass.pids[holding[k]], fds) != expected ? 1 : 0;
    });
    for (std::size_t k = 0; k < holding.size(); ++k) {
        if (changed[k]) stale.push_back(holding[k]);
    }
    readAll(pass, stale);
}

void ListeningSocketScanner::readEveryoneElse(PassState& pass) {
    // A descriptor swapped for another where none of the looks before sees.
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        if (!pass.slots[i].read && pass.slots[i].sockets) rest.push_back(i);
    }
    readAll(pass, rest);
    pass.walkedAll = true;
    findHolders(pass);
}

void ListeningSocketScanner::readThreadTables(PassState& pass, bool everyone) const {
    // Every readable process, or those whose threads' own tables held a
    // listener at the last pass.
    // A process whose threads held one is read in full: its threads' own
    // tables may list the very numbers of its table. So are, by turns, a
    // tenth of the rest at the walks of every fullWalkEvery-th pass.
    std::vector<std::size_t> which;
    std::vector<char> inFull;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        const Slot& slot = pass.slots[i];
        if (!slot.visited || slot.skipped || !slot.sockets) continue;
        const auto found = known_.find(pass.pids[i]);
        const bool held = found != known_.end() && !found->second.threadSockets.empty();
        if (!everyone && !held) continue;
        which.push_back(i);
        const bool inShare = everyone && pass.threadsInFullShare &&
                             static_cast<std::size_t>(pass.pids[i]) % fullWalkEvery == *pass.threadsInFullShare;
        inFull.push_back(held || inShare ? 1 : 0);
    }
    Platform::forEachIndex(which.size(), threadsFor(which.size()), [&](std::size_t k) {
        Slot& slot = pass.slots[which[k]];
        slot.threadSockets.clear();
        for (const auto& record : source_->threadDescriptors(pass.pids[which[k]], inFull[k] != 0)) {
            const bool inOwnTable = std::any_of(slot.sockets->begin(), slot.sockets->end(),
                                                [&](const Socket& socket) { return socket.socketID == record.socketID; });
            if (record.socketID != 0 && pass.listens(record.socketID) && !inOwnTable) {
                slot.threadSockets.push_back(Socket{record.fd, record.socketID});
            }
        }
    });
}

void ListeningSocketScanner::findHolders(PassState& pass) {
    pass.holders.clear();
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        if (!pass.slots[i].sockets) continue;
        for (const auto* sockets : {&*pass.slots[i].sockets, &pass.slots[i].threadSockets}) {
            for (const Socket& socket : *sockets) {
                if (pass.listens(socket.socketID)) pass.holders[socket.socketID].emplace_back(i, socket.fd);
            }
        }
    }
}

bool ListeningSocketScanner::toLookFor(const PassState& pass, const Platform::ListeningSocketRecord& record) const {
    const std::uint64_t socketID = record.socketID;
    return pass.readable(record.ownerUid) || heldBefore_.contains(socketID) || !unheldAfterWalk_.contains(socketID);
}

bool ListeningSocketScanner::anyUnheld(const PassState& pass) const {
    return std::any_of(pass.table.begin(), pass.table.end(), [&](const Platform::ListeningSocketRecord& record) {
        return !pass.holders.contains(record.socketID) && toLookFor(pass, record);
    });
}

bool ListeningSocketScanner::anyToLookFor(const PassState& pass) const {
    return std::any_of(pass.table.begin(), pass.table.end(), [&](const Platform::ListeningSocketRecord& record) {
        if (pass.holders.contains(record.socketID) || !toLookFor(pass, record)) return false;
        const auto walks = lookedFor_.find(record.socketID);
        return walks == lookedFor_.end() || walks->second < walksForAnUnheldSocket;
    });
}

bool ListeningSocketScanner::walkDue(const PassState& pass) const {
    return std::any_of(lookedFor_.begin(), lookedFor_.end(), [&](const auto& entry) {
        return entry.second < walksForAnUnheldSocket && pass.listens(entry.first);
    });
}

void ListeningSocketScanner::dropClosedSinceTheTable(PassState& pass) const {
    // A socket closed after the table was read, before its holder's
    // descriptors were: no process holds it, and none is to be named for it.
    const bool anyOfReadable =
        std::any_of(pass.table.begin(), pass.table.end(), [&](const Platform::ListeningSocketRecord& record) {
            return !pass.holders.contains(record.socketID) && pass.readable(record.ownerUid);
        });
    if (!anyOfReadable) return;
    const auto dropClosed = [&] {
        std::unordered_set<std::uint64_t> now;
        for (const auto& record : source_->table()) now.insert(record.socketID);
        bool anyLeft = false;
        for (const auto& record : pass.table) {
            if (pass.holders.contains(record.socketID) || pass.gone.contains(record.socketID)) continue;
            if (!now.contains(record.socketID)) {
                pass.gone.insert(record.socketID);
            } else if (pass.readable(record.ownerUid)) {
                anyLeft = true;
            }
        }
        return anyLeft;
    };
    // A close takes the descriptor out of its process's table first, and the
    // socket out of the system's table only as the closing thread leaves the
    // system; on a busy machine that thread may wait for a processor between
    // the two for a while. One of a readable account still there is looked
    // for once more after a moment given to such closes: the second read of
    // the table alone would list a socket its own process was closing as held
    // by no process.
    if (dropClosed()) {
        std::this_thread::sleep_for(closesSettle);
        dropClosed();
    }
}

void ListeningSocketScanner::rememberUnheld(const PassState& pass) {
    if (pass.walkedAll) {
        unheldAfterWalk_.clear();
        for (const auto& record : pass.table) {
            if (!pass.holders.contains(record.socketID)) unheldAfterWalk_.insert(record.socketID);
        }
    } else {
        std::erase_if(unheldAfterWalk_, [&](std::uint64_t socketID) {
            return !pass.listens(socketID) || pass.holders.contains(socketID);
        });
    }
    std::erase_if(heldBefore_, [&](std::uint64_t socketID) { return !pass.listens(socketID); });
    for (const auto& [socketID, holders] : pass.holders) heldBefore_.insert(socketID);
    // The walks that have looked for each socket still to be looked for,
    // since it was last held (or appeared).
    std::unordered_map<std::uint64_t, std::size_t> lookedFor;
    for (const auto& record : pass.table) {
        if (pass.holders.contains(record.socketID) || pass.gone.contains(record.socketID) ||
            !toLookFor(pass, record)) {
            continue;
        }
        const auto before = lookedFor_.find(record.socketID);
        lookedFor[record.socketID] = (before != lookedFor_.end() ? before->second : 0) + (pass.walkedAll ? 1 : 0);
    }
    lookedFor_ = std::move(lookedFor);
}

ListeningSockets::Scan ListeningSocketScanner::finish(PassState& pass) {
    ListeningSockets::Scan result;
    // What is known for the next pass: every process whose descriptors could
    // be read and that can be told again.
    std::unordered_map<std::int32_t, Known> known;
    known.reserve(pass.slots.size());
    const bool countsInFolders = countsInFolders_.value_or(false);
    lastPass_.processes = pass.pids.size();
    lastPass_.walkedAll = pass.walkedAll;
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        Slot& slot = pass.slots[i];
        if (slot.read) ++lastPass_.read;
        if (slot.skipped) ++lastPass_.skipped;
        if (!slot.sockets) continue;
        for (const auto* sockets : {&*slot.sockets, &slot.threadSockets}) {
            for (const Socket& socket : *sockets) {
                const auto found = pass.index.find(socket.socketID);
                if (found == pass.index.end()) continue;
                result.held.push_back(ListeningSockets::listening(pass.pids[i], socket.fd, *found->second));
            }
        }
        if (slot.stamp || slot.folder.identity != 0) {
            const std::uint64_t count = countsInFolders ? slot.folder.count : slot.listedCount.value_or(0);
            known.emplace(pass.pids[i], Known{slot.stamp, slot.folder, count, std::move(*slot.sockets),
                                              std::move(slot.threadSockets)});
        }
    }
    known_ = std::move(known);
    unreadable_.clear();
    for (std::size_t i = 0; i < pass.slots.size(); ++i) {
        if (pass.slots[i].skipped) unreadable_.insert(pass.pids[i]);
    }

    result.unheld.reserve(pass.table.size() - std::min(pass.table.size(), pass.holders.size()));
    for (const auto& record : pass.table) {
        if (pass.holders.contains(record.socketID) || pass.gone.contains(record.socketID)) continue;
        result.unheld.push_back(ListeningSockets::unheld(record));
    }
    return result;
}

} // namespace QuorvelProcess
