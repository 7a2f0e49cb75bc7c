#pragma once
// Scans of the listening sockets that remember, between passes, which socket
// descriptors each process held, so that a pass reads the descriptors of the
// new processes only. Reading every descriptor of every process is nearly all
// of a scan's cost, and from one pass to the next almost no process changes
// its listening sockets; what changes is caught as follows:
//
// - a new process (or a pid given to a later process: the start stamp
//   differs) is read;
// - a socket of the system's table that no process is known to hold has
//   appeared in a process already known: the processes holding listening
//   sockets are read again (servers open further listeners), and if that does
//   not find it, every process. A socket still unheld after a walk over every
//   process is another user's or outside this program's view and starts no
//   further walk;
// - a listening socket held by several processes (a server and its workers,
//   a descriptor handed on at a fork) is checked in every known holder, one
//   link each: a holder that closed it or reused the descriptor is read again;
// - every `fullWalkEvery`th pass reads every process, for what the rules above
//   cannot see (a process that took over a socket others already held by
//   descriptor passing, say).
//
// The result is the one a walk over every process would give at that moment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
        // Every descriptor of the process with its kind and socket; absent when
        // the process is gone or its descriptors cannot be listed.
        virtual std::optional<std::vector<Platform::DescriptorRecord>> descriptors(std::int32_t pid) const = 0;
        virtual std::optional<std::uint64_t> descriptorSocket(std::int32_t pid, std::int32_t fd) const = 0;
    };
    static std::shared_ptr<const Source> liveSource();

    // Every this many passes reads every process.
    static constexpr std::size_t fullWalkEvery = 10;

    // A scan reads the processes on up to `threads` threads.
    explicit ListeningSocketScanner(std::size_t threads = 1, std::shared_ptr<const Source> source = liveSource());

    // One pass; passes of one scanner run one at a time. No process is read
    // when nothing listens.
    ListeningSockets::Scan scan();

    // What the last pass read.
    struct Pass {
        std::size_t processes = 0;  // processes listed
        std::size_t read = 0;       // of them, the ones whose descriptors were read
        bool walkedAll = false;     // every process was read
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
        std::uint64_t stamp = 0;
        std::vector<Socket> sockets; // in the listing's order
    };

    std::size_t threads_;
    std::shared_ptr<const Source> source_;
    mutable std::mutex mutex_;
    std::unordered_map<std::int32_t, Known> known_;
    // Sockets of the table no process held after a walk over every process.
    std::unordered_set<std::uint64_t> unheldAfterWalk_;
    std::size_t passes_ = 0;
    Pass lastPass_;
};

} // namespace QuorvelProcess
