#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include <linux/magic.h>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include "QuorvelProcess/ProcessSampler.h"
#include "OnlySource.h"
#include "Support/ChildProcess.h"
#include "Support/ScopedVariable.h"
#include "Support/TempDir.h"

using namespace QuorvelProcess;
using ProcessTesting::OnlySource;
using TestSupport::ChildProcess;

namespace {

struct FakeProcess {
    std::optional<ProcessReader::BSDInfo> info;
    std::optional<ProcessReader::Usage> usage;
    std::optional<std::string> path;
};

class FakeSource : public ProcessSource {
public:
    std::vector<std::int32_t> pids;
    std::map<std::int32_t, FakeProcess> processes;

    std::vector<std::int32_t> allPIDs() override { return pids; }
    std::optional<ProcessReader::BSDInfo> bsdInfo(std::int32_t pid) override { return processes[pid].info; }
    std::optional<ProcessReader::Usage> usage(std::int32_t pid) override { return processes[pid].usage; }
    std::optional<std::string> executablePath(std::int32_t pid) override { return processes[pid].path; }

    void set(std::int32_t pid, std::uint64_t start, std::uint64_t ticks, std::uint64_t read = 0,
             std::uint64_t written = 0, std::uint64_t footprint = 4096) {
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        processes[pid] = FakeProcess{ProcessReader::BSDInfo(1, 501, start, "p" + std::to_string(pid), 2),
                                     ProcessReader::Usage(footprint, ticks, read, written), "/bin/p" + std::to_string(pid)};
    }
};

struct Harness {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::uint64_t now = 1'000'000'000;
    ProcessSampler sampler;

    explicit Harness(MachClock clock = MachClock(1, 1))
        : sampler(source, clock, [this] { return now; }) {}

    const ProcessUsage& only(const ProcessSampler::Sample& sample) {
        EXPECT_EQ(sample.processes.size(), 1u);
        return sample.processes.front();
    }
};

void expectNoRates(const ProcessUsage& usage) {
    EXPECT_FALSE(usage.cpuPercent);
    EXPECT_FALSE(usage.diskReadPerSecond);
    EXPECT_FALSE(usage.diskWritePerSecond);
}

} // namespace

