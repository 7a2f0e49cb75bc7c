#pragma once
// Scans of the listening sockets that remember, between passes, which socket
// descriptors each process held, so that a pass reads the descriptors of the
// processes that changed only. Reading every descriptor of every process is
// nearly all of a scan's cost, and from one pass to the next almost no process
// changes its listening sockets; what changes is caught as follows:
//
// - a new process (or a pid given to a later process: the identity of its
//   descriptor folder differs, and then its start stamp) is read;
// - a known process whose number of open descriptors changed is read again:
//   one that took a listener from another (a descriptor passed over a local
//   socket, a server opening a further listener) holds one more. The number
//   is the one the status call of the process's descriptor folder gives,
//   where the system tells it there (Linux 6.2 and later: the folder's
//   size); where no folder tells it (the size is 0 on earlier kernels), it
//   is taken by one listing of the process's descriptors, reading none of
//   them. Which of the two is decided once, by the folders of the first pass.
//   Where it lists, the one look at the folder opens it, reads its status
//   through it and lists it: no more path lookups than the status call, but
//   the system makes an entry for every descriptor listed, so the extra cost
//   grows with the number of descriptors listed across the machine's
//   readable processes rather than with the number of processes (the README
//   gives what either way costs);
// - every known holder of a listening socket is checked, one link each, in
//   the same look at its folder as the count: a holder that closed it,
//   passed it on or reused the descriptor is read again;
// - a socket of the system's table that no process is known to hold after
//   that makes every process be read in the same pass, where it is of an
//   account whose processes this program may read (its own; any, for the
//   superuser), is new to the table (it appeared where none of these look:
//   a descriptor swapped for another) or had a holder at some pass (in
//   flight between two processes, or taken by one that closed as many
//   descriptors as it took). Such a socket is looked for so by the first
//   `walksForAnUnheldSocket` (two) passes that find it without a holder,
//   the second a walk from its start; after that, while it stays so, only
//   by the walk of every `fullWalkEvery`th pass. One sent at once by the
//   process that opened it, which then ended, is so named at the pass after
//   its receiver took it, though no pass saw it held, where the receiver
//   took it before the second of those passes. Only another account's
//   socket that no readable process held since it appeared is listed
//   without a process after the walk that found none, and starts no
//   further walk: its holder, once there is one this program can read, is
//   found by the rules above;
// - a walk that leaves such a socket without a holder looks into the
//   descriptor tables of the readable processes' threads that keep one of
//   their own (unshare(CLONE_FILES)); a process found holding one there is
//   named by its pid, and its threads' tables are looked into again at
//   every pass while they hold one. A thread's table is read unless kcmp
//   says it is one already read; where the system refuses kcmp (as a
//   container's seccomp profile does), nothing else the system gives tells
//   two tables apart for certain (each thread's folder has an identity of
//   its own), and a thread is taken to share its process's table where it
//   shows that table's count (its folder's size, Linux 6.2 and later) or,
//   where folders tell no count, its descriptor numbers: no link of it is
//   read. Where any thread of a process shows another, every thread's
//   table of that process is read, each socket taken once, and so at every
//   pass for a process whose threads held a listener at the last one. What
//   that leaves, a process whose threads' own tables all show just its
//   table's count (numbers) at that moment, one holding a listener, is
//   found by the walks of every fullWalkEvery-th pass after the first: each
//   reads every thread's table of the processes whose pid leaves its turn
//   (by fullWalkEvery), in turn. A process whose main
//   thread ended (pthread_exit in main) is read through a live thread of it
//   at every look, its owner taken from there (Platform::ProcessInfo), and
//   named by its pid too;
// - after a walk that left a socket of a readable account without a holder,
//   the table is read once more: a socket closed after the first read,
//   before its holder's descriptors were read, is gone, not listed as held
//   by no process (a listener its own process closed is never shown as
//   another's). Where one is still there, the table is read a third time
//   after `closesSettle`: a close takes the descriptor out of its table
//   before the socket leaves the system's table, and on a busy machine the
//   closing thread may wait for a processor in between;
// - every `fullWalkEvery`th pass reads every process, as a net under the rules
//   above.
//
// Processes of other users are not looked into when this program may not read
// their descriptors (one status call tells the owner, and is the one look a
// later pass takes at a process found so); the rest are read alike, each
// folder listed once per pass: a walk takes the count from its read's
// listing, and a process listed for its count and then read has the links of
// the descriptors listed read alone.
//
// The result is the one a walk over every process would give at that moment,
// but for three changes none of the rules above sees before the next walk
// over every process (at most `fullWalkEvery` passes on). All are a process
// taking a listener while closing as many descriptors as it took, its count
// unchanged:
// - a further descriptor for a listener still held where it was seen (a copy
//   another process keeps, or the taker itself under another number);
// - another user's listener that no process this program can read has held,
//   taken by a process of this program's own user when it may not read
//   other users' processes;
// - a listener without a holder taken after the two walks that look for it
//   (one left in flight across two passes or more, then received by a
//   process closing the connection it came over). This is what bounds the
//   cost of a listener that stays without a holder.
// Taken at a higher count, each is named at the next pass.
//
// A listener of a readable account that has no holder this program can read
// (left in flight, handed for good to a process it cannot read, or held
// outside its view of the processes: a server inside the kernel, a process
// whose descriptors it may not read) costs two walks when it appears, then
// none but the walk of every tenth pass. The walk's cost grows with the
// descriptors open in the readable processes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/ProcessInfo.h"
#include "QuorvelProcess/ListeningSockets.h"

