// Scans that keep each process's sockets between passes: over a process table
// of the test's own, every pass must list what a walk over every process
// lists, while reading only what it has to; over real processes, the changes
// a kept process makes are seen on the next pass. Both ways of counting a
// process's descriptors are tried: the count its descriptor folder tells
// (Linux 6.2 and later), and a listing where no folder tells one (earlier
// kernels, stood in for by a /proc reader told to take no count from the size);
// and both kinds of reader: one that may read every process, and an ordinary
// account that may read only its own.

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/ThreadListener.h"
#include "WithoutFolderCounts.h"

using namespace QuorvelProcess;
using TestSupport::ChildProcess;
using TestSupport::ThreadListener;

namespace {

// How a source tells a process's number of open descriptors.
enum class Counts { inFolders, byListing };

// How a scan is run: how counts are told, and whether by a reader that may
// read every process or by an ordinary account (user 1000) beside root's
// processes.
struct Way {
    Counts counts = Counts::inFolders;
    bool ordinary = false;
};

std::string description(Counts counts) {
    return counts == Counts::inFolders ? "counts in the folders" : "counts by listing";
}

std::string description(const Way& way) {
    return description(way.counts) + (way.ordinary ? ", an ordinary account" : ", root");
}

std::vector<Way> allWays() {
    return {{Counts::inFolders, false}, {Counts::byListing, false}, {Counts::inFolders, true}, {Counts::byListing, true}};
}

constexpr std::uint32_t account = 1000;

// A process table held in memory; counts the descriptor listings read.
class TableSource final : public ListeningSocketScanner::Source {
public:
    struct Process {
        std::uint64_t stamp = 1;
        std::map<std::int32_t, std::uint64_t> sockets; // fd -> socket
        std::uint32_t owner = 0;
        std::size_t files = 1; // descriptors other than sockets, from 0 up
    };
    std::map<std::int32_t, Process> processes;
    // Sockets in tables of a process's threads' own: pid -> fd -> socket.
    std::map<std::int32_t, std::map<std::int32_t, std::uint64_t>> threadSockets;
    std::vector<std::uint64_t> listening; // the table, by socket
    std::map<std::uint64_t, std::uint32_t> socketOwners; // the account that opened each; root when not named
    // Runs once, right after the next read of the table: a change made while
    // a pass reads the processes.
    mutable std::function<void()> afterTable;
    // The user the scan runs as (absent: one allowed to read every process),
    // and whether the source says so (a scan told nothing tries every process).
    std::optional<std::uint32_t> reader;
    bool tellsReader = true;
    Counts counts = Counts::inFolders;
    mutable std::size_t listings = 0;
    mutable std::size_t countListings = 0; // listings for the count alone
    mutable std::size_t foldersListed = 0; // looks at a folder that listed it too
    mutable std::set<std::int32_t> lookedInto; // pids whose stamp or descriptors were asked for
    mutable std::map<std::int32_t, std::size_t> folderLooks; // looks at each folder for its count
    mutable std::map<std::int32_t, std::size_t> folderListings; // listings of each folder, for a count or a read
    mutable std::size_t threadLooks = 0; // looks into threads' tables
    mutable std::set<std::int32_t> threadsReadWhole; // pids whose every thread's table was asked for

    std::vector<Platform::ListeningSocketRecord> table() const override {
        std::vector<Platform::ListeningSocketRecord> records;
        for (const std::uint64_t socket : listening) {
            Platform::ListeningSocketRecord record;
            record.socketID = socket;
            record.family = AF_INET;
            record.local.versionFlag = Platform::internetVersionFlagIPv4;
            record.local.localPort = htons(static_cast<std::uint16_t>(socket));
            record.local.localAddress[12] = 127;
            record.local.localAddress[15] = 1;
            if (const auto owner = socketOwners.find(socket); owner != socketOwners.end()) {
                record.ownerUid = owner->second;
            }
            records.push_back(record);
        }
        if (afterTable) std::exchange(afterTable, nullptr)();
        return records;
    }
    std::vector<std::int32_t> pids() const override {
        std::vector<std::int32_t> pids;
        for (const auto& [pid, process] : processes) pids.push_back(pid);
        return pids;
    }
    std::optional<std::uint64_t> startStamp(std::int32_t pid) const override {
        lookedInto.insert(pid);
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        return found->second.stamp;
    }
    std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                               std::span<const std::int32_t> fds,
                                                               std::span<std::uint64_t> sockets) const override {
        ++folderLooks[pid];
        std::fill(sockets.begin(), sockets.end(), 0);
        const auto found = processes.find(pid);
        if (found == processes.end()) return std::nullopt;
        if (!fds.empty()) {
            lookedInto.insert(pid);
            linked(found->second, fds, sockets);
        }
        const std::uint64_t open = found->second.sockets.size() + found->second.files;
        std::uint64_t count = counts == Counts::inFolders ? open : 0;
        if (countByListing) {
            lookedInto.insert(pid);
            if (!readable(found->second)) return std::nullopt;
            ++foldersListed;
            ++folderListings[pid];
            count = open;
        }
        // The stamp stands for the identity: another for a later process.
        return Platform::DescriptorFolder{found->second.owner, count, found->second.stamp};
    }
    std::optional<Platform::DescriptorFolder> listedFolder(std::int32_t pid, std::span<const std::int32_t> fds,
                                                           std::span<std::uint64_t> sockets,
                                                           std::vector<std::int32_t>& listed) const override {
        listed.clear();
        auto folder = descriptorFolder(pid, true, fds, sockets);
        if (folder) {
            for (const auto& record : records(processes.at(pid))) listed.push_back(record.fd);
        }
        return folder;
    }
    std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override {
        ++folderLooks[pid];
        lookedInto.insert(pid);
        const auto found = processes.find(pid);
        if (found == processes.end() || !readable(found->second)) return std::nullopt;
        ++folderListings[pid];
        ++countListings;
        return found->second.sockets.size() + found->second.files;
    }
    std::optional<std::uint32_t> onlyReadableOwner() const override {
        return tellsReader ? reader : std::nullopt;
    }
    std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override {
        lookedInto.insert(pid);
        const auto found = processes.find(pid);
        if (found == processes.end() || !readable(found->second)) return std::nullopt;
        ++listings;
        ++folderListings[pid];
        return records(found->second);
    }
    std::vector<Platform::DescriptorRecord> threadDescriptors(std::int32_t pid, bool inFull) const override {
        if (inFull) threadsReadWhole.insert(pid);
        ++threadLooks;
        std::vector<Platform::DescriptorRecord> records;
        const auto found = processes.find(pid);
        const auto threads = threadSockets.find(pid);
        if (found == processes.end() || !readable(found->second) || threads == threadSockets.end()) return records;
        for (const auto& [fd, socket] : threads->second) {
            records.push_back({fd, Platform::descriptorKindSocket, socket});
        }
        return records;
    }
    std::vector<std::uint64_t> descriptorSockets(std::int32_t pid, std::span<const std::int32_t> fds) const override {
        ++folderLooks[pid];
        lookedInto.insert(pid);
        std::vector<std::uint64_t> sockets(fds.size(), 0);
        const auto found = processes.find(pid);
        if (found != processes.end()) linked(found->second, fds, sockets);
        return sockets;
    }

