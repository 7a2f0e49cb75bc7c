// The /proc reader over a recorded /proc tree (Fixtures/proc: a user process
// 4242 with a name holding ") (" and blanks, the kernel thread 2, /proc/stat
// and the TCP tables) and over this machine's own /proc.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/PathProbe.h"
#include "Platform/Linux/ProcFS.h"
#include "Support/Fixture.h"
#include "Support/TempDir.h"

using namespace Platform;
using namespace Platform::Linux;

namespace {

const std::string fixtures = QV_FIXTURES_DIR;
constexpr std::uint64_t recordedBootTime = 1797268648;

std::string readFixture(const std::string& relative) { return TestSupport::fixture(relative); }

ProcFS fixtureProc(std::optional<uid_t> reader = 0) {
    return ProcFS(ProcFS::Options{fixtures + "/proc", 100, reader});
}

std::string nameOf(const std::string& name) { return name.substr(0, name.find('\0')); }

} // namespace

TEST(ProcDescriptors, AReplacedFileLosesTheKernelsDeletedMark) {
    char folder[] = "/tmp/qv-deleted-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string real = std::string(folder) + "/named (deleted)";
    std::ofstream(real) << "x";
    const std::string missing = std::string(folder) + "/server";
    const std::vector<std::pair<std::string, std::string>> cases{
        {missing + " (deleted)", missing},          // the usual case: the old file is gone
        {missing, missing},                         // nothing to remove
        {real, real},                               // a file really named so keeps its name
        {" (deleted)", " (deleted)"},               // not a path
        {"anon_inode:[x] (deleted)", "anon_inode:[x] (deleted)"},
    };
    for (const auto& [link, expected] : cases) EXPECT_EQ(withoutDeletedMark(link), expected) << link;
    std::remove(real.c_str());
    ::rmdir(folder);
}

// ---- A whole recorded /proc tree -----------------------------------------

TEST(ProcTree, ListsTheRecordedProcesses) {
    auto pids = fixtureProc().listAllPids();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{2, 4242}));
    EXPECT_TRUE(ProcFS(ProcFS::Options{fixtures + "/missing", 100, 0}).listAllPids().empty());
}

TEST(ProcTree, BSDRecordOfAUserProcessAndAKernelThread) {
    const ProcFS proc = fixtureProc();
    EXPECT_EQ(proc.bootTime(), std::optional<std::uint64_t>(recordedBootTime));

    auto record = proc.bsdRecord(4242);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ppid, 1);
    EXPECT_EQ(record->uid, 1000u);
    EXPECT_EQ(nameOf(record->name), "we) (ird na");
    EXPECT_EQ(record->status, processStatusSleeping);
    // boot x 10^6 + 97507 ticks x 10^4 us
    const std::uint64_t micros = recordedBootTime * 1'000'000 + 97507ull * 10'000;
    EXPECT_EQ(record->startSeconds, micros / 1'000'000);
    EXPECT_EQ(record->startMicroseconds, micros % 1'000'000);

    auto kernel = proc.bsdRecord(2);
    ASSERT_TRUE(kernel);
    EXPECT_EQ(nameOf(kernel->name), "kthreadd");
    EXPECT_EQ(kernel->ppid, 0);

    EXPECT_FALSE(proc.bsdRecord(77));
    EXPECT_FALSE(proc.bsdRecord(0));
    EXPECT_FALSE(proc.bsdRecord(-1));
}

TEST(ProcTree, UsageRecord) {
    const ProcFS proc = fixtureProc();
    auto usage = proc.usageRecord(4242);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->physicalFootprint, (200u + 64u) * 1024u);
    EXPECT_EQ(usage->userTime, 2u);
    EXPECT_EQ(usage->systemTime, 3u);
    EXPECT_EQ(usage->diskBytesRead, 81920u);
    EXPECT_EQ(usage->diskBytesWritten, 12288u);

    auto kernel = proc.usageRecord(2); // no user memory
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->physicalFootprint, 0u);
    EXPECT_FALSE(proc.usageRecord(77));
}