namespace QuorvelProcess {

class ListeningSocketScanner {
public:
    // What a scan reads of the system: the live process table by default.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::vector<Platform::ListeningSocketRecord> table() const = 0;
        virtual std::vector<std::int32_t> pids() const = 0;
        virtual std::optional<std::uint64_t> startStamp(std::int32_t pid) const = 0;
        // Owner, number of open descriptors and identity; absent when the
        // process is gone. countByListing: the count taken by listing the
        // descriptors without reading any, in the same look; absent also when
        // they cannot be listed. Asked so only where no folder tells the count.
        // With fds, sockets[i] is set to the socket fds[i] names now (0 for
        // none), as descriptorSockets tells it, in the same look after the
        // count.
        virtual std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                                           std::span<const std::int32_t> fds,
                                                                           std::span<std::uint64_t> sockets) const = 0;
        // The number of open descriptors, by listing them without reading
        // any; absent when the process is gone or they cannot be listed.
        // Asked only where no folder tells the count, of a process whose
        // folder was looked at without it.
        virtual std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const = 0;
        // The one owner whose descriptors may be read; absent: every owner's.
        virtual std::optional<std::uint32_t> onlyReadableOwner() const = 0;
        // Every descriptor of the process with its kind and socket; absent when
        // the process is gone or its descriptors cannot be listed.
        virtual std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const = 0;
        // The socket each of fds names now; 0 for none.
        virtual std::vector<std::uint64_t> descriptorSockets(std::int32_t pid,
                                                             std::span<const std::int32_t> fds) const = 0;
        // descriptorFolder counting by a listing, the numbers listed put in
        // listed (left empty by a source that does not tell them).
        virtual std::optional<Platform::DescriptorFolder> listedFolder(std::int32_t pid,
                                                                       std::span<const std::int32_t> fds,
                                                                       std::span<std::uint64_t> sockets,
                                                                       std::vector<std::int32_t>& listed) const {
            listed.clear();
            return descriptorFolder(pid, true, fds, sockets);
        }
        // The socket descriptors in tables of the process's threads' own
        // (not the one descriptors reads), as DescriptorLook::threads tells
        // them; inFull: as DescriptorLook::threadsInFull. None by default.
        virtual std::vector<Platform::DescriptorRecord> threadDescriptors(std::int32_t pid, bool inFull) const {
            (void)pid;
            (void)inFull;
            return {};
        }
    };
    // A source that reads the processes through one process reader of the
    // platform's shape (the system's socket table and the readable owner
    // come from Platform::ProcessInfo): the live one, or a /proc tree read
    // another way.
    class ReaderSource : public Source {
    public:
        struct Reader {
            std::function<std::vector<std::int32_t>()> pids;
            std::function<std::optional<std::uint64_t>(std::int32_t)> startStamp;
            std::function<std::optional<Platform::DescriptorTable>(std::int32_t, const Platform::DescriptorLook&)>
                descriptorTable;
        };
        explicit ReaderSource(Reader reader) : reader_(std::move(reader)) {}
        std::vector<Platform::ListeningSocketRecord> table() const override;
        std::vector<std::int32_t> pids() const override;
        std::optional<std::uint64_t> startStamp(std::int32_t pid) const override;
        std::optional<Platform::DescriptorFolder> descriptorFolder(std::int32_t pid, bool countByListing,
                                                                   std::span<const std::int32_t> fds,
                                                                   std::span<std::uint64_t> sockets) const override;
        std::optional<Platform::DescriptorFolder> listedFolder(std::int32_t pid, std::span<const std::int32_t> fds,
                                                               std::span<std::uint64_t> sockets,
                                                               std::vector<std::int32_t>& listed) const override;
        std::optional<std::uint64_t> descriptorCount(std::int32_t pid) const override;
        std::optional<std::uint32_t> onlyReadableOwner() const override;
        std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const override;
        std::vector<std::uint64_t> descriptorSockets(std::int32_t pid,
                                                     std::span<const std::int32_t> fds) const override;
        std::vector<Platform::DescriptorRecord> threadDescriptors(std::int32_t pid, bool inFull) const override;

    private:
        Reader reader_;
    };
    static std::shared_ptr<const Source> liveSource();

    // Every this many passes reads every process.
    static constexpr std::size_t fullWalkEvery = 10;
    // The walks over every process that look for a socket to be looked for
    // while it stays without a holder, from the pass that first finds it so
    // (that one included); later, only the walks of every fullWalkEvery-th
    // pass look for it.
    static constexpr std::size_t walksForAnUnheldSocket = 2;
    // The moment given to closes under way before a walk's last read of the
    // table, where a socket of a readable account is left without a holder.
    static constexpr std::chrono::milliseconds closesSettle{2};

    // A scan reads the processes on up to `threads` threads.
    explicit ListeningSocketScanner(std::size_t threads = 1, std::shared_ptr<const Source> source = liveSource());

    // One pass; passes of one scanner run one at a time. No process is read
    // when nothing listens.
    ListeningSockets::Scan scan();

    // One pass of a scanner made for it (a walk over every process, on up to
    // `threads` threads: more finish sooner but cost more processor time in
    // all), for a caller that scans once; one that scans again and again
    // keeps a scanner.
    static ListeningSockets::Scan scanOnce(std::size_t threads = 1);

    // What the last pass read.
    struct Pass {
        std::size_t processes = 0;  // processes listed
        std::size_t read = 0;       // of them, the ones whose descriptors were read
        bool walkedAll = false;     // every readable process was read
        std::size_t skipped = 0;    // other users' processes not looked into
        bool operator==(const Pass&) const = default;
    };
    Pass lastPass() const;