    // The processes this reader may read.
    std::size_t readableCount() const {
        return static_cast<std::size_t>(std::count_if(processes.begin(), processes.end(),
                                                      [this](const auto& entry) { return readable(entry.second); }));
    }

private:
    bool readable(const Process& process) const { return !reader || process.owner == *reader; }
    static std::vector<Platform::DescriptorRecord> records(const Process& process) {
        std::vector<Platform::DescriptorRecord> records;
        for (std::size_t fd = 0; fd < process.files; ++fd) {
            records.push_back({static_cast<std::int32_t>(fd), Platform::descriptorKindVnode, 0});
        }
        for (const auto& [fd, socket] : process.sockets) records.push_back({fd, Platform::descriptorKindSocket, socket});
        return records;
    }
    void linked(const Process& process, std::span<const std::int32_t> fds, std::span<std::uint64_t> sockets) const {
        if (!readable(process)) return;
        for (std::size_t i = 0; i < fds.size() && i < sockets.size(); ++i) {
            if (const auto socket = process.sockets.find(fds[i]); socket != process.sockets.end()) {
                sockets[i] = socket->second;
            }
        }
    }
};

// (pid, fd, socket) of every held listener, and the unheld sockets.
using Seen = std::pair<std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>>, std::vector<std::uint64_t>>;
Seen seen(const ListeningSockets::Scan& scan) {
    Seen result;
    for (const auto& socket : scan.held) result.first.emplace_back(socket.pid, socket.fd, socket.socketID);
    for (const auto& socket : scan.unheld) result.second.push_back(socket.socketID);
    return result;
}

// Servers 100 (listener 501 on fd 3) and 200 with its worker 201 (listener 502
// shared on fd 4), and 300 and 301 holding no listener (301 has a socket 900
// that does not listen: the connection a descriptor may come over); root's
// process 600 holds root's listener 503. Run by an ordinary account, the
// first five and their listeners are its own, and 503 is held by no process
// it can read.
TableSource machine(Way way = {}) {
    TableSource source;
    source.counts = way.counts;
    const std::uint32_t owner = way.ordinary ? account : 0;
    source.processes[100] = {1, {{3, 501}, {5, 800}}, owner};
    source.processes[200] = {1, {{4, 502}}, owner};
    source.processes[201] = {1, {{4, 502}}, owner};
    source.processes[300] = {1, {}, owner};
    source.processes[301] = {1, {{7, 900}}, owner};
    source.processes[600] = {1, {{3, 503}}, 0};
    if (way.ordinary) source.reader = account;
    source.listening = {501, 502, 503};
    source.socketOwners = {{501, owner}, {502, owner}, {900, owner}};
    return source;
}

// A socket of the reader's own account starts listening.
void ownListener(TableSource& s, std::uint64_t socket) {
    s.listening.push_back(socket);
    s.socketOwners[socket] = s.reader.value_or(0);
}

// Root's listener run by an ordinary account (else none).
std::vector<std::uint64_t> othersUnheld(const Way& way) {
    return way.ordinary ? std::vector<std::uint64_t>{503} : std::vector<std::uint64_t>{};
}

// Root's process 600 (run by an ordinary account) no longer holds fd 3.
void rootsProcessCloses(TableSource& s) {
    if (const auto root = s.processes.find(600); root != s.processes.end()) root->second.sockets.erase(3);
}

// A pass's reads given as every process this reader may read.
constexpr std::size_t everyone = static_cast<std::size_t>(-1);
// Every such process when run by root, none by an ordinary account.
constexpr std::size_t everyoneAsRoot = static_cast<std::size_t>(-2);

std::size_t expectedReads(std::size_t reads, const Way& way, const TableSource& source) {
    if (reads == everyone || (reads == everyoneAsRoot && !way.ordinary)) return source.readableCount();
    return reads == everyoneAsRoot ? 0 : reads;
}

} // namespace