TEST(ProcTree, ProcessRecordsAnswerAsTheReadersOnTheirOwn) {
    const ProcFS proc = fixtureProc();
    for (const std::int32_t pid : {4242, 2, 77, 0}) {
        const ProcessRecords records = proc.processRecords(pid);
        EXPECT_EQ(records.bsd, proc.bsdRecord(pid)) << pid;
        EXPECT_EQ(records.usage, proc.usageRecord(pid)) << pid;
        EXPECT_EQ(records.executablePath, proc.executablePath(pid)) << pid; // the kernel thread has none
    }
    ASSERT_TRUE(proc.processRecords(4242).executablePath);

    // A process whose io cannot be read (another user's, for a reader that
    // is not root) keeps its record; its executable is not read then.
    const TestSupport::TempDir tree("qv-proc-");
    tree.write("stat", readFixture("proc/stat"));
    tree.write("4242/stat", readFixture("proc/4242/stat"));
    tree.write("4242/status", readFixture("proc/4242/status"));
    ASSERT_EQ(::symlink("/usr/bin/env", tree.file("4242/exe").c_str()), 0);
    const ProcFS partial(ProcFS::Options{tree.path(), 100, 0});
    const ProcessRecords records = partial.processRecords(4242);
    EXPECT_EQ(records.bsd, proc.bsdRecord(4242));
    EXPECT_FALSE(records.usage);
    EXPECT_FALSE(records.executablePath);
}

TEST(ProcTree, PeakFootprintIsTheHighWaterMark) {
    const ProcFS proc = fixtureProc();
    EXPECT_EQ(proc.peakFootprint(4242), std::optional<std::uint64_t>(2592u * 1024u));
    EXPECT_FALSE(proc.peakFootprint(2)); // a kernel thread has no such line
    EXPECT_FALSE(proc.peakFootprint(77));
    // This process has touched memory, so its own peak is above zero.
    const auto own = Platform::ProcessInfo::peakFootprint(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_GT(*own, 0u);
}

TEST(ProcTree, PathsDescriptorsAndRegions) {
    const ProcFS proc = fixtureProc();
    EXPECT_EQ(proc.executablePath(4242), std::optional<std::string>("/usr/local/bin/we) (ird na"));
    EXPECT_EQ(proc.currentDirectory(4242), std::optional<std::string>("/srv/work dir"));
    EXPECT_FALSE(proc.executablePath(2));
    EXPECT_FALSE(proc.currentDirectory(2));

    // Each descriptor read, a socket's with its inode, read from the one link.
    const auto read = proc.descriptorTable(4242, {.read = true});
    ASSERT_TRUE(read);
    auto descriptors = read->records;
    std::sort(descriptors.begin(), descriptors.end(), [](auto& a, auto& b) { return a.fd < b.fd; });
    std::vector<DescriptorRecord> expected{{0, descriptorKindVnode},         {3, descriptorKindSocket, 65619},
                                           {4, descriptorKindSocket, 65620}, {5, descriptorKindSocket, 65621},
                                           {6, descriptorKindSocket, 65622}, {7, descriptorKindSocket, 65623},
                                           {8, descriptorKindSocket, 65624}, {9, descriptorKindSocket, 65625},
                                           {10, descriptorKindPipe},         {11, descriptorKindOther},
                                           {12, descriptorKindVnode},        {13, descriptorKindSocket, 99999}};
    EXPECT_EQ(descriptors, expected);
    EXPECT_EQ(read->folder.count, expected.size());
    // Listed alone: as many numbers as it lists, no link read.
    const auto listed = proc.descriptorTable(4242, {.list = true});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->folder.count, expected.size());
    EXPECT_EQ(listed->listed.size(), expected.size());
    EXPECT_TRUE(listed->records.empty());
    // Some descriptors' sockets read in the same look, with or without the
    // listing (0 for none or not a socket).
    const std::int32_t asked[] = {13, 6, 10, 99};
    for (const bool listing : {true, false}) {
        const auto table = proc.descriptorTable(4242, {.list = listing, .check = asked});
        ASSERT_TRUE(table) << listing;
        if (listing) {
            EXPECT_EQ(table->folder.count, expected.size());
        }
        EXPECT_EQ(table->sockets, (std::vector<std::uint64_t>{99999, 65622, 0, 0})) << listing;
    }
    // No folder recorded: no look of any kind.
    for (const DescriptorLook& look : {DescriptorLook{}, DescriptorLook{.list = true}, DescriptorLook{.read = true},
                                       DescriptorLook{.check = asked}}) {
        EXPECT_FALSE(proc.descriptorTable(2, look));
    }
    // The start stamp tells a process from a later one given its pid.
    EXPECT_EQ(proc.startStamp(4242), std::optional<std::uint64_t>(97507));
    EXPECT_EQ(proc.startStamp(2), std::optional<std::uint64_t>(22));
    EXPECT_FALSE(proc.startStamp(77));

    struct stat devNull {};
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    auto vnode = proc.vnodeInfo(4242, 12);
    ASSERT_TRUE(vnode);
    EXPECT_EQ(vnode->path, "/dev/null");
    EXPECT_EQ(vnode->device, static_cast<std::uint64_t>(devNull.st_dev));
    EXPECT_EQ(vnode->inode, static_cast<std::uint64_t>(devNull.st_ino));
    EXPECT_FALSE(proc.vnodeInfo(4242, 3));  // a socket
    EXPECT_FALSE(proc.vnodeInfo(4242, 10)); // a pipe
    EXPECT_FALSE(proc.vnodeInfo(4242, 99));

    auto regions = proc.regions(4242);
    ASSERT_TRUE(regions);
    EXPECT_EQ(regions->size(), 43u);
    EXPECT_FALSE(proc.regions(2)); // a kernel thread maps nothing
}

