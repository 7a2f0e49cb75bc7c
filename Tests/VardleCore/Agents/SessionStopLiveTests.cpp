/*
 * Runs the session stop against real processes. Each test installs a fake agent under a temporary
 * home, starts it, waits until its processes are ready, and finds its session among those the live
 * source lists. The first test then takes that session through refusal, plan and stop with a
 * sender that records what it signalled; the second ends at the refusal.
 */
#include "VardleCore/Agents/SessionStop.h"

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include "LiveAgents.h"
#include "Support/GuardSignalSender.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/PortEnvironment.h"

namespace VardleCore {
namespace {

using AgentsTesting::FakeAgents;
using QuorvelProcess::ProcessIdentity;

// Sends SIGTERM only to processes this test started, and only while the pid
// still names the process with the target's start time.
class GuardedSender final : public SignalSender {
public:
    std::vector<ProcessIdentity> sent;

    // Returns 0 or an errno value, and records the target only once the signal has gone out, so a
    // refused send leaves no trace in sent.
    std::int32_t sendTerminate(const ProcessIdentity& target) override {
        const auto current = ProcessIdentity::current(target.pid);
        // A pid can be reused after its process exits; a different start time means another
        // process now holds it, which is reported like a missing one.
        if (!current || current->startTime != target.startTime) return ESRCH;
        if (!TestSupport::GuardSignalSender::send(target.pid, SIGTERM)) return EPERM;
        sent.push_back(target);
        return 0;
    }
};

// The caller keeps its own shared pointer to the sender, so it can read sent after the stopper has
// used it.
Stopper liveStopper(const std::string& home, std::shared_ptr<GuardedSender> sender) {
    const auto uid = static_cast<std::uint32_t>(::getuid());
    return Stopper(std::make_shared<LiveProcessEnvironment>(std::make_shared<SystemCommandRunner>(10.0)),
                   std::move(sender), ListenerClassifier(uid, home), ProjectResolver(home, true), uid, ::getpid(), 10.0);
}

TEST(SessionStopLive, RootEndsOnTheRequestAndAChildThatIgnoresItSurvives) {
    FakeAgents fakes;
    const std::string root = fakes.installInHome(".local/share/claude/versions/2.0.14");
    // Starts a tree of three: the root, a plain worker, and a worker told to ignore SIGTERM. Each
    // --spawn list runs to its own --end.
    auto agent = FakeAgents::start(
        {root, "--spawn", fakes.worker, "--end", "--spawn", fakes.worker, "--ignore-term", "--end"});
    ASSERT_EQ(FakeAgents::awaitReady(agent, 3).size(), 3u);

    LiveAgentSource source;
    const auto session = FakeAgents::sessionOf(source.sessions(fakes.builder()), agent.pid());
    ASSERT_TRUE(session.has_value());
    ASSERT_EQ(session->processCount(), 3u);
    EXPECT_EQ(SessionStop::refusal(*session), std::nullopt);

    auto sender = std::make_shared<GuardedSender>();
    const Stopper stopper = liveStopper(fakes.home, sender);
    const auto plan = SessionStop::plan(*session, stopper);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->label, "Claude Code 2.0.14");
    EXPECT_EQ(plan->target.identity, session->root.identity);
    // Planning must not signal anything; only the stop below does.
    EXPECT_TRUE(sender->sent.empty());

    const auto report = SessionStop::stop(*plan, stopper);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped()) << report->message();
    // Only the root is signalled. The plain worker is gone from the survivors too, without a
    // request of its own through this sender.
    EXPECT_EQ(sender->sent, (std::vector<ProcessIdentity>{session->root.identity}));
    ASSERT_EQ(report->survivors.size(), 1u);
    const ProcessRef& survivor = report->survivors[0];
    EXPECT_EQ(survivor.path, fakes.worker);
    EXPECT_NE(std::find(survivor.commandLine.begin(), survivor.commandLine.end(), "--ignore-term"),
              survivor.commandLine.end());
    EXPECT_TRUE(agent.waitUntilExited(std::chrono::seconds(5)));
}

TEST(SessionStopLive, SessionManagedByTheDesktopAppIsRefused) {
    FakeAgents fakes;
    // The install path is what sets this session apart from the one above: it yields both the
    // managing app's name and the version.
    const std::string root = fakes.installInHome(
        "Library/Application Support/Claude/claude-code/2.0.14/claude.app/Contents/MacOS/claude");
    auto agent = FakeAgents::start({root});
    ASSERT_EQ(FakeAgents::awaitReady(agent, 1).size(), 1u);

    LiveAgentSource source;
    const auto session = FakeAgents::sessionOf(source.sessions(fakes.builder()), agent.pid());
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->managedBy, "Claude");
    EXPECT_EQ(session->version, "2.0.14");
    EXPECT_EQ(SessionStop::refusal(*session), "Managed by the Claude app. Quit the session there.");
}

} // namespace
} // namespace VardleCore
