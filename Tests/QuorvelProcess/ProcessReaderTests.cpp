/*
 * Checks the process readers both against real processes and against records built by hand. The
 * live tests start a helper child, wait for its ready line where its state must be settled, and
 * compare what the readers return with what the child was told to do. The hand-built cases feed
 * the parsing and conversion functions input that a live process would seldom give, such as
 * negative counts, wrapping addresses and overflowing sums. Throughout, an empty optional means
 * that nothing could be read, which is kept apart from an empty list.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include "QuorvelProcess/ProcessReader.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/ThreadListener.h"

using namespace QuorvelProcess;
using TestSupport::ChildProcess;
using ::testing::Contains;

namespace {

// An argument block: count, executable path, padding, then the given bytes.
std::string block(std::int32_t argc, std::string_view rest, std::string_view path = "/bin/tool") {
    // The count goes in as four bytes in the machine's own order. Of the four NULs after the path
    // the first ends it and three are padding, so with "/bin/tool" the arguments begin at byte 4 +
    // 9 + 4 = 17.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &argc, 4);
    bytes.append(path);
    bytes.append(std::string(4, '\0'));
    bytes.append(rest);
    return bytes;
}

using Strings = std::vector<std::string>;

// realpath allocates its result, which is freed here. If the path cannot be resolved it comes back
// unchanged, and freeing the null pointer does nothing.
std::string realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved != nullptr ? resolved : path;
    std::free(resolved);
    return result;
}

// Wall-clock time in the unit of BSDInfo::startTime: 1,700,000,000 seconds and 250,000
// microseconds give 1,700,000,000,250,000.
std::uint64_t nowMicroseconds() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_usec);
}

// FAIL leaves only this function. The calling test is marked as failed but carries on with its
// next line.
void waitForReady(ChildProcess& child) {
    while (auto line = child.readLine()) {
        if (*line == "ready") return;
    }
    FAIL() << "the child did not report ready";
}

} // namespace

// Only a block too short to hold the count gives no result. With a count present the answer is a
// list, empty if the path or the arguments are missing, and the count is an upper limit on its
// length.
TEST(ParseProcArgs, Layouts) {
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<Strings> expected;
    };
    std::string fourBytes(4, '\0');
    fourBytes[0] = 2;
    // Literals with NULs inside carry their length, since a string made from the bare literal
    // would stop at the first NUL.
    const Case cases[] = {
        {"3 bytes", std::string(3, '\0'), std::nullopt},
        {"only a count of 2", fourBytes, Strings{}},
        {"count 0", block(0, std::string("a\0", 2)), Strings{}},
        {"negative count", block(-3, std::string("a\0", 2)), Strings{}},
        {"path without NUL", std::string("\x02\0\0\0/bin/tool", 13), Strings{}},
        {"nothing after the padding", block(2, ""), Strings{}},
        {"two arguments", block(2, std::string("one\0two\0", 8)), Strings{"one", "two"}},
        {"environment never read", block(1, std::string("one\0HOME=/root\0", 15)), Strings{"one"}},
        {"fewer strings than the count", block(3, std::string("a\0b\0", 4)), Strings{"a", "b"}},
        {"adjacent NULs give an empty element", block(3, std::string("a\0\0b\0", 5)), Strings{"a", "", "b"}},
        {"last string without NUL", block(2, std::string("a\0bc", 4)), Strings{"a", "bc"}},
        {"invalid UTF-8 is replaced", block(1, std::string("x\xff\0", 3)), Strings{"x\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessReader::parseProcArgs(c.bytes), c.expected) << c.label;
    }
}

// Each option given to the child has a matching check below, so a change to the options must be
// carried into the expected arguments and files.
TEST(ProcessReaderLive, ReadsAKnownChildFieldByField) {
    TestSupport::TempDir dir;
    const std::string work = dir.makeDirectory("work dir");
    const std::string opened = dir.write("opened.txt", "open me");
    const std::string mapped = dir.write("mapped.bin", std::string(8192, 'm'));
    // 102,400 bytes in one argument, many times a 4,096-byte page, so a reader that stops after
    // one page loses the end of it and "last".
    const std::string big(100 * 1024, 'x');
    // Neither byte is valid UTF-8 and each is replaced by itself, so two bytes become two
    // replacement characters of three bytes each.
    const std::string invalid = "bad\xff\xfe";

    ChildProcess child(ChildProcess::helper({"--chdir", work, "--open", opened, "--open", opened, "--map", mapped},
                                            {"", invalid, big, "last"}));
    waitForReady(child);
    const pid_t pid = child.pid();

    auto info = ProcessReader::bsdInfo(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ppid, ::getpid());
    EXPECT_EQ(info->uid, ::geteuid());
    EXPECT_EQ(info->name, "qv-test-child");
    EXPECT_FALSE(info->isZombie());
    // The start time may be ten minutes off either way. The second check adds the margin to the
    // start time instead of taking it from now, so the unsigned values cannot go below zero.
    const std::uint64_t now = nowMicroseconds();
    EXPECT_LT(info->startTime, now + 600'000'000u);
    EXPECT_GT(info->startTime + 600'000'000u, now);

    // The same process reads as the same identity.
    auto first = ProcessIdentity::current(pid);
    // Nothing about the child changes between the two reads, so a start time worked out afresh
    // must not drift between them.
    auto second = ProcessIdentity::current(pid);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->startTime, info->startTime);

    EXPECT_EQ(ProcessReader::executablePath(pid), realPath(ChildProcess::helperPath()));
    EXPECT_EQ(ProcessReader::currentDirectory(pid), work);

    // The empty argument must keep its place between "--" and the replaced bytes; dropping it
    // would shift the arguments after it.
    const Strings expectedArguments{ChildProcess::helperPath(), "--chdir", work, "--open", opened, "--open", opened,
                                    "--map", mapped, "--", "", "bad\xEF\xBF\xBD\xEF\xBF\xBD", big, "last"};
    EXPECT_EQ(ProcessReader::arguments(pid), expectedArguments);

    auto usage = ProcessReader::usage(pid);
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->footprint, 0u);

    // The file open on two descriptors is listed twice; the mapped file once.
    const ProcessReader::VnodeRef openRef(opened, *FileIdentity::of(opened));
    auto openFiles = ProcessReader::openFiles(pid);
    ASSERT_TRUE(openFiles);
    // Descriptors are not merged by file here, unlike the regions in walkMappedRegions.
    EXPECT_EQ(std::count(openFiles->begin(), openFiles->end(), openRef), 2);

    const ProcessReader::VnodeRef mapRef(mapped, *FileIdentity::of(mapped));
    auto mappedFiles = ProcessReader::mappedFiles(pid);
    ASSERT_TRUE(mappedFiles);
    EXPECT_EQ(std::count(mappedFiles->begin(), mappedFiles->end(), mapRef), 1);
    const std::string exe = realPath(ChildProcess::helperPath());
    // A program is usually mapped in several regions, such as code and data, yet it must appear
    // once.
    EXPECT_EQ(std::count_if(mappedFiles->begin(), mappedFiles->end(),
                            [&](const ProcessReader::VnodeRef& ref) { return ref.path == exe; }),
              1);
    // Regions without a file, and kernel names in brackets such as "[heap]" and "[stack]", must
    // not pass for files.
    EXPECT_EQ(std::count_if(mappedFiles->begin(), mappedFiles->end(),
                            [](const ProcessReader::VnodeRef& ref) { return ref.path.empty() || ref.path[0] == '['; }),
              0);

    auto descriptors = ProcessReader::fileDescriptors(pid);
    ASSERT_TRUE(descriptors);
    // The two descriptors on opened.txt set the minimum. The child may hold others, so the count
    // is not exact.
    EXPECT_GE(std::count_if(descriptors->begin(), descriptors->end(),
                            [](const auto& d) { return d.type == ProcessReader::fdTypeVnode; }),
              2);
}

TEST(ProcessReaderLive, AProgramWithALongNameKeepsItsWholeName) {
    // The kernel keeps 15 bytes of a name; the rest comes back from the
    // executable's file name, or from argv[0] for a program started through
    // a link of another name.
    TestSupport::TempDir dir;
    ASSERT_EQ(::symlink(ChildProcess::helperPath().c_str(), dir.file("through-a-link-to-the-helper-program-40b").c_str()), 0);
    // The names sit around the kernel's limit: 15 bytes just fit, 16 lose one byte, 40 lose most.
    // The link has a name unlike its target's, so the executable's file name cannot supply the
    // missing part.
    const struct {
        std::string program;
        std::string name;
    } cases[] = {
        {ChildProcess::copyOfHelper(dir.file("long-named-program-binary-with-a-40-byte")),
         "long-named-program-binary-with-a-40-byte"},
        {dir.file("through-a-link-to-the-helper-program-40b"), "through-a-link-to-the-helper-program-40b"},
        {ChildProcess::copyOfHelper(dir.file("sixteen-bytes-xy")), "sixteen-bytes-xy"},
        {ChildProcess::copyOfHelper(dir.file("fifteen-bytes-x")), "fifteen-bytes-x"},
    };
    for (const auto& c : cases) {
        TestSupport::ChildOptions options = ChildProcess::helper({});
        // Starts the child through the case's own path, which also becomes its argv[0].
        options.argv.front() = c.program;
        ChildProcess child(options);
        waitForReady(child);
        const auto info = ProcessReader::bsdInfo(child.pid());
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->name, c.name);
        // The snapshot must restore the whole name just as bsdInfo does.
        const ProcessReader::Snapshot snapshot = ProcessReader::snapshot(child.pid());
        ASSERT_TRUE(snapshot.info) << c.name;
        EXPECT_EQ(snapshot.info->name, c.name);
        EXPECT_EQ(ProcessIdentity::current(child.pid()), ProcessIdentity(child.pid(), info->startTime)) << c.name;
    }
}

// The caller lends a buffer that can be used for many reads. It is grown to argumentsBufferSize()
// if smaller and left at its size if larger.
TEST(ProcessReaderLive, ArgumentBufferIsGrownKeptAndHandedBack) {
    ChildProcess child(ChildProcess::helper({}, {"alpha"}));
    waitForReady(child);
    const std::size_t size = ProcessReader::argumentsBufferSize();
    EXPECT_GE(size, 4096u);

    std::vector<std::uint8_t> buffer;
    EXPECT_EQ(ProcessReader::arguments(child.pid(), buffer), (Strings{ChildProcess::helperPath(), "--", "alpha"}));
    EXPECT_EQ(buffer.size(), size);

    // The 0xEE filler would turn up in the arguments if the reader took the buffer's size for the
    // number of bytes read.
    std::vector<std::uint8_t> larger(size + 100, 0xEE);
    EXPECT_EQ(ProcessReader::arguments(child.pid(), larger), (Strings{ChildProcess::helperPath(), "--", "alpha"}));
    EXPECT_EQ(larger.size(), size + 100);

    // The child ends when its input closes, and wait() reaps it, so the next read finds no
    // process.
    child.closeInput();
    ASSERT_TRUE(child.wait());
    std::vector<std::uint8_t> empty;
    EXPECT_FALSE(ProcessReader::arguments(child.pid(), empty));
    EXPECT_EQ(empty.size(), size); // grown, and handed back although the read failed
}

// Follows one pid through two stages: exited but not reaped, when its basic record is still there,
// and reaped, when no reader finds anything.
TEST(ProcessReaderLive, ZombieThenGone) {
    ChildProcess child(ChildProcess::helper({"--exit", "0"}));
    // This waits for the exit without reaping; calling wait() here would remove the zombie before
    // it could be read.
    ASSERT_TRUE(child.waitUntilExited());
    const pid_t pid = child.pid();

    auto zombie = ProcessReader::bsdInfo(pid);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie->isZombie());
    EXPECT_EQ(zombie->status, ProcessReader::statusZombie);
    EXPECT_FALSE(ProcessReader::arguments(pid)); // nothing left to read

    // Reaping removes the process entry, and from here each reader must come back empty.
    ASSERT_TRUE(child.wait());
    EXPECT_FALSE(ProcessReader::bsdInfo(pid));
    EXPECT_FALSE(ProcessIdentity::current(pid));
    EXPECT_FALSE(ProcessReader::usage(pid));
    EXPECT_FALSE(ProcessReader::executablePath(pid));
    EXPECT_FALSE(ProcessReader::currentDirectory(pid));
    EXPECT_FALSE(ProcessReader::arguments(pid));
    EXPECT_FALSE(ProcessReader::fileDescriptors(pid));
    EXPECT_FALSE(ProcessReader::openFiles(pid));
    EXPECT_FALSE(ProcessReader::mappedFiles(pid));
}

TEST(ProcessReaderLive, AProcessWhoseMainThreadEndedIsReadThroughALiveThread) {
    // Its main thread is a zombie until the last thread ends and shows
    // neither the process's state nor its memory; the thread that keeps the
    // listener shows both.
    auto listener = TestSupport::startThreadListener(QV_THREAD_LISTENER, "main-ends");
    ASSERT_NE(listener.port, 0);
    const pid_t pid = listener.child.pid();
    const auto info = ProcessReader::bsdInfo(pid);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isZombie());
    // This name has 18 bytes, more than the kernel's 15, so the whole name has to be found
    // although the main thread has ended.
    EXPECT_EQ(info->name, "qv-thread-listener");
    const auto usage = ProcessReader::usage(pid);
    ASSERT_TRUE(usage);
    EXPECT_GT(usage->footprint, 0u);
    listener.child.closeInput();
    EXPECT_TRUE(listener.child.wait());
}

TEST(ProcessReaderLive, OnlyRunningStatesAreNotZombies) {
    // 5 is left out as the zombie status. Having 6 in the list catches a test written as "5 or
    // more".
    for (std::uint32_t status : {0u, 1u, 2u, 3u, 4u, 6u}) {
        EXPECT_FALSE(ProcessReader::BSDInfo(1, 0, 0, "x", status).isZombie()) << status;
    }
    EXPECT_TRUE(ProcessReader::BSDInfo(1, 0, 0, "x", 5).isZombie());
}

TEST(ProcessReaderLive, KernelThreadHasNoArgumentsPathOrMap) {
    // A kernel thread: a child of kthreadd (pid 2), or kthreadd itself.
    std::optional<std::int32_t> kernelThread;
    for (std::int32_t pid : ProcessReader::allPIDs()) {
        auto info = ProcessReader::bsdInfo(pid);
        // The name finds kthreadd itself, and the parent pid finds the threads it started. Either
        // one will do.
        if (info && (info->name == "kthreadd" || info->ppid == 2)) {
            kernelThread = pid;
            break;
        }
    }
    // Inside a container the process table may hold no kernel threads, so the test is skipped
    // there and not failed.
    if (!kernelThread) GTEST_SKIP() << "no kernel threads visible in this process table";
    EXPECT_FALSE(ProcessReader::arguments(*kernelThread));
    EXPECT_FALSE(ProcessReader::executablePath(*kernelThread));
    EXPECT_FALSE(ProcessReader::mappedFiles(*kernelThread));
    auto usage = ProcessReader::usage(*kernelThread);
    // Usage may be missing or present for a kernel thread. If present, the footprint must be zero,
    // as the thread has no user memory of its own.
    if (usage) {
        EXPECT_EQ(usage->footprint, 0u);
    }
}

TEST(ProcessReaderLive, AllPidsHoldsThisProcessAndItsChild) {
    ChildProcess child(ChildProcess::helper({}));
    waitForReady(child);
    const auto pids = ProcessReader::allPIDs();
    EXPECT_THAT(pids, Contains(::getpid()));
    EXPECT_THAT(pids, Contains(child.pid()));
    EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), [](std::int32_t pid) { return pid > 0; }));
    // Zero and negative numbers name no single process and must give an empty result.
    EXPECT_FALSE(ProcessReader::bsdInfo(0));
    EXPECT_FALSE(ProcessReader::bsdInfo(-1));
}

namespace {

// With the defaults a region has no path, device or inode, which is how these tests write
// anonymous memory.
Platform::RegionRecord region(std::uint64_t address, std::uint64_t size, std::string path = {},
                              std::uint64_t device = 0, std::uint64_t inode = 0) {
    return Platform::RegionRecord{address, size, std::move(path), device, inode};
}

} // namespace

TEST(MappedRegionWalk, OneEntryPerFileFirstPathKept) {
    const std::vector<Platform::RegionRecord> regions{
        region(0x1000, 0x1000, "/lib/a.so", 8, 1), region(0x2000, 0x1000, "/lib/a.so", 8, 1),
        region(0x3000, 0x1000),                     // anonymous
        region(0x5000, 0x1000, "/lib/b.so", 8, 2),  // after a gap
        region(0x6000, 0x1000, "/other/name", 8, 1), // the same file under a second name
        region(0x7000, 0x1000, "/lib/b.so", 9, 2),   // same inode, another device
    };
    // Device and inode together identify a file, the path does not. Six regions give three
    // entries: (8, 1) appears three times and keeps its first path, so "/other/name" is absent;
    // the anonymous region is passed over; and inode 2 counts twice because devices 8 and 9
    // differ.
    EXPECT_EQ(detail::walkMappedRegions(regions),
              (std::vector<ProcessReader::VnodeRef>{{"/lib/a.so", FileIdentity(8, 1)},
                                                    {"/lib/b.so", FileIdentity(8, 2)},
                                                    {"/lib/b.so", FileIdentity(9, 2)}}));
}

TEST(MappedRegionWalk, AbsentEmptyAndBounded) {
    // No regions at all gives no result, while regions without any file give an empty list.
    EXPECT_FALSE(detail::walkMappedRegions({}));
    const std::vector<Platform::RegionRecord> anonymous{region(0x1000, 0x1000), region(0x2000, 0x1000)};
    EXPECT_EQ(detail::walkMappedRegions(anonymous), std::vector<ProcessReader::VnodeRef>{});

    // A region whose end wraps past the top ends the walk after it.
    const std::vector<Platform::RegionRecord> wrapping{region(0x1000, 0x1000, "/a", 1, 1),
                                                       region(0xFFFFFFFFFFFFF000ull, 0x2000, "/b", 1, 2),
                                                       region(0xFFFFFFFFFFFFF800ull, 0x10, "/c", 1, 3)};
    // The second region ends at 0xFFFFFFFFFFFFF000 + 0x2000, which wraps to 0x1000. It is still
    // kept, but the walk stops there, so "/a" and "/b" are returned and "/c" is not.
    const auto walked = detail::walkMappedRegions(wrapping);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->size(), 2u);

    // Never more than 200,000 regions.
    std::vector<Platform::RegionRecord> many;
    // Each region has its own inode, so none are merged and the result's size equals the number of
    // regions walked: 200,000 of 200,005.
    for (std::uint64_t i = 0; i < 200'005; ++i) many.push_back(region(0x1000 * (i + 1), 0x1000, "/f", 1, i + 1));
    const auto bounded = detail::walkMappedRegions(many);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->size(), 200'000u);
}

TEST(ProcessRecords, NameStartTimeAndTicks) {
    auto record = [](std::string_view name, std::string_view comm) {
        Platform::BSDRecord r;
        r.name = std::string(name);
        // The copy does not check the length, so a case's comm must fit the record's array; the
        // longest here has 15 bytes.
        std::copy(comm.begin(), comm.end(), r.comm.begin());
        r.ppid = 3;
        r.uid = 501;
        r.status = 2;
        r.startSeconds = 1'700'000'000;
        r.startMicroseconds = 250'000;
        return r;
    };
    const std::string full32(32, 'n');
    const std::string long40(40, 'l');
    struct Case {
        std::string name;
        std::string comm;
        std::string expected;
    };
    // The long name wins whenever it is there, even if comm differs, and comm is used only when it
    // is empty. With both empty the name stays empty. Names of 32 and 40 bytes come through uncut.
    for (const Case& c : {Case{"server", "serv", "server"}, Case{"", "fallback", "fallback"},
                          Case{full32, "short", full32}, Case{long40, long40.substr(0, 15), long40},
                          Case{"bad\xff", "", "bad\xEF\xBF\xBD"},
                          Case{"", "", ""}}) {
        EXPECT_EQ(detail::bsdInfoFromRecord(record(c.name, c.comm)).name, c.expected);
    }
    // Seconds and microseconds join into one number: 1,700,000,000 × 1,000,000 + 250,000.
    EXPECT_EQ(detail::bsdInfoFromRecord(record("x", "")),
              ProcessReader::BSDInfo(3, 501, 1'700'000'000'250'000ull, "x", 2));

    Platform::BSDRecord wrapping = record("x", "");
    wrapping.startSeconds = 18446744073709551615ull;
    wrapping.startMicroseconds = 5;
    // Unsigned arithmetic wraps without an error: the largest 64-bit value times 1,000,000 is 2^64
    // − 1,000,000, and adding 5 gives 2^64 − 999,995.
    EXPECT_EQ(detail::bsdInfoFromRecord(wrapping).startTime, 18446744073709551615ull * 1'000'000u + 5u);

    const Platform::UsageRecord usage{4096, 18446744073709551615ull, 2, 7, 9};
    // The two tick fields are added into one: the largest 64-bit value plus 2 wraps to 1. The
    // footprint and the last two fields pass through unchanged.
    EXPECT_EQ(detail::usageFromRecord(usage), ProcessReader::Usage(4096, 1, 7, 9)); // the tick sum wraps
}