TEST(ListeningSocketScanner, EachPassListsWhatAWalkOverEveryProcessListsAndReadsOnlyWhatChanged) {
    // One change and the pass after it; some cases go on with a further change.
    struct Step {
        std::function<void(TableSource&)> change;
        std::size_t read; // listings read by the pass after the change
        bool walkedAll;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t readAfter = 0; // by the pass after the last step
        bool ordinaryOnly = false; // a case of another user's process
    };
    const Case cases[] = {
        {"nothing changes", {{[](TableSource&) {}, 0, false}}},
        {"a new process with a new listener", {{[](TableSource& s) {
             s.processes[400] = {1, {{3, 504}}, s.reader.value_or(0)};
             ownListener(s, 504);
         }, 1, false}}},
        {"a new worker sharing a listener",
         {{[](TableSource& s) { s.processes[202] = {1, {{4, 502}}, s.reader.value_or(0)}; }, 1, false}}},
        {"a pid given to a later process that holds a listener",
         {{[](TableSource& s) { s.processes[300] = {2, {{4, 502}}, s.reader.value_or(0)}; }, 1, false}}},
        {"a process gone", {{[](TableSource& s) {
             s.processes.erase(100);
             std::erase(s.listening, 501);
         }, 0, false}}},
        {"a server opens a further listener", {{[](TableSource& s) {
             s.processes[100].sockets[6] = 505;
             ownListener(s, 505);
         }, 1, false}}},
        {"a socket of a known process starts listening",
         {{[](TableSource& s) { s.listening.push_back(900); }, 0, false}}},
        {"a known process without listeners opens one", {{[](TableSource& s) {
             s.processes[300].sockets[3] = 506;
             ownListener(s, 506);
         }, 1, false}}},
        {"a server closes the listener its worker keeps",
         {{[](TableSource& s) { s.processes[200].sockets.clear(); }, 1, false}}},
        {"a worker reuses the shared listener's descriptor",
         {{[](TableSource& s) { s.processes[201].sockets[4] = 801; }, 1, false}}},
        // Root's, held by no process: another user's to an ordinary account,
        // looked for once; one held outside this view to root, looked for at
        // every pass.
        {"a listener no process holds appears",
         {{[](TableSource& s) { s.listening.push_back(507); }, everyone, true}}, everyoneAsRoot},
        // Descriptors passed over a local socket from one known process to another.
        {"a listener handed to another known process, closed by the giver", {{[](TableSource& s) {
             s.processes[100].sockets.erase(3);
             s.processes[300].sockets[4] = 501;
         }, 2, false}}},
        {"a listener handed to another known process, kept by both",
         {{[](TableSource& s) { s.processes[300].sockets[4] = 501; }, 1, false}}},
        {"a listener handed on, the giver's count unchanged by a connection it opened", {{[](TableSource& s) {
             s.processes[100].sockets.erase(3);
             s.processes[100].sockets[9] = 802;
             s.processes[300].sockets[4] = 501;
         }, 2, false}}},
        {"a listener handed on into a descriptor the receiver reused", {{[](TableSource& s) {
             s.processes[100].sockets.erase(3);
             s.processes[301].sockets[7] = 501;
         }, everyone, true}}}, // the giver, then every other process
        // The pass after the one that found it in flight walks again, from its
        // start: its receiver is named however it took it.
        {"a listener in flight: sent, the sender gone, not yet received",
         {{[](TableSource& s) { s.processes.erase(100); }, everyone, true}, // listed without a process
          {[](TableSource& s) { s.processes[300].sockets[4] = 501; }, everyone, true}}}, // then its receiver
        {"a listener in flight, then received with another descriptor closed",
         {{[](TableSource& s) { s.processes[100].sockets.erase(3); }, everyone, true},
          {[](TableSource& s) {
               s.processes[300].files = 0;
               s.processes[300].sockets[4] = 501;
           }, everyone, true}}},
        {"a listener in flight, the receiver closing the connection it came over",
         {{[](TableSource& s) { s.processes.erase(100); }, everyone, true},
          {[](TableSource& s) { s.processes[301].sockets = {{8, 501}}; }, everyone, true}}},
        // Opened and sent at once by a process no pass saw, which then ended:
        // the socket never had a holder, and is the reader's own, so every
        // pass looks for it until one has it.
        {"a listener born in flight, received by a process closing the connection it came over",
         {{[](TableSource& s) { ownListener(s, 508); }, everyone, true}, // listed without a process
          {[](TableSource& s) { s.processes[301].sockets = {{8, 508}}; }, everyone, true}}},
        {"a listener born in flight, received at a higher count",
         {{[](TableSource& s) { ownListener(s, 508); }, everyone, true},
          {[](TableSource& s) { s.processes[300].sockets[4] = 508; }, everyone, true}}},
        // A listener no readable process held, root's, run by an ordinary
        // account.
        {"a listener no readable process held comes to a known process at a higher count",
         {{[](TableSource& s) {
              s.processes[600].sockets.erase(3);
              s.processes[300].sockets[4] = 503;
          }, 1, false}}, 0, true},
        // Handed to another user's process, run by an ordinary account:
        // looked for at every pass while it stays so.
        {"a listener handed out of reach", {{[](TableSource& s) {
             s.processes[100].sockets.erase(3);
             s.processes[600].sockets[4] = 501;
         }, everyone, true}}, everyone, true},
    };
    for (const Way& way : allWays()) {
        for (const Case& c : cases) {
            if (c.ordinaryOnly && !way.ordinary) continue;
            SCOPED_TRACE(description(way) + ": " + c.name);
            auto source = std::make_shared<TableSource>(machine(way));
            ListeningSocketScanner scanner(1, source);
            const Seen first = seen(scanner.scan());
            EXPECT_EQ(scanner.lastPass(), (ListeningSocketScanner::Pass{6, way.ordinary ? 5u : 6u, true,
                                                                        way.ordinary ? 1u : 0u}));
            EXPECT_EQ(first.second, othersUnheld(way));

            Seen second;
            for (std::size_t step = 0; step < c.steps.size(); ++step) {
                SCOPED_TRACE("step " + std::to_string(step + 1));
                c.steps[step].change(*source);
                source->folderListings.clear();
                second = seen(scanner.scan());
                // Every kind of pass lists each folder at most once.
                for (const auto& [pid, listings] : source->folderListings) EXPECT_LE(listings, 1u) << pid;
                EXPECT_EQ(second, seen(ListeningSocketScanner(1, source).scan()));
                EXPECT_EQ(scanner.lastPass().read, expectedReads(c.steps[step].read, way, *source));
                EXPECT_EQ(scanner.lastPass().walkedAll, c.steps[step].walkedAll);
            }

            // Whatever the change, the pass after it reads nothing (but for a
            // listener of a readable account or one that had a holder, while
            // it has none), and looks at each process's folder once, a
            // holder's listening descriptors checked in the same look.
            source->folderLooks.clear();
            EXPECT_EQ(seen(scanner.scan()), second);
            EXPECT_EQ(scanner.lastPass().read, expectedReads(c.readAfter, way, *source));
            for (const auto& [pid, process] : source->processes) EXPECT_EQ(source->folderLooks[pid], 1u) << pid;
            // Folders that tell the count spare the listings; where none
            // tells it, the one look at each folder lists it.
            EXPECT_EQ(source->countListings, 0u);
            if (way.counts == Counts::inFolders) {
                EXPECT_EQ(source->foldersListed, 0u);
            } else {
                EXPECT_GT(source->foldersListed, 0u);
            }
        }
    }
}

TEST(ListeningSocketScanner, AListenerClosedWhileAPassReadsTheProcessesIsNotListedWithoutAHolder) {
    // Between the pass's read of the table and its read of the holder: the
    // server replaces its listener by another on the same descriptor (its
    // count unchanged), or closes it, or its worker's copy goes with it.
    const std::pair<std::string, std::function<void(TableSource&)>> cases[] = {
        {"replaced on the same descriptor", [](TableSource& s) {
             s.processes[100].sockets[3] = 509;
             std::erase(s.listening, 501);
             ownListener(s, 509);
         }},
        {"closed", [](TableSource& s) {
             s.processes[100].sockets.erase(3);
             std::erase(s.listening, 501);
         }},
        {"closed by the server and its worker", [](TableSource& s) {
             s.processes[200].sockets.clear();
             s.processes[201].sockets.clear();
             std::erase(s.listening, 502);
         }},
    };
    for (const Way& way : allWays()) {
        for (const auto& [name, change] : cases) {
            SCOPED_TRACE(description(way) + ": " + name);
            auto source = std::make_shared<TableSource>(machine(way));
            ListeningSocketScanner scanner(1, source);
            scanner.scan();
            source->afterTable = [s = source.get(), step = change] { step(*s); };
            const Seen during = seen(scanner.scan());
            // Listed without a holder only where it was so before: none of
            // the reader's own.
            EXPECT_EQ(during.second, othersUnheld(way));
            // The pass after lists what a walk lists.
            EXPECT_EQ(seen(scanner.scan()), seen(ListeningSocketScanner(1, source).scan()));
        }
    }
}

