/*
 * Checks LiveAgentSource against real process trees and, for locking and ordering, against a
 * scripted process source. The live tests put a fake agent into a temporary home, start it, wait
 * for the ready lines of its processes and then pick the session with its pid out of what the
 * source reports. Sampling before those lines arrive could miss children that have not started
 * yet. Two further tests replace the process listing with one that blocks on a condition variable,
 * which can hold a sample open while another thread asks for arguments.
 */
#include "VardleCore/Agents/LiveAgentSource.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Common/PathText.h"
#include "LiveAgents.h"
#include "VardleCore/Agents/AgentMonitor.h"

namespace VardleCore {
namespace {

using AgentsTesting::FakeAgents;
using QuorvelProcess::ProcessReader;

// A root with two children and a grandchild, and one child that runs as
// another user: one session of four processes with tool, version and project.
TEST(LiveAgentSource, FakeAgentTreeIsOneSession) {
    FakeAgents fakes;
    const std::string root = fakes.installInHome(".local/share/claude/versions/2.0.14");
    // The agent runs in src, one level below the folder that holds .git. The expected project is
    // therefore the parent, ~/code/shop, and not the working directory.
    const std::string folder = fakes.temp.makeDirectory("home/code/shop/src");
    fakes.temp.makeDirectory("home/code/shop/.git");
    const std::string w = fakes.worker;
    auto agent = FakeAgents::start(
        {root, "--spawn", w, "--spawn", w, "--end", "--end", "--spawn", w, "--end",
         "--spawn", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-I",
         "-c", "import os, sys; print('ready', os.getpid(), flush=True); sys.stdin.read()", "--end"},
        folder);
    const auto ready = FakeAgents::awaitReady(agent, 5);
    // Five ready lines: the root, its child, the grandchild, the second child and the Python
    // process under uid 65534. The session below counts four, as the last one is left out.
    ASSERT_EQ(ready.size(), 5u);

    LiveAgentSource source;
    const auto builder = fakes.builder();
    const auto first = FakeAgents::sessionOf(source.sessions(builder), agent.pid());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->tool, AgentTool::claudeCode);
    EXPECT_EQ(first->version, "2.0.14");
    EXPECT_EQ(first->managedBy, std::nullopt);
    EXPECT_FALSE(first->isOrphanDaemon);
    EXPECT_EQ(first->root.path, root);
    EXPECT_EQ(first->root.commandLine.front(), root);
    EXPECT_EQ(first->project, (ProjectInfo{"~/code/shop", true}));
    EXPECT_EQ(first->processCount(), 4u);
    EXPECT_EQ(first->cpuPercent, std::nullopt); // the first sample has no rates

    // The three own descendants, never the other user's process.
    std::set<pid_t> own;
    // The expected set is built from the real owner of each ready pid, because the ready lines do
    // not say which process belongs to the other user.
    for (const pid_t pid : ready) {
        const auto info = ProcessReader::bsdInfo(pid);
        ASSERT_TRUE(info.has_value());
        if (pid != agent.pid() && info->uid == ::getuid()) own.insert(pid);
    }
    EXPECT_EQ(own.size(), 3u);
    EXPECT_EQ(FakeAgents::childPIDs(*first), own);
    EXPECT_GT(first->footprint, 0u);

    // A rate needs two samples with time between them. The processes are mostly idle, so the check
    // accepts 0 and asks just that a value exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto second = FakeAgents::sessionOf(source.sessions(builder), agent.pid());
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->cpuPercent.has_value());
    EXPECT_GE(*second->cpuPercent, 0.0);
    EXPECT_EQ(second->id(), first->id());
}