TEST(ProcessSampler, RatesBetweenTwoPasses) {
    Harness h;
    h.source->set(10, 77, 1'000, 100, 200, 8192);
    auto first = h.sampler.sample();
    EXPECT_EQ(first.hidden, 0);
    expectNoRates(h.only(first)); // the first pass has nothing to compare with

    h.now += 1'000'000'000; // 1 s later
    h.source->set(10, 77, 1'000 + 500'000'000, 100 + 4096, 200 + 1'000'000, 8192);
    auto second = h.sampler.sample();
    const ProcessUsage& usage = h.only(second);
    EXPECT_EQ(usage, ProcessUsage(ProcessIdentity(10, 77), 1, 501, "p10", "/bin/p10", 8192, 50.0, 4096.0, 1'000'000.0));
    EXPECT_EQ(usage.pid(), 10);
}

TEST(ProcessSampler, ClockRatioIsApplied) {
    Harness h(MachClock(125, 3));
    h.source->set(1, 5, 0);
    h.sampler.sample();
    h.now += 1'000'000'000;
    h.source->set(1, 5, 24'000'000);
    EXPECT_EQ(h.only(h.sampler.sample()).cpuPercent, 100.0);
}

TEST(ProcessSampler, ACounterGoingDownSuppressesRatesForOnePass) {
    Harness h;
    h.source->set(1, 5, 100, 0, 5000);
    h.sampler.sample();
    h.now += 1'000'000'000;
    h.source->set(1, 5, 200, 0, 10); // processor grew, writes went down
    expectNoRates(h.only(h.sampler.sample()));
    h.now += 1'000'000'000;
    h.source->set(1, 5, 300, 0, 1010);
    const auto sample = h.sampler.sample();
    const ProcessUsage& next = h.only(sample);
    EXPECT_EQ(next.cpuPercent, 100.0 / 1e9 * 100.0);
    EXPECT_EQ(next.diskWritePerSecond, 1000.0);
}

TEST(ProcessSampler, SameClockReadingGivesNoRatesButReplacesTheMemory) {
    Harness h;
    h.source->set(1, 5, 0);
    h.sampler.sample();
    h.source->set(1, 5, 1'000'000'000);
    expectNoRates(h.only(h.sampler.sample())); // elapsed 0
    h.now += 1'000'000'000;
    h.source->set(1, 5, 1'500'000'000);
    EXPECT_EQ(h.only(h.sampler.sample()).cpuPercent, 50.0); // against the second pass
}

TEST(ProcessSampler, ClockGoingBackGivesNoRates) {
    Harness h;
    h.source->set(1, 5, 0);
    h.sampler.sample();
    h.now -= 1;
    h.source->set(1, 5, 100);
    expectNoRates(h.only(h.sampler.sample()));
}

TEST(ProcessSampler, UnreadableProcessesAreHiddenAndForgotten) {
    Harness h;
    h.source->set(1, 5, 0);
    h.source->set(2, 6, 0);
    h.source->set(3, 7, 0);
    h.source->processes[2].info.reset();  // usage readable, BSD information not
    h.source->processes[3].usage.reset(); // usage not readable
    h.source->processes[1].path.reset();  // only the path missing
    auto sample = h.sampler.sample();
    EXPECT_EQ(sample.hidden, 2);
    ASSERT_EQ(sample.processes.size(), 1u);
    EXPECT_EQ(sample.processes[0].pid(), 1);
    EXPECT_FALSE(sample.processes[0].path);

    // Readable again: first seen now, so no rates yet.
    h.now += 1'000'000'000;
    h.source->set(2, 6, 10);
    auto next = h.sampler.sample();
    EXPECT_EQ(next.hidden, 1);
    ASSERT_EQ(next.processes.size(), 2u);
    EXPECT_TRUE(next.processes[0].cpuPercent);
    expectNoRates(next.processes[1]);
}

TEST(ProcessSampler, EmptyProcessListForgetsEverything) {
    Harness h;
    h.source->set(1, 5, 0);
    h.sampler.sample();
    const auto pids = h.source->pids;
    h.source->pids.clear();
    h.now += 1'000'000'000;
    auto empty = h.sampler.sample();
    EXPECT_TRUE(empty.processes.empty());
    EXPECT_EQ(empty.hidden, 0);
    h.source->pids = pids;
    h.now += 1'000'000'000;
    h.source->set(1, 5, 100);
    expectNoRates(h.only(h.sampler.sample()));
}

TEST(ProcessSampler, ReusedPidIsANewProcessAndOrderIsKept) {
    Harness h;
    h.source->set(30, 5, 0);
    h.source->set(10, 5, 0);
    h.source->set(20, 5, 0);
    h.sampler.sample();
    h.now += 1'000'000'000;
    h.source->set(30, 5, 10);
    h.source->set(10, 9, 10); // pid 10 now belongs to another process
    h.source->set(20, 5, 10);
    auto sample = h.sampler.sample();
    ASSERT_EQ(sample.processes.size(), 3u);
    EXPECT_EQ(sample.processes[0].pid(), 30);
    EXPECT_EQ(sample.processes[1].identity, ProcessIdentity(10, 9));
    EXPECT_EQ(sample.processes[2].pid(), 20);
    EXPECT_TRUE(sample.processes[0].cpuPercent);
    expectNoRates(sample.processes[1]);
    EXPECT_TRUE(sample.processes[2].cpuPercent);
}

// ---- Live --------------------------------------------------------------

namespace {

void waitForReady(ChildProcess& child) {
    while (auto line = child.readLine()) {
        if (*line == "ready") return;
    }
    FAIL() << "the child did not report ready";
}

// The processor use of a child spinning on `threads` threads, sampled over
// about a second. A machine busy with other work may withhold the cores for a
// while, and some kernels (sandboxed ones) account processor time in bursts,
// so while a window falls outside (low, high) further, longer windows follow
// (1.1, 1.1, 2.2, 2.2, 4.4 s); the first window within the bounds is taken,
// else the last.
double cpuOverAboutASecond(int threads, double low, double high) {
    // At the highest priority where allowed (root), so that a loaded machine
    // still gives the spinning threads their cores.
    ChildProcess child(ChildProcess::helper({"--nice", "-20", "--busy", std::to_string(threads)}));
    waitForReady(child);
    ProcessSampler sampler(std::make_shared<OnlySource>(std::vector<std::int32_t>{child.pid()}), MachClock::current());
    sampler.sample();
    double percent = -1;
    for (int window : {1100, 1100, 2200, 2200, 4400}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(window));
        auto sample = sampler.sample();
        EXPECT_EQ(sample.processes.size(), 1u);
        if (sample.processes.empty() || !sample.processes[0].cpuPercent) return -1;
        percent = *sample.processes[0].cpuPercent;
        if (percent > low && percent < high) break;
    }
    return percent;
}

// Whether the machine has more runnable work than processors (the one-minute
// load average above the processor count): the spinning child cannot be
// promised its cores then, so a shortfall says nothing about the sampler.
bool machineOverloaded() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load > static_cast<double>(std::thread::hardware_concurrency());
}

} // namespace

TEST(ProcessSamplerLive, BusyChildUsesAboutOneCore) {
    const double percent = cpuOverAboutASecond(1, 50.0, 150.0);
    if (percent >= 0 && percent <= 50.0 && machineOverloaded()) GTEST_SKIP() << "machine overloaded: " << percent << " %";
    EXPECT_GT(percent, 50.0);
    EXPECT_LT(percent, 150.0);
}

TEST(ProcessSamplerLive, TwoBusyThreadsUseAboutTwoCores) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    const double percent = cpuOverAboutASecond(2, 110.0, 260.0);
    if (percent >= 0 && percent <= 110.0 && machineOverloaded()) GTEST_SKIP() << "machine overloaded: " << percent << " %";
    EXPECT_GT(percent, 110.0);
    EXPECT_LT(percent, 260.0);
}

namespace {

// Whether the kernel counts what is written below path as written to disk: not
// in memory (tmpfs, ramfs), where /tmp is on many machines.
bool countsDiskWrites(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    return info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC;
}

// A folder of the test's own whose writes count as disk writes: in the
// temporary folder, or else in the build folder.
std::optional<TestSupport::TempDir> folderOnDisk() {
    TestSupport::TempDir temporary;
    if (countsDiskWrites(temporary.path())) return std::optional<TestSupport::TempDir>(std::move(temporary));
    const TestSupport::ScopedVariable inBuild("TMPDIR", QV_BINARY_DIR);
    TestSupport::TempDir built;
    if (countsDiskWrites(built.path())) return std::optional<TestSupport::TempDir>(std::move(built));
    return std::nullopt;
}

} // namespace

TEST(ProcessSamplerLive, WritingChildShowsADiskWriteRate) {
    const auto folder = folderOnDisk();
    if (!folder) GTEST_SKIP() << "neither the temporary folder nor the build folder is on a disk (both in memory)";
    const TestSupport::TempDir& dir = *folder;
    ChildProcess child(ChildProcess::helper({"--wait-line", "--write", dir.file("data"), std::to_string(4 << 20)}));
    ProcessSampler sampler(std::make_shared<OnlySource>(std::vector<std::int32_t>{child.pid()}), MachClock::current());
    auto before = sampler.sample();
    ASSERT_EQ(before.processes.size(), 1u);
    ASSERT_TRUE(child.writeInput("\n"));
    ASSERT_EQ(child.readLine(), "wrote");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto after = sampler.sample();
    ASSERT_EQ(after.processes.size(), 1u);
    const ProcessUsage& usage = after.processes[0];
    ASSERT_TRUE(usage.diskWritePerSecond);
    EXPECT_GT(*usage.diskWritePerSecond, 0.0);
    EXPECT_TRUE(usage.cpuPercent);
    EXPECT_EQ(usage.identity, before.processes[0].identity);
    EXPECT_EQ(usage.name, "qv-test-child");
    EXPECT_EQ(usage.ppid, ::getpid());
    EXPECT_GT(usage.footprint, 0u);
}

TEST(ProcessSamplerLive, WholeProcessTableWithTheDefaultClock) {
    ProcessSampler sampler(std::make_shared<LiveProcessSource>(), MachClock::current());
    auto first = sampler.sample();
    auto second = sampler.sample();
    bool foundSelf = false;
    for (const auto& usage : second.processes) {
        if (usage.pid() == ::getpid()) {
            foundSelf = true;
            EXPECT_TRUE(usage.path);
        }
    }
    EXPECT_TRUE(foundSelf);
    EXPECT_GT(first.processes.size(), 1u);
}
