#pragma once
// The operating system's process-information service: the process table, one
// process's records (owner, start, state, usage, executable, working folder,
// descriptors, memory regions, argument block), its sockets, the processor
// tick ratio and the monotonic clock.
//
// Every function reports failure only by an absent value or an empty list; none
// throws, logs or retries. Byte texts (names, paths, arguments) are handed up
// as raw bytes: the caller decodes them.
//
// Numbering shared by every backend (the values the readers above expect):
// process states, descriptor kinds, socket kinds and TCP states below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// Process run states.
inline constexpr std::uint32_t processStatusIdle = 1;     // being created
inline constexpr std::uint32_t processStatusRunning = 2;  // running or runnable
inline constexpr std::uint32_t processStatusSleeping = 3; // waiting (any kind of sleep)
inline constexpr std::uint32_t processStatusStopped = 4;  // stopped or traced
inline constexpr std::uint32_t processStatusZombie = 5;   // exited, not yet reaped (or dead)

// Descriptor kinds.
inline constexpr std::uint32_t descriptorKindOther = 0;
inline constexpr std::uint32_t descriptorKindVnode = 1;  // a file system object
inline constexpr std::uint32_t descriptorKindSocket = 2;
inline constexpr std::uint32_t descriptorKindPipe = 6;

// TCP states.
inline constexpr std::int32_t tcpStateClosed = 0;
inline constexpr std::int32_t tcpStateListen = 1;
inline constexpr std::int32_t tcpStateSynSent = 2;
inline constexpr std::int32_t tcpStateSynReceived = 3;
inline constexpr std::int32_t tcpStateEstablished = 4;
inline constexpr std::int32_t tcpStateCloseWait = 5;
inline constexpr std::int32_t tcpStateFinWait1 = 6;
inline constexpr std::int32_t tcpStateClosing = 7;
inline constexpr std::int32_t tcpStateLastAck = 8;
inline constexpr std::int32_t tcpStateFinWait2 = 9;
inline constexpr std::int32_t tcpStateTimeWait = 10;

// Version flags of an internet socket's local address.
inline constexpr std::uint8_t internetVersionFlagIPv4 = 1;
inline constexpr std::uint8_t internetVersionFlagIPv6 = 2;

// Owner, parent, start and state of one process.
struct BSDRecord {
    std::int32_t ppid = 0;
    std::uint32_t uid = 0;              // effective user id
    std::uint64_t startSeconds = 0;     // start time, seconds since 1970
    std::uint64_t startMicroseconds = 0; // and the microseconds within that second
    std::string name;                   // the process's full name (raw bytes; may be longer than comm)
    std::array<char, 16> comm{};        // the system's short command name, NUL-padded
    std::uint32_t status = 0;           // one of processStatus*
    bool operator==(const BSDRecord&) const = default;
};

// Resource counters of one process.
struct UsageRecord {
    std::uint64_t physicalFootprint = 0; // bytes of memory the process alone holds
    std::uint64_t userTime = 0;          // processor ticks in user mode, all threads
    std::uint64_t systemTime = 0;        // processor ticks in the kernel, all threads
    std::uint64_t diskBytesRead = 0;     // bytes read from storage so far
    std::uint64_t diskBytesWritten = 0;  // bytes written to storage so far
    bool operator==(const UsageRecord&) const = default;
};

// One open descriptor of a process.
struct DescriptorRecord {
    std::int32_t fd = 0;
    std::uint32_t kind = descriptorKindOther; // one of descriptorKind*
    // For a socket, the kernel's handle when the listing names it (0 otherwise):
    // the same value as ListeningSocketRecord::socketID.
    std::uint64_t socketID = 0;
    bool operator==(const DescriptorRecord&) const = default;
};

// A file system object held by a process: its path as the kernel names it and
// its (device, inode). device is the full unsigned device number.
struct VnodeRecord {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const VnodeRecord&) const = default;
};

// One region of a process's memory map. path is empty for an anonymous region.
struct RegionRecord {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const RegionRecord&) const = default;
};

// The local end of an internet socket.
struct InSockInfo {
    std::uint32_t localPort = 0;              // low 16 bits: the port in network byte order
    std::uint8_t versionFlag = 0;             // internetVersionFlagIPv4 / IPv6
    std::array<std::uint8_t, 16> localAddress{}; // IPv4 in bytes 12..15, IPv6 in all 16
    bool operator==(const InSockInfo&) const = default;
};

// A process's descriptor folder as one status call shows it, without reading any descriptor.
struct DescriptorFolder {
    // The user whose descriptors they are as far as reading them goes: the
    // process's effective user, or the superuser for a process that may not
    // be inspected by its own user either.
    std::uint32_t owner = 0;
    // How many descriptors the process has open; 0 where the system does not
    // tell (Linux tells from 6.2 on; a listing counts them anywhere).
    std::uint64_t count = 0;
    // Equal from one look to the next while the same process lives and the
    // system keeps its record at hand; not equal for a later process given
    // the same pid. A differing value (or 0) tells nothing.
    std::uint64_t identity = 0;
    bool operator==(const DescriptorFolder&) const = default;
};

