// The parsers of /proc text over recorded files (Fixtures/proc holds the files
// of a small /proc tree, Fixtures/stat stat lines of processes recorded in
// each state), and the argument block made from a command line.

#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>

#include "Platform/Linux/ProcText.h"
#include "Support/Fixture.h"

using namespace Platform;
using namespace Platform::Linux;

namespace {

// Feeds recorded or hand-written text to each parser and compares the fields it returns with exact
// values, so a fixture and the numbers expected of it must change together. Two ways of reporting
// damage are pinned down: the parsers of a single record (stat, status, io, boot time) return
// nothing, while those of a table (maps, TCP) leave out the bad row. The last tests classify
// descriptor links by their text and build an argument block in a buffer of the caller's. The
// tests share constants and helpers but no changing state, so they can run in any order.
constexpr std::uint64_t recordedBootTime = 1797268648;

std::string readFixture(const std::string& relative) { return TestSupport::fixture(relative); }

// Values fill the array from the front and the rest stays zero, so bytes({}) is the all-zero
// address. Pass at most 16 values: the index isn't checked.
std::array<std::uint8_t, 16> bytes(std::initializer_list<int> values) {
    std::array<std::uint8_t, 16> out{};
    std::size_t i = 0;
    for (int v : values) out[i++] = static_cast<std::uint8_t>(v);
    return out;
}

} // namespace

// ---- /proc/PID/stat ---------------------------------------------------------

TEST(ProcStat, NameWithParenthesesAndBlanksIsReadUpToTheLastParenthesis) {
    // The name itself holds ") (", so a split at the first ')' would give the name "we" and the
    // state '('. Only the last ')' ends the name.
    auto stat = parseStat(readFixture("proc/4242/stat"));
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->comm, "we) (ird na");
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 1);
    EXPECT_EQ(stat->flags, 4194304u);
    EXPECT_EQ(stat->utime, 2u);
    EXPECT_EQ(stat->stime, 3u);
    EXPECT_EQ(stat->startTicks, 97507u);
}

TEST(ProcStat, AThreadIsEndingOnceItsExitBegins) {
    // The state letter still reads running while the thread exits: its flags tell.
    struct Case {
        char state;
        std::uint32_t flags;
        bool ending;
    };
    // The first two cases differ only in bit 0x4, the kernel's mark for a task that is exiting:
    // 0x400040 is alive, 0x400044 is ending although its letter is R. The X case has no flags at
    // all, so the letter alone must be enough there.
    for (const Case& c : {Case{'S', 0x400040, false}, Case{'R', 0x400044, true}, Case{'Z', 0x40810c, true},
                          Case{'X', 0, true}, Case{'D', 0, false}}) {
        StatFields stat;
        stat.state = c.state;
        stat.flags = c.flags;
        EXPECT_EQ(threadEnding(stat), c.ending) << c.state << " " << c.flags;
    }
}

TEST(ProcStat, RecordedStatesMapToRunStates) {
    struct Case {
        const char* file;
        char letter;
        std::uint32_t status;
    };
    for (const Case& c : {Case{"stat/R.stat", 'R', processStatusRunning}, Case{"stat/S.stat", 'S', processStatusSleeping},
                          Case{"stat/T.stat", 'T', processStatusStopped}, Case{"stat/Z.stat", 'Z', processStatusZombie},
                          Case{"stat/I.stat", 'I', processStatusSleeping}}) {
        auto stat = parseStat(readFixture(c.file));
        ASSERT_TRUE(stat) << c.file;
        EXPECT_EQ(stat->state, c.letter) << c.file;
        EXPECT_EQ(processStatusOfStateLetter(stat->state), c.status) << c.file;
    }
    // An idle kernel worker counts as sleeping, and its name keeps the slash, colon and dash.
    auto kworker = parseStat(readFixture("stat/I.stat"));
    ASSERT_TRUE(kworker);
    EXPECT_EQ(kworker->comm, "kworker/0:0H-events_highpri");
}