TEST(ListeningSocketScanner, ASocketInFlightIsListedWithoutAProcessLookedForByTwoWalksAndThenWithItsReceiver) {
    for (const Way& way : allWays()) {
        SCOPED_TRACE(description(way));
        auto source = std::make_shared<TableSource>(machine(way));
        ListeningSocketScanner scanner(1, source);
        scanner.scan();
        source->processes.erase(100); // 501 sent, the sender gone
        const auto inFlight = scanner.scan();
        EXPECT_TRUE(std::none_of(inFlight.held.begin(), inFlight.held.end(),
                                 [](const ListeningSocket& socket) { return socket.socketID == 501; }));
        ASSERT_EQ(inFlight.unheld.size(), 1 + othersUnheld(way).size());
        EXPECT_EQ(inFlight.unheld[0].socketID, 501u);
        EXPECT_EQ(inFlight.unheld[0].port, 501u);
        EXPECT_EQ(inFlight.unheld[0].ownerUid, way.ordinary ? account : 0);

        // Still in flight: the next pass walks once more, from its start;
        // then the walks back off, and passes read nothing while nothing
        // changed, the socket still listed without a process.
        scanner.scan();
        EXPECT_EQ(scanner.lastPass().read, source->readableCount());
        EXPECT_TRUE(scanner.lastPass().walkedAll);
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_EQ(seen(scanner.scan()).second.front(), 501u);
            EXPECT_EQ(scanner.lastPass().read, 0u);
            EXPECT_FALSE(scanner.lastPass().walkedAll);
        }

        // Received at an unchanged count on the same descriptor number (the
        // receiver closed the connection it came over first): no sign for
        // the kept passes, named by the tenth pass's walk.
        source->processes[301].sockets = {{7, 501}};
        std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> held{
            {200, 4, 502}, {201, 4, 502}, {301, 7, 501}};
        if (!way.ordinary) held.emplace_back(600, 3, 503);
        std::size_t passes = 5; // the passes run so far, after the first
        ListeningSockets::Scan received;
        do {
            received = scanner.scan();
            ++passes;
        } while (seen(received).first != held && passes < 2 * ListeningSocketScanner::fullWalkEvery);
        EXPECT_EQ(passes, ListeningSocketScanner::fullWalkEvery);
        EXPECT_TRUE(scanner.lastPass().walkedAll);
        EXPECT_EQ(seen(received).second, othersUnheld(way));
        scanner.scan();
        EXPECT_EQ(scanner.lastPass().read, 0u);

        // Gone while in flight (its last holder exited before taking it): no
        // more looking for it.
        source->processes[301].sockets = {{7, 900}};
        scanner.scan(); // 301 read again: the link names another socket
        std::erase(source->listening, 501);
        scanner.scan();
        EXPECT_EQ(scanner.lastPass().read, 0u);
    }
}

TEST(ListeningSocketScanner, AListenerLeftWithoutAHolderCostsTwoWalksThenOnlyEveryTenthPasssWalk) {
    // Each held by no process it can read for good, from the second pass on.
    const std::pair<std::string, std::function<void(TableSource&)>> cases[] = {
        {"left in flight (its sender gone)", [](TableSource& s) { s.processes.erase(100); }},
        {"born in flight, never taken", [](TableSource& s) { ownListener(s, 508); }},
        {"held outside this view (a server inside the kernel)", [](TableSource& s) { s.listening.push_back(509); }},
    };
    for (const Way& way : allWays()) {
        for (const auto& [name, change] : cases) {
            SCOPED_TRACE(description(way) + ": " + name);
            auto source = std::make_shared<TableSource>(machine(way));
            ListeningSocketScanner scanner(1, source);
            scanner.scan();
            change(*source);
            std::vector<std::size_t> walks;
            for (std::size_t pass = 1; pass < 3 * ListeningSocketScanner::fullWalkEvery; ++pass) {
                scanner.scan();
                if (scanner.lastPass().walkedAll) walks.push_back(pass);
            }
            // Root's listener is another user's to an ordinary account: looked
            // for once, as one no readable process held.
            const bool othersOnce = way.ordinary && name.starts_with("held outside");
            const std::vector<std::size_t> expected =
                othersOnce ? std::vector<std::size_t>{1, 10, 20} : std::vector<std::size_t>{1, 2, 10, 20};
            EXPECT_EQ(walks, expected);
        }
    }
}

TEST(ListeningSocketScanner, AListenerInAThreadsOwnTableIsNamedByItsProcess) {
    for (const Way& way : allWays()) {
        SCOPED_TRACE(description(way));
        auto source = std::make_shared<TableSource>(machine(way));
        // Process 300's thread keeps a table of its own with listener 510.
        source->threadSockets[300] = {{9, 510}};
        ownListener(*source, 510);
        ListeningSocketScanner scanner(1, source);
        const auto named = [](const ListeningSockets::Scan& scan) {
            return std::count_if(scan.held.begin(), scan.held.end(), [](const ListeningSocket& socket) {
                return socket.pid == 300 && socket.fd == 9 && socket.socketID == 510;
            });
        };
        // The walk that found no holder in the processes' tables looks into
        // their threads'.
        auto scan = scanner.scan();
        EXPECT_EQ(named(scan), 1);
        EXPECT_EQ(seen(scan).second, othersUnheld(way));
        // Later passes look again only into that process's threads, each
        // of its threads' tables (its threads' own tables may show just
        // what its table shows where they cannot be compared).
        for (int pass = 0; pass < 3; ++pass) {
            source->threadLooks = 0;
            source->threadsReadWhole.clear();
            EXPECT_EQ(named(scanner.scan()), 1);
            EXPECT_EQ(scanner.lastPass().read, 0u);
            EXPECT_FALSE(scanner.lastPass().walkedAll);
            EXPECT_EQ(source->threadLooks, 1u);
            EXPECT_EQ(source->threadsReadWhole, (std::set<std::int32_t>{300}));
        }
        // Another thread of 301 opens one in its own table: named at the next pass.
        source->threadSockets[301] = {{5, 511}};
        ownListener(*source, 511);
        scan = scanner.scan();
        EXPECT_TRUE(std::any_of(scan.held.begin(), scan.held.end(),
                                [](const ListeningSocket& socket) { return socket.pid == 301 && socket.fd == 5; }));
        EXPECT_EQ(seen(scan).second, othersUnheld(way));
        // Closed by the thread: gone with it.
        source->threadSockets.erase(300);
        std::erase(source->listening, 510);
        EXPECT_EQ(named(scanner.scan()), 0);
    }
}