// The executable here is the Python interpreter, so the tool has to be recognised from the script
// path in the arguments. That path carries no version, hence none is expected.
TEST(LiveAgentSource, PythonRunAgentIsRecognised) {
    FakeAgents fakes;
    const std::string script = fakes.temp.write(
        "home/.local/bin/aider", "import os, sys\nprint('ready', os.getpid(), flush=True)\nsys.stdin.read()\n", 0755);
    auto agent = FakeAgents::start({"/usr/bin/python3", script});
    ASSERT_EQ(FakeAgents::awaitReady(agent, 1).size(), 1u);

    LiveAgentSource source;
    const auto session = FakeAgents::sessionOf(source.sessions(fakes.builder()), agent.pid());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->tool, AgentTool::aider);
    EXPECT_EQ(session->version, std::nullopt);
    ASSERT_TRUE(session->root.path.has_value());
    // Only the prefix is compared, because /usr/bin/python3 is commonly a link to a binary with a
    // longer name, while the command line keeps the path as it was typed.
    EXPECT_TRUE(Common::lastPathComponent(*session->root.path).starts_with("python")) << *session->root.path;
    EXPECT_EQ(session->root.commandLine, (std::vector<std::string>{"/usr/bin/python3", script}));
    EXPECT_EQ(session->processCount(), 1u);
}

TEST(LiveAgentSource, OrphanedDaemonIsASessionOfItsOwn) {
    FakeAgents fakes;
    // The version comes from the release folder without its platform suffix: 0.60.1-x86_64 gives
    // 0.60.1.
    const std::string daemon = fakes.installInHome(".codex/packages/app-server-daemon/releases/0.60.1-x86_64/codex");
    auto agent = FakeAgents::start({daemon, "app-server", "--spawn", fakes.worker, "--end"});
    const auto ready = FakeAgents::awaitReady(agent, 2);
    ASSERT_EQ(ready.size(), 2u);

    LiveAgentSource source;
    const auto session = FakeAgents::sessionOf(source.sessions(fakes.builder()), agent.pid());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->tool, AgentTool::codex);
    EXPECT_TRUE(session->isOrphanDaemon);
    EXPECT_EQ(session->version, "0.60.1");
    EXPECT_EQ(session->wrapper, std::nullopt);
    // Parent and child print their ready lines independently, so either pid may come first. The
    // one that is not the agent's is the child.
    EXPECT_EQ(FakeAgents::childPIDs(*session), (std::set<pid_t>{ready[0] == agent.pid() ? ready[1] : ready[0]}));
}

TEST(LiveAgentSource, ChildAllocatingMemoryMakesTheSessionRunAway) {
    // 32 MiB lies between the root's own small footprint and the 64 MiB the child allocates and
    // writes to, so the child decides whether the limit is passed.
    constexpr std::uint64_t threshold = 32ULL * 1024 * 1024;
    FakeAgents fakes;
    const std::string root = fakes.installInHome(".local/share/claude/versions/2.1.0");
    auto agent = FakeAgents::start({root, "--spawn", fakes.worker, "--alloc-mb", "64", "--end"});
    ASSERT_EQ(FakeAgents::awaitReady(agent, 2).size(), 2u);

    LiveAgentSource source;
    const auto session = FakeAgents::sessionOf(source.sessions(fakes.builder()), agent.pid());
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->children.size(), 1u);
    // The session's footprint is the sum over its processes, so taking away the single child's
    // share leaves the root's. The size check above keeps children[0] valid.
    const auto rootFootprint = session->footprint - session->children[0].footprint;
    EXPECT_LT(rootFootprint, threshold); // the child alone passes the threshold
    EXPECT_GT(session->footprint, threshold);

    AgentMonitor::Thresholds limits;
    limits.memoryBytes = threshold;
    AgentMonitor monitor(limits);
    // One time serves the ingest and both queries. A single sample is enough here, since the
    // memory limit needs no history.
    const auto now = std::chrono::system_clock::now();
    monitor.ingest({*session}, now);
    EXPECT_EQ(monitor.status(session->id(), now).runaway, RunawayReason::memory(session->footprint));
    EXPECT_EQ(monitor.alertsDue(now).size(), 1u);
}

