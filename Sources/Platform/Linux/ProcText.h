#pragma once
// The parsers of the text files of a /proc tree (a process's stat, status,
// io and maps, the boot time, the TCP tables, descriptor links) and the
// argument block made from a command line: pure functions over the text, so
// they are tested on recorded files; ProcFS opens and reads the files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ProcessInfo.h"

namespace Platform::Linux {

// /proc/PID/stat, read after the last ")" so names with blanks and ")" parse.
struct StatFields {
    std::string comm;           // the bytes between the first "(" and the last ")"
    char state = '?';
    std::int32_t ppid = 0;
    std::uint32_t flags = 0;    // the kernel's flags of the task
    std::uint64_t utime = 0;    // ticks
    std::uint64_t stime = 0;    // ticks
    std::uint64_t startTicks = 0; // ticks after boot
    bool operator==(const StatFields&) const = default;
};
std::optional<StatFields> parseStat(std::string_view text);

// Whether a thread with this stat has ended or is ending: a state letter of an
// ended one, or the flag the kernel sets as a thread starts to exit (from then
// on its descriptor table may be gone while its state still reads running).
bool threadEnding(const StatFields& stat);

// The run state of a /proc state letter (one of processStatus*; 0 for an unknown letter).
std::uint32_t processStatusOfStateLetter(char state);

// /proc/PID/status: the four user ids, the thread count and the memory lines
// the backend needs.
struct StatusFields {
    std::uint32_t realUid = 0;
    std::uint32_t effectiveUid = 0;
    std::uint32_t savedUid = 0;
    std::uint32_t filesystemUid = 0;
    std::optional<std::uint64_t> rssAnonKB; // absent for kernel threads and zombies
    std::optional<std::uint64_t> vmSwapKB;
    std::optional<std::uint64_t> vmHWMKB;   // the peak resident set ("high water mark")
    // The process's threads, a main thread that ended counted until the whole
    // process ends; 0 where the line is missing.
    std::uint32_t threads = 0;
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

// The target of a descriptor link: its kind, and the inode of "socket:[N]".
struct DescriptorLink {
    std::uint32_t kind = descriptorKindOther;
    std::uint64_t socketInode = 0;
};
DescriptorLink classifyDescriptorLink(std::string_view target);

// The kernel keeps the first 15 bytes of a process's name (comm). A name cut
// there is found again as the start of the executable's file name, or of
// argv[0]'s last component: that longer file name, when path's last
// component begins with a comm of exactly that length and is longer; else
// absent.
inline constexpr std::size_t commLength = 15;
std::optional<std::string> uncutName(std::string_view comm, std::string_view path);

// Writes the classic argument block (native-order int32 count, executable path,
// NUL, NUL padding to 8 bytes, each argument and its NUL) for a NUL-separated
// command line into buffer, cut at its end; returns the bytes written. The
// count is the number of NUL-ended strings, plus one for a final unended one.
std::size_t synthesizeArgumentBlock(std::string_view cmdline, std::string_view executablePath,
                                    std::span<std::uint8_t> buffer);

} // namespace Platform::Linux