TEST(ListeningSocketScanner, TheWalksOfEveryTenthPassReadEveryThreadsTableOfATenthOfTheProcessesInTurn) {
    // A listener of this account in flight for good: the walks that look
    // for it look into every process's threads, telling their tables apart
    // as the source can; those of every tenth pass after the first read
    // every thread's table of the processes whose pid leaves that walk's
    // turn by ten, a further tenth at each, so that one of them keeps a
    // table of its own showing just what its process's shows is found.
    for (const Way& way : allWays()) {
        SCOPED_TRACE(description(way));
        auto source = std::make_shared<TableSource>(machine(way));
        ownListener(*source, 520);
        ListeningSocketScanner scanner(1, source);
        constexpr std::size_t every = ListeningSocketScanner::fullWalkEvery;
        std::set<std::int32_t> readWhole; // over every turn
        for (std::size_t pass = 0; pass <= every * every; ++pass) {
            source->threadsReadWhole.clear();
            scanner.scan();
            const bool turnsWalk = pass > 0 && pass % every == 0;
            for (const std::int32_t pid : source->threadsReadWhole) {
                EXPECT_TRUE(turnsWalk) << pass;
                EXPECT_EQ(static_cast<std::size_t>(pid) % every, pass / every % every) << pass;
                readWhole.insert(pid);
            }
        }
        std::set<std::int32_t> readable;
        for (const auto& [pid, process] : source->processes) {
            if (!source->reader || process.owner == *source->reader) readable.insert(pid);
        }
        EXPECT_EQ(readWhole, readable);
    }
}

TEST(ListeningSocketScanner, OtherUsersProcessesAreNotLookedIntoWhenTheyCannotBeRead) {
    for (const Counts counts : {Counts::inFolders, Counts::byListing}) {
        SCOPED_TRACE(description(counts));
        // The scan runs as user 1000; the server 200 and its worker 201 are
        // root's, as is 600.
        const auto ordinary = [counts] {
            TableSource source = machine({counts, false});
            for (auto& [pid, process] : source.processes) process.owner = account;
            source.processes[200].owner = source.processes[201].owner = source.processes[600].owner = 0;
            source.socketOwners[501] = account;
            source.reader = account;
            return source;
        };
        auto told = std::make_shared<TableSource>(ordinary());
        auto untold = std::make_shared<TableSource>(ordinary());
        untold->tellsReader = false; // tries every process, refused on root's
        ListeningSocketScanner skipping(1, told);
        ListeningSocketScanner trying(1, untold);
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            const Seen rows = seen(skipping.scan());
            EXPECT_EQ(rows, seen(trying.scan()));
            EXPECT_EQ(rows.first,
                      (std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>>{{100, 3, 501}}));
            EXPECT_EQ(rows.second, (std::vector<std::uint64_t>{502, 503}));
            EXPECT_EQ(skipping.lastPass().skipped, 3u);
        }
        EXPECT_EQ(told->lookedInto, (std::set<std::int32_t>{100, 300, 301}));
        EXPECT_TRUE(untold->lookedInto.contains(200) && untold->lookedInto.contains(201));

        // Allowed to read every process, it reads root's too.
        auto everyone = std::make_shared<TableSource>(ordinary());
        everyone->reader.reset();
        ListeningSocketScanner reading(1, everyone);
        EXPECT_EQ(seen(reading.scan()),
                  seen(ListeningSocketScanner(1, std::make_shared<TableSource>(machine({counts, false}))).scan()));
        EXPECT_EQ(reading.lastPass().skipped, 0u);
    }
}

TEST(ListeningSocketScanner, EveryTenthPassReadsEveryProcessAndAnEmptyTableNone) {
    auto source = std::make_shared<TableSource>(machine());
    ListeningSocketScanner scanner(1, source);
    std::vector<std::size_t> reads;
    for (std::size_t pass = 0; pass < 2 * ListeningSocketScanner::fullWalkEvery; ++pass) {
        scanner.scan();
        reads.push_back(scanner.lastPass().read);
    }
    std::vector<std::size_t> expected(reads.size(), 0);
    expected[0] = expected[ListeningSocketScanner::fullWalkEvery] = source->readableCount();
    EXPECT_EQ(reads, expected);

    source->listening.clear();
    const std::size_t before = source->listings;
    const auto none = scanner.scan();
    EXPECT_TRUE(none.held.empty() && none.unheld.empty());
    EXPECT_EQ(source->listings, before);
}

TEST(ListeningSocketScanner, WhatNoRuleSeesIsNamedByTheNextWalkOverEveryProcess) {
    // Changes at an unchanged count that leave no sign where the rules look.
    const std::pair<std::string, std::function<void(TableSource&)>> cases[] = {
        // 301 reuses the descriptor of its connection for a copy 100 keeps.
        {"a copy of a listener another process keeps",
         [](TableSource& s) { s.processes[301].sockets[7] = 501; }},
        // The same, for a listener no readable process held before.
        {"a listener no readable process held", [](TableSource& s) {
             rootsProcessCloses(s);
             s.processes[301].sockets[7] = 503;
         }},
    };
    for (const Way& way : allWays()) {
        for (const auto& [name, change] : cases) {
            SCOPED_TRACE(description(way) + ": " + name);
            auto source = std::make_shared<TableSource>(machine(way));
            ListeningSocketScanner scanner(1, source);
            scanner.scan();
            change(*source);
            std::size_t passes = 0;
            bool named = false;
            while (!named && passes < ListeningSocketScanner::fullWalkEvery) {
                ++passes;
                for (const auto& socket : scanner.scan().held) named = named || socket.pid == 301;
            }
            EXPECT_TRUE(named);
            EXPECT_TRUE(scanner.lastPass().walkedAll);
        }
    }
}

// ---- Real processes --------------------------------------------------------

