/*
 * Turns the text of /proc files and links into typed records, and does the reverse for a command
 * line, which it packs into an argument block. Nothing here opens a file or keeps state: each
 * parser gets the whole text, so recorded text works as well as live. Parsers of a single record
 * answer absent when a field they need is missing or malformed, while the table parsers drop the
 * bad line and go on with the next. The numeric codes of Linux for process and TCP states are
 * mapped here to the constants of the process service.
 */
#include "Platform/Linux/ProcText.h"

#include "Common/Parse.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>

namespace Platform::Linux {

namespace {

// ---- Small text helpers -------------------------------------------------

using Common::splitBlanks;

// Calls f(line) for each line (without its newline).
template <class F>
void forEachLine(std::string_view text, F&& f) {
    // A newline at the very end gives no extra empty line, and a last line without one is still
    // passed on. An empty line in the middle reaches f as an empty view.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        f(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// "Key:\t  value kB" -> value
std::optional<std::uint64_t> kilobytesOf(std::string_view rest) {
    // The unit after the number is not looked at; a line with nothing after its colon gives absent
    // rather than 0.
    auto fields = splitBlanks(rest);
    if (fields.empty()) return std::nullopt;
    return Common::parseDigits<std::uint64_t>(fields[0]);
}

// Four hex digits per 32-bit word as the kernel prints them (%08X of the
// in-memory word), back to the bytes of that word.
bool hexWordsToBytes(std::string_view hex, std::uint8_t* out, std::size_t words) {
    // Each word takes exactly eight digits. The value is copied in host byte order, which undoes
    // the kernel's printing: on a little-endian machine "0100007F" becomes the bytes 7F 00 00 01,
    // that is 127.0.0.1. When a later word fails, the earlier ones are already in out, so a caller
    // must drop its result on false.
    if (hex.size() != words * 8) return false;
    for (std::size_t w = 0; w < words; ++w) {
        auto value = Common::parseDigits<std::uint32_t>(hex.substr(w * 8, 8), 16);
        if (!value) return false;
        std::memcpy(out + w * 4, &*value, 4);
    }
    return true;
}

} // namespace

// ---- Parsers ------------------------------------------------------------

std::optional<StatFields> parseStat(std::string_view text) {
    // The name may itself hold blanks and parentheses, so it runs from the first "(" to the last
    // ")": "12 (a) b) S 1" has the name "a) b". Splitting the whole line at blanks would shift
    // every later field.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    fields.comm = std::string(text.substr(open + 1, close - open - 1));
    // After ")": state(3) ppid(4) ... flags(9) ... utime(14) stime(15) ... starttime(22).
    // The first 20 fields are kept (the line has about 50), the newline of
    // the last field dropped.
    std::array<std::string_view, 20> rest;
    // Counts all fields, also those past the 20 kept, so that the newline check below can tell
    // whether the last kept field ends the line.
    std::size_t count = 0;
    const std::string_view after = text.substr(close + 1);
    for (std::size_t i = 0; i < after.size();) {
        while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < after.size() && after[i] != ' ' && after[i] != '\t') ++i;
        if (i == start) continue;
        if (count < rest.size()) rest[count] = after.substr(start, i - start);
        ++count;
    }
    // With more than 20 fields the newline sits in one that was not kept; with exactly 20 it would
    // cling to the start time and make its digits fail to parse.
    if (count == rest.size() && !rest.back().empty() && rest.back().back() == '\n') rest.back().remove_suffix(1);
    if (count < rest.size() || rest[0].size() != 1) return std::nullopt;
    fields.state = rest[0][0];
    // The index into rest is the field's number in the line less 3: flags (9) is at 6, utime (14)
    // at 11, starttime (22) at 19.
    auto ppid = Common::parseDigits<std::int32_t>(rest[1]);
    auto flags = Common::parseDigits<std::uint32_t>(rest[6]);
    auto utime = Common::parseDigits<std::uint64_t>(rest[11]);
    auto stime = Common::parseDigits<std::uint64_t>(rest[12]);
    auto start = Common::parseDigits<std::uint64_t>(rest[19]);
    if (!ppid || !flags || !utime || !stime || !start) return std::nullopt;
    fields.ppid = *ppid;
    fields.flags = *flags;
    fields.utime = *utime;
    fields.stime = *stime;
    fields.startTicks = *start;
    return fields;
}

// The flag catches a thread that has begun to exit while its letter still looks alive: state R
// with flags 0x404 counts as ending, since 0x404 & 0x4 is not 0.
bool threadEnding(const StatFields& stat) {
    constexpr std::uint32_t exiting = 0x4; // PF_EXITING
    return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x' || (stat.flags & exiting) != 0;
}

std::uint32_t processStatusOfStateLetter(char state) {
    switch (state) {
    case 'R': return processStatusRunning;
    case 'S': // sleeping
    case 'D': // uninterruptible sleep
    case 'I': // idle kernel thread
    case 'W': // paging / waking
    case 'K': // wake-kill
    case 'P': // parked
        return processStatusSleeping;
    case 'T': // stopped
    case 't': // tracing stop
        return processStatusStopped;
    case 'Z': // zombie
    case 'X': // dead
    case 'x': // dead (older kernels)
        return processStatusZombie;
    // A letter not listed gives 0, apart from the known states, instead of failing the whole
    // record.
    default: return 0;
    }
}

// Only the Uid line is required. The memory lines are missing for kernel threads and zombies, so
// their fields stay as they were initialised and the parse still succeeds.
std::optional<StatusFields> parseStatus(std::string_view text) {
    StatusFields fields;
    bool haveUid = false;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        const std::string_view rest = line.substr(colon + 1);
        if (key == "Uid") {
            auto ids = splitBlanks(rest);
            if (ids.size() < 4) return;
            auto r = Common::parseDigits<std::uint32_t>(ids[0]);
            auto e = Common::parseDigits<std::uint32_t>(ids[1]);
            auto s = Common::parseDigits<std::uint32_t>(ids[2]);
            auto f = Common::parseDigits<std::uint32_t>(ids[3]);
            // The four ids are taken together or not at all, so a record never mixes read ids with
            // default ones.
            if (!r || !e || !s || !f) return;
            fields.realUid = *r;
            fields.effectiveUid = *e;
            fields.savedUid = *s;
            fields.filesystemUid = *f;
            haveUid = true;
        } else if (key == "RssAnon") {
            fields.rssAnonKB = kilobytesOf(rest);
        } else if (key == "VmSwap") {
            fields.vmSwapKB = kilobytesOf(rest);
        } else if (key == "VmHWM") {
            fields.vmHWMKB = kilobytesOf(rest);
        } else if (key == "Threads") {
            const auto words = splitBlanks(rest);
            if (!words.empty()) fields.threads = Common::parseDigits<std::uint32_t>(words[0]).value_or(0);
        }
    });
    if (!haveUid) return std::nullopt;
    return fields;
}