TEST(ProcStat, EveryStateLetter) {
    const std::string recorded = readFixture("stat/S.stat");
    // The state letter stands two characters after the last ')', past one blank. Overwriting that
    // single character leaves every other field of the recorded line valid, so a failure below can
    // only come from the letter.
    const std::size_t at = recorded.rfind(')') + 2;
    struct Case {
        char letter;
        std::uint32_t status;
    };
    // The unknown letter '?' still parses and is kept as the state; only the mapping answers 0 for
    // it.
    for (const Case& c : {Case{'R', processStatusRunning}, Case{'S', processStatusSleeping},
                          Case{'D', processStatusSleeping}, Case{'I', processStatusSleeping},
                          Case{'W', processStatusSleeping}, Case{'K', processStatusSleeping},
                          Case{'P', processStatusSleeping}, Case{'T', processStatusStopped},
                          Case{'t', processStatusStopped}, Case{'Z', processStatusZombie},
                          Case{'X', processStatusZombie}, Case{'x', processStatusZombie}, Case{'?', 0u}}) {
        std::string line = recorded;
        line[at] = c.letter;
        auto stat = parseStat(line);
        ASSERT_TRUE(stat) << c.letter;
        EXPECT_EQ(stat->state, c.letter);
        EXPECT_EQ(processStatusOfStateLetter(stat->state), c.status) << c.letter;
    }
}

TEST(ProcStat, DamagedLinesAreRejected) {
    // In order: an empty text, a name never closed, a name never opened, too few fields, a state
    // of two letters, and a parent id that isn't a number.
    for (const char* text : {"", "12 (name", "12 name) S 1", "12 (a) S 1 2 3", "12 (a) SS 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
                             "12 (a) S x 1 1 1 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 99 0 0"}) {
        EXPECT_FALSE(parseStat(text)) << text;
    }
}

// ---- status, io, stat -----------------------------------------------------

TEST(ProcStatus, UserIdsAndMemoryLines) {
    auto status = parseStatus(readFixture("proc/4242/status"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->realUid, 1000u);
    EXPECT_EQ(status->effectiveUid, 1000u);
    EXPECT_EQ(status->rssAnonKB, std::optional<std::uint64_t>(200));
    EXPECT_EQ(status->vmSwapKB, std::optional<std::uint64_t>(64));
    EXPECT_EQ(status->threads, 1u);

    auto kernel = parseStatus(readFixture("proc/2/status"));
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->effectiveUid, 0u);
    // A kernel thread has no memory of its own and its status file lacks these lines. The fields
    // must then be empty, which is different from a measured 0.
    EXPECT_FALSE(kernel->rssAnonKB);
    EXPECT_FALSE(kernel->vmSwapKB);

    // Neither text has a complete Uid line: the first has none, the second gives three of the four
    // ids.
    EXPECT_FALSE(parseStatus("Name:\tx\nState:\tS (sleeping)\n"));
    EXPECT_FALSE(parseStatus("Uid:\t1\t2\t3\n"));
}

TEST(ProcStatus, IOAndBootTime) {
    EXPECT_EQ(parseIO(readFixture("proc/4242/io")), (IOFields{81920, 12288}));
    // The rchar and wchar counters must not stand in for read_bytes and write_bytes, and one
    // unreadable number rejects the whole text.
    EXPECT_FALSE(parseIO("rchar: 1\nwchar: 2\n"));
    EXPECT_FALSE(parseIO("read_bytes: x\nwrite_bytes: 1\n"));
    EXPECT_EQ(parseBootTime(readFixture("proc/stat")), std::optional<std::uint64_t>(recordedBootTime));
    // The key has to match as a whole word: "btimex" merely begins like btime.
    EXPECT_FALSE(parseBootTime("cpu 1 2 3\nbtimex 5\n"));
}

// ---- maps -----------------------------------------------------------------