namespace {

std::vector<std::string> linesUntil(ChildProcess& child, const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = child.readLine()) {
        lines.push_back(*line);
        if (*line == last) return lines;
    }
    ADD_FAILURE() << "the child did not print " << last;
    return lines;
}

std::optional<std::int32_t> forkedPid(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.starts_with("child ")) return std::stoi(line.substr(6));
    }
    return std::nullopt;
}

std::vector<std::int32_t> holders(const ListeningSockets::Scan& scan, std::initializer_list<std::int32_t> of) {
    std::vector<std::int32_t> pids;
    for (const auto& socket : scan.held) {
        if (std::find(of.begin(), of.end(), socket.pid) != of.end()) pids.push_back(socket.pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Each live test runs with both ways of counting descriptors.
struct LiveWay {
    std::string name;
    std::shared_ptr<const ListeningSocketScanner::Source> source;
};
std::vector<LiveWay> liveWays() {
    return {{"counts as this kernel tells them", ListeningSocketScanner::liveSource()},
            {"no count in the folders' size", std::make_shared<ProcessTesting::WithoutFolderCounts>()}};
}

} // namespace

TEST(ListeningSocketScannerLive, AListenerOpenedByAKnownProcessIsFoundOnTheNextPass) {
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        ChildProcess child(ChildProcess::helper({"--say", "started", "--wait-line", "--listen", "127.0.0.1"}));
        linesUntil(child, "started");
        ListeningSocketScanner scanner(1, way.source);
        EXPECT_TRUE(holders(scanner.scan(), {child.pid()}).empty());

        ASSERT_TRUE(child.writeInput("\n"));
        linesUntil(child, "ready");
        EXPECT_EQ(holders(scanner.scan(), {child.pid()}), std::vector<std::int32_t>{child.pid()});
    }
}

TEST(ListeningSocketScannerLive, AServerThatLeavesItsListenerToItsWorkerIsNoLongerListed) {
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        const TestSupport::TempDir folder;
        const std::string go = folder.path() + "/go";
        ChildProcess server(ChildProcess::helper(
            {"--listen", "127.0.0.1", "--fork-and-wait", "--say", "forked", "--wait-for", go,
             "--parent-closes-listeners"}));
        const auto worker = forkedPid(linesUntil(server, "forked"));
        ASSERT_TRUE(worker);
        ListeningSocketScanner scanner(1, way.source);
        std::vector<std::int32_t> both{server.pid(), *worker};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(holders(scanner.scan(), {server.pid(), *worker}), both);

        std::ofstream(go).close();
        linesUntil(server, "closed");
        EXPECT_EQ(holders(scanner.scan(), {server.pid(), *worker}), std::vector<std::int32_t>{*worker});
    }
}

namespace {

// A receiver connected to a giver holding a listener on 127.0.0.1: the giver
// passes it over their local connection after a line on its input (then,
// with giverOptions, closes its copy or exits); the receiver, once it has
// accepted the connection, takes the steps given (receiving the descriptor at
// once, or after a line on its input, ...).
struct HandOver {
    TestSupport::TempDir folder;
    std::vector<std::string> giverOptions;
    ChildProcess receiver;
    std::optional<ChildProcess> giver;
    std::uint16_t port = 0;

    HandOver(std::vector<std::string> giverOptions_, const std::vector<std::string>& receiverSteps)
        : giverOptions(std::move(giverOptions_)), receiver(ChildProcess::helper([&] {
              std::vector<std::string> options{"--local-listen", folder.file("hand"), "--say", "bound",
                                               "--accept-local"};
              options.insert(options.end(), receiverSteps.begin(), receiverSteps.end());
              return options;
          }())) {}

    // Both started and connected, nothing passed yet.
    bool connected() {
        linesUntil(receiver, "bound");
        std::vector<std::string> options{"--listen", "127.0.0.1", "--connect-local", folder.file("hand"),
                                         "--say", "started", "--wait-line", "--send-listener"};
        options.insert(options.end(), giverOptions.begin(), giverOptions.end());
        giver.emplace(ChildProcess::helper(options));
        const auto started = linesUntil(*giver, "started");
        linesUntil(receiver, "accepted");
        if (started.empty() || !started.front().starts_with("port ")) return false;
        port = static_cast<std::uint16_t>(std::stoul(started.front().substr(5)));
        return true;
    }
};

} // namespace

TEST(ListeningSocketScannerLive, AListenerPassedToAnotherKnownProcessNamesItsReceiverOnTheNextPass) {
    for (const LiveWay& way : liveWays()) {
        for (const bool giverCloses : {true, false}) {
            SCOPED_TRACE(way.name + (giverCloses ? ": closed by the giver" : ": kept by both"));
            HandOver hand(giverCloses ? std::vector<std::string>{"--parent-closes-listeners"}
                                      : std::vector<std::string>{},
                          {"--receive-descriptor"});
            ASSERT_TRUE(hand.connected());
            const std::int32_t giver = hand.giver->pid();
            const std::int32_t receiver = hand.receiver.pid();
            ListeningSocketScanner scanner(1, way.source);
            EXPECT_EQ(holders(scanner.scan(), {giver, receiver}), std::vector<std::int32_t>{giver});

            ASSERT_TRUE(hand.giver->writeInput("\n"));
            linesUntil(*hand.giver, "ready");
            linesUntil(hand.receiver, "received");
            std::vector<std::int32_t> expected{receiver};
            if (!giverCloses) expected.push_back(giver);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(holders(scanner.scan(), {giver, receiver}), expected);
        }
    }
}

TEST(ListeningSocketScannerLive, AListenerInFlightIsListedWithoutAProcessThenWithItsReceiver) {
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        HandOver hand({"--parent-closes-listeners", "--exit", "0"}, {"--wait-line", "--receive-descriptor"});
        ASSERT_TRUE(hand.connected());
        const std::int32_t giver = hand.giver->pid();
        const std::int32_t receiver = hand.receiver.pid();
        ListeningSocketScanner scanner(1, way.source);
        EXPECT_EQ(holders(scanner.scan(), {giver, receiver}), std::vector<std::int32_t>{giver});

        // Sent, and the sender gone before it was received: held by no process,
        // as a walk over every process shows it.
        ASSERT_TRUE(hand.giver->writeInput("\n"));
        ASSERT_TRUE(hand.giver->wait());
        const auto unheldOnPort = [port = hand.port](const ListeningSockets::Scan& scan) {
            return std::count_if(scan.unheld.begin(), scan.unheld.end(), [port](const UnheldListeningSocket& socket) {
                return socket.port == port && socket.address == "127.0.0.1";
            });
        };
        const auto inFlight = scanner.scan();
        EXPECT_TRUE(holders(inFlight, {giver, receiver}).empty());
        EXPECT_EQ(unheldOnPort(inFlight), 1);
        EXPECT_EQ(unheldOnPort(ListeningSocketScanner::scanOnce()), 1);

        ASSERT_TRUE(hand.receiver.writeInput("\n"));
        linesUntil(hand.receiver, "received");
        const auto received = scanner.scan();
        EXPECT_EQ(holders(received, {giver, receiver}), std::vector<std::int32_t>{receiver});
        EXPECT_EQ(unheldOnPort(received), 0);
    }
}