std::optional<IOFields> parseIO(std::string_view text) {
    std::optional<std::uint64_t> readBytes;
    std::optional<std::uint64_t> writeBytes;
    forEachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        auto value = splitBlanks(line.substr(colon + 1));
        if (value.size() != 1) return;
        // The whole key is compared, so "cancelled_write_bytes" is not taken for "write_bytes".
        if (key == "read_bytes") readBytes = Common::parseDigits<std::uint64_t>(value[0]);
        if (key == "write_bytes") writeBytes = Common::parseDigits<std::uint64_t>(value[0]);
    });
    if (!readBytes || !writeBytes) return std::nullopt;
    return IOFields{*readBytes, *writeBytes};
}

std::optional<std::uint64_t> parseBootTime(std::string_view text) {
    std::optional<std::uint64_t> result;
    forEachLine(text, [&](std::string_view line) {
        auto fields = splitBlanks(line);
        // Asking for exactly two fields passes over the long cpu and interrupt lines.
        if (fields.size() == 2 && fields[0] == "btime") result = Common::parseDigits<std::uint64_t>(fields[1]);
    });
    return result;
}

std::vector<RegionRecord> parseMaps(std::string_view text) {
    std::vector<RegionRecord> regions;
    forEachLine(text, [&](std::string_view line) {
        // start-end perms offset major:minor inode [path]
        std::size_t i = 0;
        std::array<std::string_view, 5> fields;
        // A line that is too short leaves the remaining fields empty; they then fail the checks
        // below and the line is dropped.
        for (auto& field : fields) {
            while (i < line.size() && line[i] == ' ') ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            field = line.substr(start, i - start);
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // The path is the rest of the line, not one more field, since it may contain blanks.
        std::string_view path = line.substr(i);

        const std::size_t dash = fields[0].find('-');
        const std::size_t colon = fields[3].find(':');
        if (dash == std::string_view::npos || colon == std::string_view::npos) return;
        auto start = Common::parseDigits<std::uint64_t>(fields[0].substr(0, dash), 16);
        auto end = Common::parseDigits<std::uint64_t>(fields[0].substr(dash + 1), 16);
        auto major = Common::parseDigits<unsigned>(fields[3].substr(0, colon), 16);
        auto minor = Common::parseDigits<unsigned>(fields[3].substr(colon + 1), 16);
        auto inode = Common::parseDigits<std::uint64_t>(fields[4]);
        // An end below the start would wrap the unsigned size to a huge number. For
        // "00400000-00452000" the size is 0x52000.
        if (!start || !end || !major || !minor || !inode || *end < *start) return;

        RegionRecord region;
        region.address = *start;
        region.size = *end - *start;
        // Kernel-named areas such as "[heap]" and mappings without a file are still listed, with
        // address and size but no path, device or inode.
        const bool anonymous = *inode == 0 || path.empty() || path.front() == '[';
        if (!anonymous) {
            region.path = std::string(path);
            region.device = static_cast<std::uint64_t>(makedev(*major, *minor));
            region.inode = *inode;
        }
        regions.push_back(std::move(region));
    });
    return regions;
}

// The numbers are those of the "st" column, which is hexadecimal: a listening socket shows "0A",
// parsed to 10 before it comes here.
std::int32_t tcpStateOfLinuxState(unsigned linuxState) {
    switch (linuxState) {
    case 1: return tcpStateEstablished;
    case 2: return tcpStateSynSent;
    case 3: return tcpStateSynReceived;
    case 4: return tcpStateFinWait1;
    case 5: return tcpStateFinWait2;
    case 6: return tcpStateTimeWait;
    case 7: return tcpStateClosed;
    case 8: return tcpStateCloseWait;
    case 9: return tcpStateLastAck;
    case 10: return tcpStateListen;
    case 11: return tcpStateClosing;
    case 12: return tcpStateSynReceived; // NEW_SYN_RECV
    default: return tcpStateClosed;
    }
}

// Entries of every state are returned, so a caller that wants listeners must select them by
// tcpState.
std::vector<TcpEntry> parseTcpTable(std::string_view text, std::int32_t family) {
    std::vector<TcpEntry> entries;
    const std::size_t words = family == AF_INET6 ? 4 : 1;
    forEachLine(text, [&](std::string_view line) {
        auto fields = splitBlanks(line);
        // A row's first field is its number with a colon ("0:"), which the header's "sl" lacks.
        // The pairs "tx:rx" and "tr:when" count as one field each, which puts uid at 7 and inode
        // at 9.
        if (fields.size() < 10 || fields[0].empty() || fields[0].back() != ':') return; // the header, or junk
        const std::string_view local = fields[1];
        const std::size_t colon = local.find(':');
        if (colon == std::string_view::npos) return;
        auto port = Common::parseDigits<std::uint16_t>(local.substr(colon + 1), 16);
        auto state = Common::parseDigits<unsigned>(fields[3], 16);
        auto uid = Common::parseDigits<std::uint32_t>(fields[7]);
        auto inode = Common::parseDigits<std::uint64_t>(fields[9]);
        if (!port || !state || !inode || !uid) return;

        TcpEntry entry;
        entry.inode = *inode;
        entry.uid = *uid;
        entry.family = family;
        entry.tcpState = tcpStateOfLinuxState(*state);
        // The table prints the port as a plain hexadecimal number, but the record holds it in
        // network order: "1F90" is 8080, stored as the bytes 1F 90.
        entry.local.localPort = htons(*port);
        if (family == AF_INET6) {
            entry.local.versionFlag = internetVersionFlagIPv6;
            if (!hexWordsToBytes(local.substr(0, colon), entry.local.localAddress.data(), words)) return;
        } else {
            entry.local.versionFlag = internetVersionFlagIPv4;
            // An IPv4 address fills the last 4 of the 16 address bytes, 12 to 15.
            if (!hexWordsToBytes(local.substr(0, colon), entry.local.localAddress.data() + 12, words)) return;
        }
        entries.push_back(entry);
    });
    return entries;
}

// Other targets, such as "anon_inode:[eventpoll]", keep the kind a new DescriptorLink starts with.
DescriptorLink classifyDescriptorLink(std::string_view target) {
    DescriptorLink link;
    constexpr std::string_view socketPrefix = "socket:[";
    if (!target.empty() && target.front() == '/') {
        link.kind = descriptorKindVnode;
    } else if (target.starts_with(socketPrefix) && target.ends_with("]")) {
        link.kind = descriptorKindSocket;
        // For "socket:[12345]" the length is 14 - 8 - 1 = 5, just the digits. An unreadable number
        // leaves inode 0 but the descriptor still counts as a socket.
        auto inode = Common::parseDigits<std::uint64_t>(
            target.substr(socketPrefix.size(), target.size() - socketPrefix.size() - 1));
        link.socketInode = inode.value_or(0);
    } else if (target.starts_with("pipe:[")) {
        link.kind = descriptorKindPipe;
    }
    return link;
}

// A shorter comm was not cut, so there is nothing to restore. The path's last part must start with
// comm and be longer: "systemd-network" with "/usr/lib/systemd/systemd-networkd" gives
// "systemd-networkd", while an interpreter's path that does not match a script's name gives
// absent.
std::optional<std::string> uncutName(std::string_view comm, std::string_view path) {
    if (comm.size() != commLength) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.size() <= comm.size() || !last.starts_with(comm)) return std::nullopt;
    return std::string(last);
}