TEST(ProcTree, ListeningEntriesOfBothTables) {
    const ProcFS proc = fixtureProc();
    const auto entries = proc.listeningEntries();
    const auto listener = std::find_if(entries.begin(), entries.end(),
                                       [](const TcpEntry& entry) { return entry.inode == 65623u; });
    ASSERT_NE(listener, entries.end());
    EXPECT_EQ(listener->family, AF_INET6);
    EXPECT_EQ(ntohs(static_cast<std::uint16_t>(listener->local.localPort)), 0xACB9);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.tcpState, tcpStateListen) << entry.inode;
        EXPECT_NE(entry.inode, 0u);
    }
}

TEST(ProcTree, ArgumentsOfTheOwnerOrForTheSuperuserOnly) {
    std::vector<std::uint8_t> buffer(4096, 0);
    const std::string cmdline = readFixture("proc/4242/cmdline");
    const std::string exe = "/usr/local/bin/we) (ird na";

    for (uid_t reader : {0u, 1000u}) {
        auto n = fixtureProc(reader).processArguments(4242, buffer);
        ASSERT_TRUE(n) << reader;
        std::vector<std::uint8_t> expected(4096, 0);
        ASSERT_EQ(*n, synthesizeArgumentBlock(cmdline, exe, expected));
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n), expected.begin()));
    }
    // Another user's arguments are not read.
    EXPECT_FALSE(fixtureProc(1001u).processArguments(4242, buffer));
    EXPECT_FALSE(fixtureProc(65534u).processArguments(4242, buffer));
    // A kernel thread has an empty command line: nothing to read.
    EXPECT_FALSE(fixtureProc(0u).processArguments(2, buffer));
    EXPECT_FALSE(fixtureProc(0u).processArguments(77, buffer));
}

// ---- The live interface ---------------------------------------------------