TEST(ListeningSocketScannerLive, AListenerInFlightThenReceivedAtAnUnchangedCountIsNamedOnTheNextPass) {
    // The receiver takes the listener while closing one other descriptor, so
    // its count is what it was while the listener was in flight. Taken within
    // a pass of its going into flight, it is named at the next pass; taken
    // later, by the next walk of every tenth pass.
    const std::pair<std::string, std::vector<std::string>> receivers[] = {
        {"with another descriptor closed",
         {"--open", "/dev/null", "--say", "waiting", "--wait-line", "--receive-descriptor", "--close-opened", "--say",
          "swapped"}},
        {"the receiver closes the connection it came over",
         {"--say", "waiting", "--wait-line", "--receive-descriptor", "--close-local", "--say", "swapped"}},
    };
    for (const LiveWay& way : liveWays()) {
        for (const auto& [name, steps] : receivers) {
            // Seen held by its giver first, or born in flight: opened and sent
            // at once by a process that then ended, no pass seeing it held.
            for (const auto& [seenHeld, inFlightPasses] : {std::pair{true, 1}, {false, 1}, {true, 3}, {false, 3}}) {
                SCOPED_TRACE(way.name + ": " + name + (seenHeld ? "" : ", born in flight") + ", in flight across " +
                             std::to_string(inFlightPasses) + " passes");
                HandOver hand({"--parent-closes-listeners", "--exit", "0"}, steps);
                ListeningSocketScanner scanner(1, way.source);
                if (!seenHeld) scanner.scan();
                ASSERT_TRUE(hand.connected());
                linesUntil(hand.receiver, "waiting");
                const std::int32_t giver = hand.giver->pid();
                const std::int32_t receiver = hand.receiver.pid();
                const auto unheldOnPort = [port = hand.port](const ListeningSockets::Scan& scan) {
                    return std::count_if(scan.unheld.begin(), scan.unheld.end(),
                                         [port](const UnheldListeningSocket& socket) {
                                             return socket.port == port && socket.address == "127.0.0.1";
                                         });
                };
                if (seenHeld) {
                    EXPECT_EQ(holders(scanner.scan(), {giver, receiver}), std::vector<std::int32_t>{giver});
                }

                // In flight across passes: sent, and the sender gone.
                ASSERT_TRUE(hand.giver->writeInput("\n"));
                ASSERT_TRUE(hand.giver->wait());
                for (int pass = 0; pass < inFlightPasses; ++pass) {
                    const auto inFlight = scanner.scan();
                    EXPECT_TRUE(holders(inFlight, {giver, receiver}).empty());
                    EXPECT_EQ(unheldOnPort(inFlight), 1);
                }

                ASSERT_TRUE(hand.receiver.writeInput("\n"));
                linesUntil(hand.receiver, "swapped");
                auto received = scanner.scan();
                if (inFlightPasses > 1) {
                    for (std::size_t pass = 1; pass < ListeningSocketScanner::fullWalkEvery && !scanner.lastPass().walkedAll;
                         ++pass) {
                        received = scanner.scan();
                    }
                    EXPECT_TRUE(scanner.lastPass().walkedAll);
                }
                EXPECT_EQ(holders(received, {giver, receiver}), std::vector<std::int32_t>{receiver});
                EXPECT_EQ(unheldOnPort(received), 0);
            }
        }
    }
}

TEST(ListeningSocketScannerLive, ListenersReplacedWhileAPassReadsAreNeverListedWithoutTheirProcess) {
    // One process closes 25 of its listeners and opens 25 others at once,
    // every 2 ms, its count unchanged, while passes run: a listener it closed
    // after a pass read the table is gone, not another's. Its listeners are
    // told apart by an address of their own.
    const pid_t self = ::getpid();
    const std::string address =
        "127.77." + std::to_string((self >> 8) & 0xff) + "." + std::to_string(std::max(1, self & 0xff));
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        ChildProcess churning(ChildProcess::helper({"--churn-listeners", address, "200", "25", "2"}));
        linesUntil(churning, "churning");
        ListeningSocketScanner scanner(1, way.source);
        std::size_t held = 0;
        std::size_t elsewhere = 0;
        std::size_t unheld = 0;
        for (int pass = 0; pass < 40; ++pass) {
            const auto scan = scanner.scan();
            for (const auto& socket : scan.held) {
                if (socket.address == address) ++(socket.pid == churning.pid() ? held : elsewhere);
            }
            for (const auto& socket : scan.unheld) {
                if (socket.address == address) ++unheld;
            }
        }
        ASSERT_TRUE(churning.writeInput("\n"));
        linesUntil(churning, "stopped");
        EXPECT_GT(held, 0u);
        EXPECT_EQ(elsewhere, 0u);
        EXPECT_EQ(unheld, 0u);
    }
}

namespace {

ThreadListener startThreadListener(const std::string& mode, int waiters = 0) {
    return TestSupport::startThreadListener(QV_THREAD_LISTENER, mode, std::nullopt, waiters);
}

// The pids listed on port at 127.0.0.1: 0 for a listener without a process.
std::vector<std::int32_t> holdersOfPort(const ListeningSockets::Scan& scan, std::uint16_t port) {
    std::vector<std::int32_t> pids;
    for (const auto& socket : scan.held) {
        if (socket.port == port && socket.address == "127.0.0.1") pids.push_back(socket.pid);
    }
    for (const auto& socket : scan.unheld) {
        if (socket.port == port && socket.address == "127.0.0.1") pids.push_back(0);
    }
    return pids;
}

} // namespace