TEST(ProcMaps, PseudoPathsAndInodeZeroAreAnonymous) {
    const auto regions = parseMaps(readFixture("proc/4242/maps"));
    ASSERT_EQ(regions.size(), 43u);
    EXPECT_EQ(regions[0].address, 0x55f94682b000u);
    EXPECT_EQ(regions[0].size, 0x2000u);
    EXPECT_EQ(regions[0].path, "/work/main/build-process/Tests/qv-test-child");
    // The maps file writes major:minor in hexadecimal, and makedev packs the pair into one number.
    EXPECT_EQ(regions[0].device, static_cast<std::uint64_t>(makedev(0xfe, 0x00)));
    EXPECT_EQ(regions[0].inode, 5316682u);

    std::vector<std::string> named;
    for (const auto& region : regions) {
        // A region without a path must also have no inode and no device, so no caller can take it
        // for a mapped file.
        if (region.path.empty()) {
            EXPECT_EQ(region.inode, 0u);
            EXPECT_EQ(region.device, 0u);
        } else if (std::find(named.begin(), named.end(), region.path) == named.end()) {
            named.push_back(region.path);
        }
    }
    // Distinct paths in the order they first appear. Blanks inside a path and the kernel's "
    // (deleted)" ending stay part of it.
    EXPECT_EQ(named, (std::vector<std::string>{
                         "/work/main/build-process/Tests/qv-test-child", "/usr/bin/python3.11",
                         "/usr/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                         "/usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30", "/usr/lib/x86_64-linux-gnu/libgcc_s.so.1",
                         "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "/tmp/old file (deleted)"}));
}

TEST(ProcMaps, DeviceNumbersAndDamagedLines) {
    // Row 1 has a hexadecimal device (0x103 is 259, 0x1a is 26) and a path with a blank. Row 2 has
    // an unreadable address and row 3 ends before it starts; both are dropped. Row 4 still comes
    // through as regions[1], with [heap] turned into an empty path.
    const auto regions = parseMaps("1000-2000 r--p 00000000 103:1a 77 /x y\n"
                                   "zz-2000 r--p 00000000 00:00 0\n"
                                   "3000-2000 r--p 00000000 00:00 0\n"
                                   "4000-5000 r--p 00000000 00:00 0 [heap]\n");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].path, "/x y");
    EXPECT_EQ(regions[0].device, static_cast<std::uint64_t>(makedev(0x103, 0x1a)));
    EXPECT_TRUE(regions[1].path.empty());
    EXPECT_TRUE(parseMaps("").empty());
}

// ---- TCP tables -----------------------------------------------------------

TEST(ProcNetTcp, AddressesPortsStatesAndInodes) {
    const auto v4 = parseTcpTable(readFixture("proc/net/tcp"), AF_INET);
    const auto v6 = parseTcpTable(readFixture("proc/net/tcp6"), AF_INET6);
    ASSERT_EQ(v4.size(), 4u);
    ASSERT_EQ(v6.size(), 6u);

    struct Case {
        // Refers into v4 or v6, so both tables must outlive the cases.
        const TcpEntry& entry;
        std::uint64_t inode;
        std::int32_t family;
        std::int32_t state;
        std::uint16_t port;
        std::uint8_t flag;
        std::array<std::uint8_t, 16> address;
    };
    // An IPv4 address sits in the last 4 of the 16 bytes after twelve zeros, with flag 1. An IPv4
    // address mapped into IPv6 has 255, 255 before those 4 bytes and flag 2. The TIME_WAIT row has
    // inode 0, as no process owns that socket any more.
    const Case cases[] = {
        {v4[0], 65619, AF_INET, tcpStateListen, 0xC6ED, 1, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1})},
        {v4[1], 65620, AF_INET, tcpStateListen, 0x96A3, 1, bytes({})},
        {v4[3], 0, AF_INET, tcpStateTimeWait, 0xC6ED, 1, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1})},
        {v6[0], 65621, AF_INET6, tcpStateListen, 0xC437, 2, bytes({})},
        {v6[1], 65622, AF_INET6, tcpStateListen, 0xD317, 2, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {v6[2], 65623, AF_INET6, tcpStateListen, 0xACB9, 2,
         bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 127, 0, 0, 1})},
        {v6[3], 65624, AF_INET6, tcpStateEstablished, 0x9498, 2,
         bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 127, 0, 0, 1})},
        {v6[5], 65630, AF_INET6, tcpStateListen, 8080, 2,
         bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inode);
        EXPECT_EQ(c.entry.inode, c.inode);
        EXPECT_EQ(c.entry.family, c.family);
        EXPECT_EQ(c.entry.tcpState, c.state);
        // localPort is kept in network byte order, so it is swapped back before comparing.
        EXPECT_EQ(ntohs(static_cast<std::uint16_t>(c.entry.local.localPort)), c.port);
        EXPECT_EQ(c.entry.local.versionFlag, c.flag);
        EXPECT_EQ(c.entry.local.localAddress, c.address);
    }
}