TEST(ProcessInfoLive, ClockAndLimits) {
    const Timebase timebase = ProcessInfo::timebase();
    ASSERT_NE(timebase.denom, 0u);
    const long hz = ::sysconf(_SC_CLK_TCK);
    EXPECT_EQ(static_cast<std::uint64_t>(timebase.numer) * static_cast<std::uint64_t>(hz),
              1'000'000'000ull * timebase.denom);
    const std::uint64_t a = ProcessInfo::monotonicNanoseconds();
    const std::uint64_t b = ProcessInfo::monotonicNanoseconds();
    EXPECT_LE(a, b);
    ASSERT_TRUE(ProcessInfo::argumentMax());
    EXPECT_GT(*ProcessInfo::argumentMax(), 4096);
    EXPECT_FALSE(ProcessInfo::listAllPids().empty());
}

TEST(ProcTree, ARecordLongerThanOneReadIsReadWhole) {
    // A status of many kilobytes (a long group list) with the user ids last.
    const TestSupport::TempDir tree("qv-proc-");
    tree.write("stat", readFixture("proc/stat"));
    tree.write("4242/stat", readFixture("proc/4242/stat"));
    tree.write("4242/io", readFixture("proc/4242/io"));
    std::string status = "Groups:\t";
    for (int group = 0; group < 3000; ++group) status += std::to_string(100000 + group) + " ";
    status += "\nRssAnon:\t       8 kB\nUid:\t1001\t1002\t1003\t1004\n";
    ASSERT_GT(status.size(), 16u * 1024u);
    tree.write("4242/status", status);
    const ProcFS proc(ProcFS::Options{tree.path(), 100, 0});
    const auto record = proc.bsdRecord(4242);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uid, 1002u);
    const auto usage = proc.usageRecord(4242);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->physicalFootprint, 8u * 1024u);
}

TEST(ProcTree, ANameCutAtFifteenBytesIsTheWholeNameItWasCutFrom) {
    using namespace std::string_literals;
    const std::string cut = "long-named-prog"; // what the kernel keeps of every longer name
    const std::string whole = "long-named-program-binary-with-a-very-long-name";
    const struct {
        const char* what;
        std::string comm;
        std::string exe;     // the link's target; empty: no link (a kernel thread, another user's process)
        std::string cmdline; // empty: none
        uid_t reader;        // the owner is user 1000
        std::string name;
    } cases[] = {
        {"the executable's file name", cut, "/opt/bin/" + whole, "/opt/bin/" + whole + "\0--serve\0"s, 0, whole},
        {"the executable's, not argv[0]'s", cut, "/opt/bin/long-named-program", "/x/long-named-program-too\0"s, 0,
         "long-named-program"},
        {"a replaced executable", cut, "/opt/bin/" + whole + " (deleted)", "", 1000, whole},
        {"argv[0] of a program started through a link", cut, "/usr/bin/busybox",
         "/usr/local/bin/" + whole + "\0--flag\0"s, 0, whole},
        {"the owner's own argv[0], without a folder", cut, "/usr/bin/busybox", whole + "\0"s, 1000, whole},
        {"another user's argv[0] is not read", cut, "/usr/bin/busybox", "/usr/local/bin/" + whole + "\0"s, 1001, cut},
        {"another user's executable is not readable", cut, "", "/usr/local/bin/" + whole + "\0"s, 1001, cut},
        {"neither begins with the name", cut, "/usr/bin/other", "/usr/bin/another\0"s, 0, cut},
        {"an executable of the same name", cut, "/usr/bin/" + cut, cut + "\0"s, 0, cut},
        {"an argv[0] ending in a slash", cut, "", "/x/" + whole + "/\0"s, 0, cut},
        {"a kernel thread", "kworker/0:1-eve", "", "", 0, "kworker/0:1-eve"},
        {"a shorter name was not cut", "long-named-pro", "/opt/bin/" + whole, whole + "\0"s, 0, "long-named-pro"},
    };
    for (const auto& c : cases) {
        const TestSupport::TempDir tree("qv-proc-");
        tree.write("stat", readFixture("proc/stat"));
        std::string stat = readFixture("proc/4242/stat");
        stat.replace(stat.find('(') + 1, stat.rfind(')') - stat.find('(') - 1, c.comm);
        tree.write("4242/stat", stat);
        tree.write("4242/status", readFixture("proc/4242/status"));
        tree.write("4242/io", readFixture("proc/4242/io"));
        if (!c.exe.empty()) {
            ASSERT_EQ(::symlink(c.exe.c_str(), tree.file("4242/exe").c_str()), 0) << c.what;
        }
        if (!c.cmdline.empty()) tree.write("4242/cmdline", c.cmdline);
        const ProcFS proc(ProcFS::Options{tree.path(), 100, c.reader});
        const auto record = proc.bsdRecord(4242);
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->name, c.name) << c.what;
        EXPECT_EQ(std::string(record->comm.data()), c.comm) << c.what;
        EXPECT_EQ(proc.processRecords(4242).bsd, record) << c.what;
    }
}