TEST(ListeningSocketScannerLive, AListenerKeptByAThreadStaysListedWhenTheMainThreadEnds) {
    // Listed while the main thread runs; then the main thread ends, its
    // process's folder left empty (and the superuser's), its table in the
    // live thread's: the kept scanner names the process still, at every pass.
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        auto listener = startThreadListener("main-ends-later");
        ASSERT_NE(listener.port, 0);
        ListeningSocketScanner scanner(1, way.source);
        const std::vector<std::int32_t> itsProcess{listener.child.pid()};
        EXPECT_EQ(holdersOfPort(scanner.scan(), listener.port), itsProcess);
        ASSERT_TRUE(listener.child.writeInput("\n"));
        linesUntil(listener.child, "main ended");
        for (std::size_t pass = 0; pass <= ListeningSocketScanner::fullWalkEvery; ++pass) {
            EXPECT_EQ(holdersOfPort(scanner.scan(), listener.port), itsProcess) << pass;
        }
        listener.child.closeInput();
        EXPECT_TRUE(listener.child.wait());
    }
}

TEST(ListeningSocketScannerLive, AListenerKeptByAThreadIsFoundOnceWhetherOrNotThreadsCanBeCompared) {
    // Where the system refuses to compare threads' descriptor tables (kcmp
    // refused by a seccomp filter, as a container's default profile does),
    // a table of a thread's own shows by its count (or, where folders tell
    // no count, its descriptor numbers): a listener in one is found, and
    // found once however many threads share a table; threads that all share
    // one table have no link read beyond what kcmp's answers leave to read.
    // Asked in a child with the filter installed; told by the records found
    // and the links read.
    EXPECT_EQ(TestSupport::kcmpAnswer(), TestSupport::kcmpRefusal());
    struct Found {
        long error = -1;
        long records = -1;
        long linksRead = -1;
    };
    const auto found = [](std::int32_t pid, bool refused) {
        Found answer;
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) return answer;
        const pid_t asker = ::fork();
        if (asker == 0) {
            long told[3] = {0, 0, 0};
            if (refused) {
                sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kcmp, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                };
                sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
                    ::_exit(3);
                }
            }
            told[0] = ::syscall(SYS_kcmp, pid, pid, KCMP_FILES, 0, 0) == 0 ? 0 : errno;
            const auto table = Platform::ProcessInfo::descriptorTable(pid, {.threads = true});
            told[1] = table ? static_cast<long>(table->threadSockets.size()) : -1;
            told[2] = table ? static_cast<long>(table->threadLinksRead) : -1;
            const bool written = ::write(channel[1], told, sizeof told) == static_cast<ssize_t>(sizeof told);
            ::_exit(written ? 0 : 4);
        }
        ::close(channel[1]);
        long told[3] = {-1, -1, -1};
        const bool read = ::read(channel[0], told, sizeof told) == static_cast<ssize_t>(sizeof told);
        ::close(channel[0]);
        int status = 0;
        ::waitpid(asker, &status, 0);
        if (read) answer = Found{told[0], told[1], told[2]};
        return answer;
    };
    struct Case {
        std::string mode;
        long records;          // in the threads' tables
        bool noMoreLinksRead;  // refused, as many links read as where kcmp answers
    };
    const Case cases[] = {
        // The main thread ended: the live threads share one table, read once.
        {"main-ends", 1, true},
        // A thread keeps a table of its own beside the process's.
        {"own-table", 1, false},
        // Every thread shares the process's table, which holds the listener:
        // no thread's table is read.
        {"main-ends-later", 0, true},
    };
    for (const Case& test : cases) {
        // Four more threads share the process's table.
        auto listener = startThreadListener(test.mode, 4);
        ASSERT_NE(listener.port, 0);
        const std::int32_t pid = listener.child.pid();
        const Found allowed = found(pid, false);
        const Found refused = found(pid, true);
        SCOPED_TRACE(test.mode);
        EXPECT_EQ(allowed.error, TestSupport::kcmpRefusal());
        EXPECT_EQ(refused.error, EPERM);
        for (const Found& answer : {allowed, refused}) {
            EXPECT_EQ(answer.records, test.records);
        }
        if (test.noMoreLinksRead) {
            EXPECT_EQ(refused.linksRead, allowed.linksRead);
        }
        if (test.records == 0) {
            EXPECT_EQ(refused.linksRead, 0);
        }
        listener.child.closeInput();
        EXPECT_TRUE(listener.child.wait());
    }
}

TEST(ListeningSocketScannerLive, AListenerKeptByAThreadInATableOfItsOwnAmongTablesOfOneSizeIsNamedByItsProcess) {
    // Three threads keep a listener each in tables of their own of one size,
    // a fourth in one as large as the process's: all four are the process's
    // at every pass, where kcmp tells the tables apart and where it is
    // refused (the tests' own entries run this so).
    EXPECT_EQ(TestSupport::kcmpAnswer(), TestSupport::kcmpRefusal());
    for (const LiveWay& way : liveWays()) {
        SCOPED_TRACE(way.name);
        auto listener = startThreadListener("own-tables");
        ASSERT_EQ(listener.ports.size(), 4u);
        const std::vector<std::int32_t> itsProcess{listener.child.pid()};
        ListeningSocketScanner scanner(1, way.source);
        for (int pass = 0; pass < 3; ++pass) {
            const auto scan = scanner.scan();
            for (const std::uint16_t port : listener.ports) EXPECT_EQ(holdersOfPort(scan, port), itsProcess) << pass;
        }
        listener.child.closeInput();
        EXPECT_TRUE(listener.child.wait());
    }
}

TEST(ListeningSocketScannerLive, AListenerKeptByAThreadOtherThanTheMainOneIsNamedByItsProcess) {
    // The main thread ended (pthread_exit) while another keeps the listener,
    // or a thread opened it in a descriptor table of its own
    // (unshare(CLONE_FILES)): either way the process's pid is listed.
    for (const std::string mode : {"main-ends", "own-table"}) {
        for (const LiveWay& way : liveWays()) {
            SCOPED_TRACE(mode + ": " + way.name);
            ListeningSocketScanner scanner(1, way.source);
            scanner.scan();
            auto listener = startThreadListener(mode);
            ASSERT_NE(listener.port, 0);
            const std::vector<std::int32_t> itsProcess{listener.child.pid()};
            // Named at the next pass, and at the passes after, as a scan afresh names it.
            for (int pass = 0; pass < 3; ++pass) {
                EXPECT_EQ(holdersOfPort(scanner.scan(), listener.port), itsProcess) << pass;
            }
            EXPECT_EQ(holdersOfPort(ListeningSocketScanner(1, way.source).scan(), listener.port), itsProcess);
            listener.child.closeInput();
            EXPECT_TRUE(listener.child.wait());
        }
    }
}