// A process source whose listing waits until the test lets it go.
class GatedSource final : public QuorvelProcess::ProcessSource {
public:
    // Guards entered and released. Once a thread may be inside allPIDs, the flags are read and
    // written under this mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    // Announces that a sample is under way, then blocks until released is set. The wait gives up
    // the mutex, so the test can take it to open the gate. The flag stays set, so later listings
    // pass straight through.
    std::vector<std::int32_t> allPIDs() override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        // The listed pid is the test's own, so arguments and working directory can be read from a
        // process that really exists.
        return {::getpid()};
    }
    // The reported owner is the current user, which matches the uid given to the SessionBuilder
    // below.
    std::optional<ProcessReader::BSDInfo> bsdInfo(std::int32_t) override {
        return ProcessReader::BSDInfo(1, ::getuid(), 77, "tester", 1);
    }
    std::optional<ProcessReader::Usage> usage(std::int32_t) override { return ProcessReader::Usage(4096, 0, 0, 0); }
    // This path is what makes the test process appear as a codex session.
    std::optional<std::string> executablePath(std::int32_t) override { return "/opt/homebrew/Caskroom/codex/0.1/codex"; }
};

QuorvelProcess::ProcessSampler gatedSampler(std::shared_ptr<GatedSource> source) {
    // The lambda holds its own copy of the counter and adds 1'000'000'000 per reading. Two
    // samplers thus see the same sequence of times, whatever the real clock does.
    std::uint64_t tick = 0;
    return QuorvelProcess::ProcessSampler(std::move(source), QuorvelProcess::MachClock(1, 1),
                                          [tick]() mutable { return tick += 1'000'000'000; });
}

TEST(LiveAgentSource, ArgumentReadWaitsForARunningSample) {
    auto gate = std::make_shared<GatedSource>();
    LiveAgentSource source(gatedSampler(gate));
    std::thread sampling([&] { source.sample(); });
    {
        // Without this wait the argument read could start before the sample does and finish at
        // once, proving nothing.
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->entered; });
    }
    // Atomic because it is checked while the reading thread may still be running. The arguments
    // themselves are looked at after the join.
    std::atomic<bool> done{false};
    std::optional<std::vector<std::string>> arguments;
    std::thread reading([&] {
        arguments = source.arguments(::getpid());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A non-fatal check on purpose of control flow: returning here would destroy threads that are
    // still joinable and end the program.
    EXPECT_FALSE(done.load());
    {
        // The flag changes under the mutex, so the waiting thread cannot miss the notification
        // between testing its condition and going to sleep.
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    sampling.join();
    reading.join();
    EXPECT_TRUE(done.load());
    ASSERT_TRUE(arguments.has_value());
    EXPECT_FALSE(arguments->empty());
}

// Two sources are needed because sampling changes state: a second sample from the same source
// could carry rates that the first one lacks. With equal scripted input, both ways must give equal
// sessions.
TEST(LiveAgentSource, SessionsEqualSampleThenBuild) {
    auto gateA = std::make_shared<GatedSource>();
    auto gateB = std::make_shared<GatedSource>();
    // The gates are opened before any sampling, so nothing blocks; no other thread exists yet, so
    // no lock is taken.
    gateA->released = gateB->released = true;
    LiveAgentSource a(gatedSampler(gateA));
    LiveAgentSource b(gatedSampler(gateB));
    const SessionBuilder builder(AgentCatalog("/home/none"), ProjectResolver("/home/none", true), ::getuid());

    const auto direct = a.sessions(builder);
    const auto stepwise = builder.build(
        b.sample(), [&](std::int32_t pid) { return b.arguments(pid); },
        [&](std::int32_t pid) { return b.workingDirectory(pid); });
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct, stepwise);
    EXPECT_EQ(direct[0].tool, AgentTool::codex);
    EXPECT_EQ(direct[0].root.commandLine, *ProcessReader::arguments(::getpid()));
}

TEST(LiveAgentSource, ArgumentsOfAnExitedProcessAreAbsent) {
    LiveAgentSource source;
    pid_t gonePID = 0;
    {
        TestSupport::ChildProcess child(TestSupport::ChildProcess::helper({"--exit", "0"}));
        // The child must have ended before its pid is queried, otherwise its arguments could still
        // be readable.
        ASSERT_TRUE(child.wait().has_value());
        gonePID = child.pid();
    }
    EXPECT_EQ(source.arguments(gonePID), std::nullopt);
    // The failed lookup leaves the source usable: the same object still reads a live process and
    // takes a sample.
    EXPECT_TRUE(source.arguments(::getpid()).has_value());
    EXPECT_FALSE(source.sample().empty());
}

} // namespace
} // namespace VardleCore