TEST(ProcNetTcp, LinuxStatesAndDamagedLines) {
    EXPECT_EQ(tcpStateOfLinuxState(10), tcpStateListen);
    EXPECT_EQ(tcpStateOfLinuxState(1), tcpStateEstablished);
    EXPECT_EQ(tcpStateOfLinuxState(7), tcpStateClosed);
    // A number outside the kernel's list falls back to closed.
    EXPECT_EQ(tcpStateOfLinuxState(99), tcpStateClosed);
    // Three variations on one row: a port that isn't hexadecimal, an address of 4 digits instead
    // of 8, and a well-formed IPv4 row read as IPv6, whose addresses take 32 digits.
    EXPECT_TRUE(parseTcpTable("   0: 0100007F:ZZZZ 00000000:0000 0A 0:0 0:0 0 0 0 5 1\n", AF_INET).empty());
    EXPECT_TRUE(parseTcpTable("   0: 0100:0050 00000000:0000 0A 0:0 0:0 0 0 0 5 1\n", AF_INET).empty());
    EXPECT_TRUE(parseTcpTable("   0: 0100007F:0050 00000000:0000 0A 0:0 0:0 0 0 0 5 1\n", AF_INET6).empty());
}

// ---- descriptor links and the argument block ------------------------------

TEST(ProcDescriptors, LinkKinds) {
    EXPECT_EQ(classifyDescriptorLink("/dev/null").kind, descriptorKindVnode);
    EXPECT_EQ(classifyDescriptorLink("/tmp/a (deleted)").kind, descriptorKindVnode);
    // The number in brackets is the socket's inode, the same number a TCP table row carries: 65619
    // is also the first IPv4 listener above.
    const DescriptorLink socket = classifyDescriptorLink("socket:[65619]");
    EXPECT_EQ(socket.kind, descriptorKindSocket);
    EXPECT_EQ(socket.socketInode, 65619u);
    EXPECT_EQ(classifyDescriptorLink("pipe:[1]").kind, descriptorKindPipe);
    EXPECT_EQ(classifyDescriptorLink("anon_inode:[eventfd]").kind, descriptorKindOther);
    EXPECT_EQ(classifyDescriptorLink("").kind, descriptorKindOther);
}

TEST(ArgumentBlock, ClassicLayout) {
    // Filled with 0xAA so that the zeros checked below must have been written by the call.
    std::vector<std::uint8_t> buffer(64, 0xAA);
    // The length is given because the literal would otherwise end at its first zero byte.
    const std::string cmdline("a\0\0b", 4); // "a", "", then an unended "b"
    const std::size_t n = synthesizeArgumentBlock(cmdline, "/bin/x", buffer);
    // count, "/bin/x\0" padded to 16, "a\0\0b\0"
    ASSERT_EQ(n, 21u);
    std::int32_t argc = 0;
    std::memcpy(&argc, buffer.data(), 4);
    EXPECT_EQ(argc, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 4, 12), std::string("/bin/x\0\0\0\0\0\0", 12));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 16, 5), std::string("a\0\0b\0", 5));

    std::vector<std::uint8_t> small(10, 0);
    EXPECT_EQ(synthesizeArgumentBlock(cmdline, "/bin/x", small), 10u); // cut at the buffer's end
}