std::size_t synthesizeArgumentBlock(std::string_view cmdline, std::string_view executablePath,
                                    std::span<std::uint8_t> buffer) {
    // Arguments are counted by their terminators, plus one for a last argument that lacks its own.
    // Empty arguments count too.
    std::int64_t count = static_cast<std::int64_t>(std::count(cmdline.begin(), cmdline.end(), '\0'));
    if (!cmdline.empty() && cmdline.back() != '\0') count += 1;
    const std::int32_t argc = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));

    // The block is argc in host byte order, the path with its terminator, zeros up to a multiple
    // of 8, then the arguments. With "/bin/ls" that is 4 + 7 + 1 = 12 bytes, padded to 16, where
    // the first argument begins.
    std::string block(sizeof argc, '\0');
    std::memcpy(block.data(), &argc, sizeof argc);
    block.append(executablePath);
    block.push_back('\0');
    while (block.size() % 8 != 0) block.push_back('\0');
    block.append(cmdline);
    if (!cmdline.empty() && cmdline.back() != '\0') block.push_back('\0');

    // A buffer that is too small gets the front of the block, and the result is the number of
    // bytes copied, not the size needed. A result equal to the buffer's size may therefore mean a
    // cut block.
    const std::size_t n = std::min(block.size(), buffer.size());
    if (n > 0) std::memcpy(buffer.data(), block.data(), n);
    return n;
}

} // namespace Platform::Linux
