#pragma once
// The Linux process-information backend: the process service of
// Platform/ProcessInfo.h read from a /proc tree. The parsers are separate so
// they can be tested on recorded files, and a ProcFS can be pointed at a
// recorded tree in place of /proc.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Platform/ProcessInfo.h"
#include "Platform/UniqueFd.h"

namespace Platform::Linux {

// /proc/PID/stat, read after the last ")" so names with blanks and ")" parse.
struct StatFields {
    std::string comm;           // the bytes between the first "(" and the last ")"
    char state = '?';
    std::int32_t ppid = 0;
    std::uint64_t utime = 0;    // ticks
    std::uint64_t stime = 0;    // ticks
    std::uint64_t startTicks = 0; // ticks after boot
    bool operator==(const StatFields&) const = default;
};
std::optional<StatFields> parseStat(std::string_view text);

// The run state of a /proc state letter (one of processStatus*; 0 for an unknown letter).
std::uint32_t processStatusOfStateLetter(char state);

// /proc/PID/status: the four user ids and the memory lines the backend needs.
struct StatusFields {
    std::uint32_t realUid = 0;
    std::uint32_t effectiveUid = 0;
    std::uint32_t savedUid = 0;
    std::uint32_t filesystemUid = 0;
    std::optional<std::uint64_t> rssAnonKB; // absent for kernel threads and zombies
    std::optional<std::uint64_t> vmSwapKB;
    std::optional<std::uint64_t> vmHWMKB;   // the peak resident set ("high water mark")
    bool operator==(const StatusFields&) const = default;
};
std::optional<StatusFields> parseStatus(std::string_view text);

// /proc/PID/io: bytes read from and written to storage.
struct IOFields {
    std::uint64_t readBytes = 0;
    std::uint64_t writeBytes = 0;
    bool operator==(const IOFields&) const = default;
};
std::optional<IOFields> parseIO(std::string_view text);

// "btime" of /proc/stat: the boot time in seconds since 1970.
std::optional<std::uint64_t> parseBootTime(std::string_view text);

// /proc/PID/maps: every region in file order. Pseudo-paths ("[heap]", "[vdso]",
// "[anon:...]", ...) and inode 0 give an empty path; the device is
// makedev(major, minor).
std::vector<RegionRecord> parseMaps(std::string_view text);

// One line of /proc/net/tcp or tcp6.
struct TcpEntry {
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;    // the socket's owner
    std::int32_t family = 0;  // AF_INET or AF_INET6
    std::int32_t tcpState = tcpStateClosed; // tcpState* numbering
    InSockInfo local;
    bool operator==(const TcpEntry&) const = default;
};
// The lines of one table (family AF_INET for tcp, AF_INET6 for tcp6); lines
// that do not parse are skipped. Addresses are read as the kernel writes them:
// each 32-bit word in this machine's byte order.
std::vector<TcpEntry> parseTcpTable(std::string_view text, std::int32_t family);
// Linux TCP state number (1 ESTABLISHED ... 10 LISTEN ...) in tcpState* numbering.
std::int32_t tcpStateOfLinuxState(unsigned linuxState);

// The kernel names a file that was removed or replaced after it was opened
// (an executable rebuilt under a running server) as "PATH (deleted)": this
// gives PATH back, unless a file of that full name exists.
std::string withoutDeletedMark(std::string path);

// The target of a descriptor link: its kind, and the inode of "socket:[N]".
struct DescriptorLink {
    std::uint32_t kind = descriptorKindOther;
    std::uint64_t socketInode = 0;
};
DescriptorLink classifyDescriptorLink(std::string_view target);

// Writes the classic argument block (native-order int32 count, executable path,
// NUL, NUL padding to 8 bytes, each argument and its NUL) for a NUL-separated
// command line into buffer, cut at its end; returns the bytes written. The
// count is the number of NUL-ended strings, plus one for a final unended one.
std::size_t synthesizeArgumentBlock(std::string_view cmdline, std::string_view executablePath,
                                    std::span<std::uint8_t> buffer);

} // namespace Platform::Linux

namespace Platform::Linux {

// A /proc tree and the facts needed to read it. The live one reads /proc with
// this machine's tick rate and the caller's effective user id at call time.
class ProcFS {
public:
    struct Options {
        std::string root = "/proc";
        std::optional<long> ticksPerSecond;    // default: sysconf(_SC_CLK_TCK)
        std::optional<uid_t> effectiveUid;     // default: geteuid() at each call
    };
    explicit ProcFS(Options options);
    static const ProcFS& live();

    std::vector<std::int32_t> listAllPids() const;
    std::optional<BSDRecord> bsdRecord(std::int32_t pid) const;
    std::optional<UsageRecord> usageRecord(std::int32_t pid) const;
    ProcessRecords processRecords(std::int32_t pid) const;
    std::optional<std::uint64_t> peakFootprint(std::int32_t pid) const;
    std::optional<std::string> executablePath(std::int32_t pid) const;
    std::optional<std::string> currentDirectory(std::int32_t pid) const;
    std::optional<std::vector<DescriptorRecord>> descriptors(std::int32_t pid) const;
    std::optional<VnodeRecord> vnodeInfo(std::int32_t pid, std::int32_t fd) const;
    std::optional<std::vector<RegionRecord>> regions(std::int32_t pid) const;
    std::optional<std::size_t> processArguments(std::int32_t pid, std::span<std::uint8_t> buffer) const;
    // The listening entries of net/tcp and net/tcp6 of this tree.
    std::vector<TcpEntry> listeningEntries() const;
    // The boot time, read once from stat and kept.
    std::optional<std::uint64_t> bootTime() const;
    long ticksPerSecond() const { return ticksPerSecond_; }

private:
    // The tree's own folder, opened at first use and kept (-1 when it could
    // not be opened): a single file of a process is opened through it with
    // one lookup, without opening the process's folder first.
    int rootFolder() const;
    // The process's folder, held by the caller while its files are read:
    // every file read through it belongs to this one process, even when its
    // pid is reused. Opened under the kept folder of the tree, with one
    // lookup; -1 when it cannot be opened, else the caller closes it.
    int openProcessFolder(std::int32_t pid) const;
    // The target of one link of a process's folder ("exe", "cwd").
    std::optional<std::string> linkOf(std::int32_t pid, const char* name) const;

    std::string root_;
    long ticksPerSecond_;
    std::optional<uid_t> effectiveUid_;
    mutable std::once_flag bootTimeOnce_;
    mutable std::optional<std::uint64_t> bootTime_;
    mutable std::once_flag rootOnce_;
    mutable Platform::UniqueFd rootFd_;
};

} // namespace Platform::Linux