// One look at a process's descriptor table, the one way to read one: the
// descriptor folder's owner, count and identity always, and what is asked
// besides, read in the same look with one lookup of the folder (status
// alone by name; with check, the folder opened as a path; with list or read,
// opened for reading and listed once). A process whose main thread ended
// while others run is looked at through a live thread's table.
struct DescriptorLook {
    // The descriptors' numbers, reading none: folder.count is then their number.
    bool list = false;
    // Every descriptor with its kind and socket (a listing and each link).
    bool read = false;
    // The sockets these descriptors name now.
    std::span<const std::int32_t> check = {};
    // The socket descriptors held in the descriptor tables of the process's
    // threads that keep a table of their own (a thread that stopped sharing
    // its process's), each with its number in that table and each socket
    // once: where the main thread runs, those of tables other than its; where
    // it ended, those of every live thread's table (the caller passes over
    // the ones the table read as the process's holds). A thread's table is
    // read unless the system says it is one already read. Where it refuses to
    // compare tables, each thread's table is told by its count where the
    // folder's size gives it (Linux 6.2 and later), else by its descriptor
    // numbers (a listing), no link read; the tables are read only where a
    // thread's count (or numbers) differ from those of a table already seen:
    // then every thread's table of the process. A process whose threads'
    // own tables all show just what its table shows at that moment is so
    // taken to have none.
    bool threads = false;
    // With threads, where tables cannot be compared: every thread's table is
    // read, whatever its numbers.
    bool threadsInFull = false;
};
struct DescriptorTable {
    DescriptorFolder folder;
    std::vector<std::int32_t> listed;          // with list, in the listing's order
    std::vector<DescriptorRecord> records;     // with read; a descriptor that closed meanwhile left out
    std::vector<std::uint64_t> sockets;        // with check: one per descriptor, 0 for none or not a socket
    std::vector<DescriptorRecord> threadSockets; // with threads
    std::size_t threadLinksRead = 0;             // with threads: links read in threads' tables
};

// One listening TCP socket of the system's socket table.
struct ListeningSocketRecord {
    std::uint64_t socketID = 0;  // the kernel's handle; equal in every process sharing the socket
    std::int32_t family = 0;     // AF_INET or AF_INET6 of this system
    std::uint32_t ownerUid = 0;  // the user who opened the socket
    InSockInfo local;
    bool operator==(const ListeningSocketRecord&) const = default;
};

// The records of one process read in one look at it, for a caller that wants
// them all: each is absent where the reader on its own would answer absent,
// and the executable's path is read only when both records were.
struct ProcessRecords {
    std::optional<BSDRecord> bsd;
    std::optional<UsageRecord> usage;
    std::optional<std::string> executablePath; // raw bytes, as executablePath(pid) gives them
};

// Ratio of nanoseconds per processor tick.
struct Timebase {
    std::uint32_t numer = 0;
    std::uint32_t denom = 0;
};

namespace ProcessInfo {

// Every process id (> 0) in the system's order; empty when nothing can be read.
std::vector<std::int32_t> listAllPids();

std::optional<BSDRecord> bsdRecord(std::int32_t pid);
std::optional<UsageRecord> usageRecord(std::int32_t pid);
ProcessRecords processRecords(std::int32_t pid);

// The largest amount of physical memory the process has held at once in its
// lifetime, in bytes; absent when it cannot be read.
std::optional<std::uint64_t> peakFootprint(std::int32_t pid);

// The executable's path bytes, exactly as many as the system reports.
std::optional<std::string> executablePath(std::int32_t pid);

// The working folder's path bytes; absent when it cannot be read.
std::optional<std::string> currentDirectory(std::int32_t pid);

// A value fixed for the life of a process that a later process given the same
// pid does not share (its start, in the system's own unit); absent when it
// cannot be read. Cheaper than bsdRecord for telling whether a pid still
// names the process seen before.
std::optional<std::uint64_t> startStamp(std::int32_t pid);

// One look at a process's descriptor table (DescriptorLook above): the one way to read one.
// Absent when the process is gone or its folder cannot be looked at; with
// list or read, also when its descriptors may not be listed.
std::optional<DescriptorTable> descriptorTable(std::int32_t pid, const DescriptorLook& look);

// The one user whose processes' descriptors this program may read; absent
// when it may read those of every process (the superuser allowed to inspect
// other users' processes).
std::optional<std::uint32_t> onlyReadableOwner();

// A vnode descriptor's path and identity; absent when it is not one or is gone.
std::optional<VnodeRecord> vnodeInfo(std::int32_t pid, std::int32_t fd);

// Every listening TCP socket of the system (both families), read in one go,
// whether or not a readable process holds it; empty when the table cannot
// be read or the system lists only each process's own sockets.
std::vector<ListeningSocketRecord> listeningSocketTable();

// The memory map in address order; absent when it cannot be read or holds no
// region at all.
std::optional<std::vector<RegionRecord>> regions(std::int32_t pid);

// Writes the process's argument block into buffer: a native-order signed 32-bit
// argument count, the executable path and its NUL, NUL padding, then each
// argument followed by a NUL. Returns the bytes written (cut at the buffer's
// end), or absent when the arguments cannot or may not be read. Other users'
// arguments are read only when this program runs as the superuser.
std::optional<std::size_t> processArguments(std::int32_t pid, std::span<std::uint8_t> buffer);

// The largest argument area the system allows; absent when unknown.
std::optional<std::int64_t> argumentMax();

// Nanoseconds per processor tick as reported by usageRecord.
Timebase timebase();

// The machine's monotonic clock in nanoseconds.
std::uint64_t monotonicNanoseconds();

// When this process started, in nanoseconds since 1970 on the real-time
// clock: the kernel's start, to its clock tick, carried over from the
// boot-time clock (so a change of the wall clock since does not move it).
// Absent when it cannot be read.
std::optional<std::int64_t> ownStartNanoseconds();

// This process's arguments, the program's own path first, each exactly the
// bytes it was given (no repair of invalid UTF-8). Absent when they cannot be
// read.
std::optional<std::vector<std::string>> ownArguments();

} // namespace ProcessInfo
} // namespace Platform