namespace {

// The descriptors this process holds, by number, up to 1,024 (a look opens
// the lowest free numbers).
std::vector<int> openDescriptors() {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    }
    return fds;
}

} // namespace

TEST(ProcessInfoLive, ReadingEveryProcessLeavesTheDescriptorsAsTheyWere) {
    // Descriptors of this process on both sides of the ones a look opens, and
    // a gap below: a look must close all of its own and none of these.
    // The tree's folder is opened at the first look and kept, and so is the
    // mount table, at its first use (a program whose path is marked deleted).
    ASSERT_TRUE(ProcessInfo::processRecords(static_cast<std::int32_t>(::getpid())).bsd);
    (void)Platform::PathProbe::live().mayNotAnswer("/");
    int low[2];
    int high[2];
    ASSERT_EQ(::pipe(low), 0);
    const int gap = ::dup(low[0]);
    ::close(gap);
    const std::vector<int> before = openDescriptors();
    ASSERT_EQ(::pipe(high), 0);
    const std::vector<int> withHigh = openDescriptors();
    std::size_t read = 0;
    for (const std::int32_t pid : ProcessInfo::listAllPids()) {
        const ProcessRecords records = ProcessInfo::processRecords(pid);
        if (records.bsd) ++read;
        (void)ProcessInfo::bsdRecord(pid);
        (void)ProcessInfo::usageRecord(pid);
        (void)ProcessInfo::peakFootprint(pid);
        ASSERT_EQ(openDescriptors(), withHigh) << pid;
    }
    EXPECT_GT(read, 0u);
    ::close(high[0]);
    ::close(high[1]);
    EXPECT_EQ(openDescriptors(), before);
    ::close(low[0]);
    ::close(low[1]);
}

TEST(ProcessInfoLive, TheFolderTellsTheDescriptorCountUnlessToldNotToAndAListingCountsThem) {
    ProcFS::Options options;
    const ProcFS proc(options);
    options.descriptorCountFromSize = false;
    const ProcFS withoutSize(options);
    const auto self = static_cast<std::int32_t>(::getpid());
    // Each keeps the tree's folder open from its first look on.
    const auto folderOf = [self](const ProcFS& reader, const DescriptorLook& look) {
        const auto table = reader.descriptorTable(self, look);
        return table ? std::optional(table->folder) : std::nullopt;
    };
    ASSERT_TRUE(folderOf(proc, {}));
    ASSERT_TRUE(folderOf(withoutSize, {}));
    const std::uint64_t open = openDescriptors().size();

    const auto folder = folderOf(proc, {});
    ASSERT_TRUE(folder);
    // The folder's size from Linux 6.2 on; earlier kernels tell none.
    EXPECT_TRUE(folder->count == open || folder->count == 0) << folder->count;
    const auto withheld = folderOf(withoutSize, {});
    ASSERT_TRUE(withheld);
    EXPECT_EQ(*withheld, (DescriptorFolder{folder->owner, 0, folder->identity}));

    // Counted by a listing in the same look, whatever the size tells: a
    // listing holds a descriptor of its own while it lists.
    for (const ProcFS* reader : {&proc, &withoutSize}) {
        EXPECT_EQ(folderOf(*reader, {.list = true}), (DescriptorFolder{folder->owner, open + 1, folder->identity}));
    }
    EXPECT_FALSE(proc.descriptorTable(0, {.list = true}));
    EXPECT_EQ(openDescriptors().size(), open);
}
