/*
 * Checks the session stop against a scripted process table, with no real processes or signals. The
 * tests pair a hand-built session with a rig whose environment holds the matching processes, or
 * deliberately fails to. They then examine the refusal, the plan or the report, and what the fake
 * sender was asked to send.
 */
#include "VardleCore/Agents/SessionStop.h"

#include <gtest/gtest.h>

#include "VardleCore/Stop/StopFakes.h"

namespace VardleCore {
namespace {

using QuorvelProcess::ProcessIdentity;
using StopTesting::FakeProcess;
using StopTesting::Rig;

const std::string codexPath = "/Users/me/.codex/packages/standalone/releases/0.5.1-arm/codex";

// The root's pid 10 and start time 1000 must agree with what the rig reports for pid 10, or
// planning refuses the session.
AgentSession codexSession(std::optional<std::string> version = "0.5.1") {
    AgentSession s;
    s.tool = AgentTool::codex;
    s.version = std::move(version);
    s.root = ProcessRef{ProcessIdentity(10, 1000), "codex", codexPath, {"codex"}};
    s.project = ProjectInfo{"~/code/shop", true};
    s.startTime = 1000;
    return s;
}

// Adds the root below a launcher. Without this call the rig has no pid 10 and the session counts
// as gone.
void addRoot(Rig& rig) {
    rig.environment->add(5, FakeProcess{.ppid = 1, .name = "launcher", .path = "/opt/bin/launcher"});
    rig.environment->add(10, FakeProcess{.ppid = 5, .name = "codex", .path = codexPath, .arguments = {{"codex"}}});
}

TEST(SessionStop, ManagedSessionIsRefusedWithItsAppsName) {
    auto managed = codexSession();
    managed.managedBy = "Claude";
    EXPECT_EQ(SessionStop::refusal(managed), "Managed by the Claude app. Quit the session there.");
    EXPECT_EQ(SessionStop::refusal(codexSession()), std::nullopt);
}

TEST(SessionStop, PlansTheRootWithTheToolAndVersionAsLabel) {
    Rig rig;
    addRoot(rig);
    const auto plan = SessionStop::plan(codexSession(), rig.stopper());
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    EXPECT_EQ(plan->label, "Codex 0.5.1");
    EXPECT_EQ(plan->target.identity, ProcessIdentity(10, 1000));
    // The process shown to the user and the one signalled are the same here, and no port is
    // involved, since the stop starts from a session.
    EXPECT_EQ(plan->shown, plan->target);
    EXPECT_EQ(plan->port, std::nullopt);
    EXPECT_EQ(plan->project, (ProjectInfo{"~/code/shop", true}));
    EXPECT_TRUE(plan->summary().starts_with("Send the polite stop request (SIGTERM) to Codex 0.5.1 (pid 10)."))
        << plan->summary();
    EXPECT_TRUE(rig.sender->sent.empty());

    // With no version the label is the tool's name alone, with no trailing space.
    const auto unversioned = SessionStop::plan(codexSession(std::nullopt), rig.stopper());
    ASSERT_TRUE(unversioned.has_value());
    EXPECT_EQ(unversioned->label, "Codex");
}

TEST(SessionStop, RootThatExitedOrWasReplacedIsRefused) {
    Rig gone;
    EXPECT_EQ(SessionStop::plan(codexSession(), gone.stopper()), std::unexpected(StopRefusal::gone()));

    Rig replaced;
    addRoot(replaced);
    // Same pid, but start time 2000 against the session's 1000: another process has taken the
    // number, so the refusal differs from that for a missing one.
    replaced.environment->at(10).startTime = 2000;
    EXPECT_EQ(SessionStop::plan(codexSession(), replaced.stopper()),
              std::unexpected(StopRefusal::identityChanged()));
}

TEST(SessionStop, StopWatchesTheRootsDescendants) {
    Rig rig;
    addRoot(rig);
    // Two children of pid 10 with different fates: 12 ends along with the root, 11 stays and must
    // be reported.
    rig.environment->add(11, FakeProcess{.ppid = 10, .name = "node", .path = "/usr/bin/node"});
    rig.environment->add(12, FakeProcess{.ppid = 10, .name = "rg", .path = "/usr/bin/rg"});
    // Runs when the fake sender is asked to signal, so the table changes between the request and
    // the stopper's later look at it.
    rig.sender->onSend = [&](const ProcessIdentity&) {
        rig.environment->remove(10); // the root ends on the request
        rig.environment->remove(12); // and takes one child with it
    };
    const auto stopper = rig.stopper();
    const auto plan = SessionStop::plan(codexSession(), stopper);
    ASSERT_TRUE(plan.has_value());
    const auto report = SessionStop::stop(*plan, stopper);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->plan, *plan);
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    ASSERT_EQ(report->survivors.size(), 1u);
    EXPECT_EQ(report->survivors[0].pid(), 11);
    // The surviving child is reported but gets no signal of its own.
    EXPECT_EQ(rig.sender->sent, (std::vector<ProcessIdentity>{ProcessIdentity(10, 1000)}));
}

} // namespace
} // namespace VardleCore