private:
    // A socket descriptor of one process.
    struct Socket {
        std::int32_t fd = 0;
        std::uint64_t socketID = 0;
    };
    struct Known {
        std::optional<std::uint64_t> stamp; // read only where the identity did not tell
        Platform::DescriptorFolder folder;
        std::uint64_t count = 0; // open descriptors, taken as countsInFolders_ says
        std::vector<Socket> sockets; // in the listing's order
        // Listening descriptors in tables of its threads' own, looked at
        // again at every pass while there are any.
        std::vector<Socket> threadSockets;
    };
    struct Slot;
    struct PassState;

    // The three steps of a pass, in order; each reads only the processes it
    // has to and leaves the rest as the step before left them.
    // 1. Every listed process: kept from the last pass when it is the same
    //    process with as many descriptors, else read.
    void visitProcesses(PassState& pass);
    // 2. Every kept holder of a socket of the table, checked one link per
    //    listening descriptor (in step 1's look at its folder): read again
    //    when one names another socket now.
    void readChangedHolders(PassState& pass);
    // 3. When a socket of the table is held by no process found so far and
    //    is of a readable account, had a holder at some pass or was not left
    //    so by the last walk: every process kept so far is read.
    void readEveryoneElse(PassState& pass);

    // The look at a process's folder, with the check of its kept listening
    // descriptors (Slot::checked) where it held any.
    std::optional<Platform::DescriptorFolder> lookAt(PassState& pass, std::size_t i, bool countByListing) const;
    // listed: the folder's count was taken by a listing.
    void visit(PassState& pass, std::size_t i, const Platform::DescriptorFolder& folder, bool listed);
    void read(PassState& pass, std::size_t i) const;
    void readAll(PassState& pass, const std::vector<std::size_t>& which) const;
    // The tables of threads' own: of every readable process (everyone), or
    // of those whose threads held a listener so at the last pass (each of
    // those read in full, and on the walks of every fullWalkEvery-th pass a
    // tenth of the rest in turn, by pid).
    void readThreadTables(PassState& pass, bool everyone) const;
    // Which processes hold each socket of the table.
    static void findHolders(PassState& pass);
    // Whether a socket of the table is one to look for while no process is
    // found holding it: of a readable account, held at some pass, or not
    // already left unheld by a walk.
    bool toLookFor(const PassState& pass, const Platform::ListeningSocketRecord& record) const;
    // Whether a socket to look for is held by no process found so far.
    bool anyUnheld(const PassState& pass) const;
    // Whether a socket left to look for by the last pass is still due a walk
    // (walksForAnUnheldSocket): this pass is then a walk from its start.
    bool walkDue(const PassState& pass) const;
    // Whether a socket of the table is held by no process found so far, is
    // to be looked for, and is still due a walk.
    bool anyToLookFor(const PassState& pass) const;
    // After a walk: the sockets without a holder that a second read of the
    // table no longer lists (PassState::gone), where any is of a readable
    // account.
    void dropClosedSinceTheTable(PassState& pass) const;
    // The sockets no process holds, as the next pass needs them.
    void rememberUnheld(const PassState& pass);
    // The result, and what is kept for the next pass.
    ListeningSockets::Scan finish(PassState& pass);
    // Threads for reading count processes: up to threads_, one for every 64.
    std::size_t threadsFor(std::size_t count) const;

    std::size_t threads_;
    std::shared_ptr<const Source> source_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Known> known_;
    // Sockets of the table no process held after a walk over every process,
    // and none since.
    std::unordered_set<std::uint64_t> unheldAfterWalk_;
    // Sockets of the table some pass found held, while they are in the table.
    std::unordered_set<std::uint64_t> heldBefore_;
    // Sockets to look for that the last pass left without a holder, with the
    // walks that looked for them since they had one (or appeared).
    std::unordered_map<std::uint64_t, std::size_t> lookedFor_;
    // Processes of the last pass whose descriptors were not to be read
    // (another user's).
    std::unordered_set<std::int32_t> unreadable_;
    // Whether the source's descriptor folders tell how many descriptors each
    // process has open (else they are counted by a listing): decided by the
    // first pass that looks at a folder, as some folder tells a count or none.
    std::optional<bool> countsInFolders_;
    std::size_t passes_ = 0;
    Pass lastPass_;
};

} // namespace QuorvelProcess
