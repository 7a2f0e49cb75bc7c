// Stop planning over a fake process table: refusals, promotion to a runner
// and to a parent that shares the port, the climb through command wrappers,
// and the ancestor chain.

#include <gtest/gtest.h>

#include "StopFakes.h"
#include "VardleCore/Stop/Stopper.h"

namespace {

using namespace StopTesting;
using VardleCore::ListenerRole;
using VardleCore::PortRow;
using VardleCore::ProcessRef;
using VardleCore::StopPlan;
using VardleCore::StopRefusal;

// launchd (1) -> login zsh (400) -> ...
class StopPlanning : public ::testing::Test {
protected:
    Rig rig;
    // Members are initialised in declaration order, so rig has to stay above this reference that
    // is bound to its environment.
    FakeEnvironment& env = *rig.environment;

    // Lays the base of the process tree that the other records hang from: launchd belongs to uid
    // 0, and the login shell 400 is its child. Tests that loop over cases call this again to put
    // both records back.
    void SetUp() override {
        env.add(1, {.ppid = 0, .uid = 0, .startTime = 1, .name = "launchd", .path = "/sbin/launchd"});
        env.add(400, {.ppid = 1, .startTime = 400, .name = "-zsh", .path = "/bin/zsh", .arguments = {{"-zsh"}}});
    }

    // A plain process of the user.
    void add(std::int32_t pid, std::int32_t ppid, std::string name, std::vector<std::string> arguments,
             std::optional<std::string> path = std::nullopt) {
        // The start time is pid * 10, so pid 500 starts at 5000; tests that write an identity by
        // hand rely on this. Without a path, one is made from the first argument, so arguments
        // must then not be empty. Initialisers run in order, which means front() is read before
        // the arguments are moved away.
        env.add(pid, {.ppid = ppid, .startTime = static_cast<std::uint64_t>(pid) * 10, .name = std::move(name),
                      .path = path ? path : std::optional<std::string>("/usr/local/bin/" + arguments.front()),
                      .arguments = std::move(arguments)});
    }

    // Gives a row that passes the row checks: owned, plain, and with the start time currently in
    // the table. The process must be added first. Tests then spoil single fields to reach a
    // refusal.
    PortRow row(std::int32_t pid, std::uint16_t port) {
        return PortRow{.port = port,
                       .addresses = {"127.0.0.1"},
                       .pid = pid,
                       .startTime = env.at(pid).startTime,
                       .processName = env.at(pid).name,
                       .project = VardleCore::ProjectInfo{"~/code/shop", true},
                       .role = ListenerRole::plainProcess(),
                       .isOwnedByUser = true};
    }

    // Takes the identity from the table as it is now, so it matches until the record's start time
    // changes. The command line can stay empty because planning reads it from the table.
    ProcessRef refOf(std::int32_t pid) {
        return ProcessRef{ProcessIdentity(pid, env.at(pid).startTime), env.at(pid).name, env.at(pid).path, {}};
    }

    // Keeps the order, so a chain can be compared as a list running from the nearest ancestor
    // upwards.
    std::vector<std::int32_t> pids(const std::vector<ProcessRef>& refs) {
        std::vector<std::int32_t> out;
        for (const auto& r : refs) out.push_back(r.pid());
        return out;
    }
};

// Process 500 itself is fine and stays unchanged; each refusal comes from what the row claims. The
// unchanged row at the end must give a plan, which shows that the changes caused the refusals.
TEST_F(StopPlanning, RowRefusalsInOrder) {
    add(500, 400, "node", {"node", "server.js"});
    auto stopper = rig.stopper();
    struct Case {
        std::string what;
        std::function<void(PortRow&)> change;
        StopRefusal expected;
    };
    const auto airPlay = ListenerRole::appleSystem("AirPlay");
    // The first row breaks two rules at once and so fixes their order: ownership is judged before
    // the role. The otherUser role and a missing start time both become notYours, while a start
    // time that is present but wrong (1 instead of 5000) becomes identityChanged.
    const Case cases[] = {
        {"not owned wins over appleSystem", [&](PortRow& r) { r.isOwnedByUser = false; r.role = airPlay; },
         StopRefusal::notYours()},
        {"appleSystem", [&](PortRow& r) { r.role = airPlay; }, StopRefusal::notAPlainProcess(airPlay)},
        {"containerForwarder", [](PortRow& r) { r.role = ListenerRole::containerForwarder("Docker"); },
         StopRefusal::notAPlainProcess(ListenerRole::containerForwarder("Docker"))},
        {"partOfApp", [](PortRow& r) { r.role = ListenerRole::partOfApp("Foo"); },
         StopRefusal::notAPlainProcess(ListenerRole::partOfApp("Foo"))},
        {"backgroundService", [](PortRow& r) { r.role = ListenerRole::backgroundService("a", "b", true); },
         StopRefusal::notAPlainProcess(ListenerRole::backgroundService("a", "b", true))},
        {"otherUser", [](PortRow& r) { r.role = ListenerRole::otherUser(); }, StopRefusal::notYours()},
        {"no start time", [](PortRow& r) { r.startTime.reset(); }, StopRefusal::notYours()},
        {"start time of another process", [](PortRow& r) { r.startTime = 1; }, StopRefusal::identityChanged()},
    };
    for (const auto& c : cases) {
        // A fresh row for each case keeps one change from leaking into the next.
        PortRow r = row(500, 3000);
        c.change(r);
        const auto plan = stopper.plan(r);
        // ASSERT leaves the test here, so error() is not read from a plan that was made after all.
        ASSERT_FALSE(plan.has_value()) << c.what;
        EXPECT_EQ(plan.error(), c.expected) << c.what << ": " << plan.error().description();
    }
    EXPECT_TRUE(stopper.plan(row(500, 3000)).has_value());
    // Planning only decides; neither the refusals nor the successful plan may send a signal.
    EXPECT_TRUE(rig.sender->sent.empty());
}

// Here the refusals come from the process table and not from a row. Each pid is set up to meet one
// reason, and all are planned with the overload that takes a ProcessRef and no port.
TEST_F(StopPlanning, ProcessRefusals) {
    add(500, 400, "node", {"node", "server.js"});
    add(selfPID, 400, "testapp", {"testapp"}, "/opt/q/testapp");  // refused as itself, not by name
    add(510, 400, "zombie", {"zombie"});
    // A zombie still has a record and a matching start time, yet it must count as gone.
    env.zombify(510);
    add(520, 400, "node", {"node", "x"});
    env.at(520).uid = someoneElse;
    add(530, 400, "cupsd", {"cupsd"}, "/usr/sbin/cupsd");
    add(540, 400, "limactl", {"limactl", "hostagent"});
    add(550, 400, "webd", {"webd"});
    // Being listed as a launchd job is what turns the otherwise plain process 550 into a
    // background service; its label "web.job" returns in the expected stop command.
    env.setJobs(VardleCore::LaunchdJobs{{{550, "web.job"}}});
    add(560, 400, "bash", {"bash", "-c", "sleep 100"});
    add(570, 400, "mine", {"mine"}, "/bin/bash");  // renamed, but its executable is a shell
    env.add(1, {.ppid = 0, .uid = me, .startTime = 1, .name = "launchd"});  // pid 1 under our uid: still protected

    struct Case {
        std::int32_t pid;
        std::optional<std::uint64_t> startTime;  // default: the record's
        StopRefusal expected;
    };
    // Protected programs are reported by their name in the table: pid 400 keeps the dash of
    // "-zsh", and pid 570 is "mine" although its executable is what gives it away as a shell. Pid
    // 777 has no record, so its start time must be given here.
    const Case cases[] = {
        {777, 1, StopRefusal::gone()},
        {510, std::nullopt, StopRefusal::gone()},
        {500, 1, StopRefusal::identityChanged()},
        {520, std::nullopt, StopRefusal::notYours()},
        {selfPID, std::nullopt, StopRefusal::protectedProgram("testapp")},
        {1, std::nullopt, StopRefusal::protectedProgram("launchd")},
        {400, std::nullopt, StopRefusal::protectedProgram("-zsh")},
        {560, std::nullopt, StopRefusal::protectedProgram("bash")},
        {570, std::nullopt, StopRefusal::protectedProgram("mine")},
        {530, std::nullopt, StopRefusal::protectedProgram("cupsd")},
        {540, std::nullopt, StopRefusal::notAPlainProcess(ListenerRole::containerForwarder("Colima"))},
        {550, std::nullopt,
         StopRefusal::notAPlainProcess(
             ListenerRole::backgroundService("web.job", "launchctl bootout gui/501/web.job", std::nullopt))},
    };
    auto stopper = rig.stopper();
    for (const auto& c : cases) {
        // The table is looked up only when the case has no start time of its own, which keeps 777
        // from being looked up.
        const auto start = c.startTime ? *c.startTime : env.at(c.pid).startTime;
        // The name "x" matches no record, so a refusal that carries the right name must have read
        // it from the table.
        const auto plan = stopper.plan(ProcessRef{ProcessIdentity(c.pid, start), "x", std::nullopt, {}}, std::nullopt,
                                       std::nullopt);
        ASSERT_FALSE(plan.has_value()) << c.pid;
        EXPECT_EQ(plan.error(), c.expected) << c.pid << ": " << plan.error().description();
    }
}

// Pid 1 with start time 1 matches the record from SetUp, and both ownership and protection would
// refuse it. Ownership has to win. ProcessRefusals gives pid 1 the user's own uid to get past this
// check and reach the protection.
TEST_F(StopPlanning, ARootProcessIsNotYoursBeforeItIsProtected) {
    auto stopper = rig.stopper();
    const auto plan = stopper.plan(ProcessRef{ProcessIdentity(1, 1), "launchd", std::nullopt, {}}, std::nullopt,
                                   std::nullopt);
    EXPECT_EQ(plan.error(), StopRefusal::notYours());
}

TEST_F(StopPlanning, PlainProcessFromAShellIsItsOwnTarget) {
    add(500, 400, "node", {"node", "", "server.js", ""});
    env.at(500).path = "/usr/local/bin/node";
    const auto plan = rig.stopper().plan(row(500, 3000));
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    // Without a promotion the target is the shown process as a whole, with command line and path,
    // not merely the same pid.
    EXPECT_EQ(plan->target, plan->shown);
    EXPECT_EQ(plan->shown.commandLine, (std::vector<std::string>{"node", "server.js"}));  // empty entries removed
    EXPECT_EQ(plan->shown.path, "/usr/local/bin/node");
    EXPECT_FALSE(plan->promotionReason);
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{400}));  // ends at the first shell
    // Port and project are carried over from the row. A row brings no label, so that stays unset.
    EXPECT_EQ(plan->port, 3000);
    EXPECT_EQ(plan->project, (VardleCore::ProjectInfo{"~/code/shop", true}));
    EXPECT_FALSE(plan->label);
}

TEST_F(StopPlanning, RunnerThroughACommandWrapper) {
    add(500, 400, "npm", {"npm", "run", "dev"});
    // The -c makes this shell a command wrapper that the climb passes through. A shell started
    // without it, such as "bash -l" in ClimbEnds, stops the climb.
    add(510, 500, "sh", {"sh", "-c", "vite"}, "/bin/sh");
    add(520, 510, "node", {"node", "/app/node_modules/.bin/vite"});
    // Only the shown process listens, so sharing a port cannot explain the promotion to 500.
    env.listen(520, 5173);
    const auto plan = rig.stopper().plan(row(520, 5173));
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    EXPECT_EQ(plan->shown.pid(), 520);
    EXPECT_EQ(plan->target.pid(), 500);
    EXPECT_EQ(plan->promotionReason, "npm runs this and would start it again, so the stop request goes to npm.");
    // The chain is the target's ancestors, not the processes in between.
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{400}));
}

TEST_F(StopPlanning, SharerThenTheClimbGoesOn) {
    // nodemon (runner) -> master (listens) -> worker (listens, shown)
    add(590, 400, "nodemon", {"nodemon", "app.js"});
    add(600, 590, "node", {"node", "app.js"});
    add(601, 600, "node", {"node", "worker.js"});
    env.listen(600, 8080);
    env.listen(601, 8080);
    auto plan = rig.stopper().plan(row(601, 8080));
    ASSERT_TRUE(plan.has_value());
    // Two promotions follow each other: 601 goes to 600 because both listen on 8080, then 600 goes
    // to 590 because that is a runner. The reason shown to the user is that of the last step.
    EXPECT_EQ(plan->target.pid(), 590);
    EXPECT_EQ(plan->promotionReason, "nodemon runs this and would start it again, so the stop request goes to nodemon.");
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{400}));

    // Without the runner the master stays the target, with the sharer reason.
    env.at(590).name = "supervise";
    env.at(590).arguments = {{"supervise"}};
    env.at(590).path = "/usr/local/bin/supervise";
    plan = rig.stopper().plan(row(601, 8080));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->target.pid(), 600);
    EXPECT_EQ(plan->promotionReason, "node and its workers share this port, so the stop request goes to node.");
    // The chain starts above the final target, so 590, the target a moment ago, is now its first
    // entry.
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{590, 400}));

    // Whether a parent shares the port is read of that parent alone: no plan
    // reads the listeners of every process (a walk over the machine).
    EXPECT_EQ(env.socketReads(), 0);
    // Guards the check above: it would hold trivially if sharing had not been looked up at all.
    EXPECT_GT(env.holderReads(), 0);
}

TEST_F(StopPlanning, ARunnerThatAlsoSharesIsPromotedAsARunner) {
    add(500, 400, "npm", {"npm", "start"});
    add(510, 500, "node", {"node", "server.js"});
    // Makes the parent qualify twice, as a runner and as a sharer of port 3000. The runner's
    // reason must be the one given.
    env.listen(500, 3000);
    env.listen(510, 3000);
    const auto plan = rig.stopper().plan(row(510, 3000));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->target.pid(), 500);
    EXPECT_EQ(plan->promotionReason, "npm runs this and would start it again, so the stop request goes to npm.");
}

TEST_F(StopPlanning, WithoutAPortNeverToASharerButToARunner) {
    add(600, 400, "node", {"node", "app.js"});
    add(601, 600, "node", {"node", "worker.js"});
    env.listen(600, 8080);
    env.listen(601, 8080);
    auto stopper = rig.stopper();
    // Both processes listen on 8080, but this overload is given no port to compare, so 601 stays
    // the target. Project and label are passed through to the plan unchanged.
    auto plan = stopper.plan(refOf(601), VardleCore::ProjectInfo{"~/p", false}, "Tool 1.0");
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->target.pid(), 601);
    EXPECT_FALSE(plan->port);
    EXPECT_EQ(plan->label, "Tool 1.0");
    EXPECT_EQ(plan->project, (VardleCore::ProjectInfo{"~/p", false}));

    // The new name is enough to make the parent a runner, though its arguments still say node. The
    // same stopper notices it, so the table is read anew for each plan.
    env.at(600).name = "yarn";
    plan = stopper.plan(refOf(601), std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->target.pid(), 600);
}

// Each case places a different parent at 500 under the same child 510. The plan must succeed with
// the child as its own target and no reason: an unsuitable parent ends the climb but does not
// cause a refusal.
TEST_F(StopPlanning, ClimbEnds) {
    struct Case {
        std::string what;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"an eligible plain parent that is neither runner, sharer nor wrapper",
         [&] { add(500, 400, "make", {"make", "serve"}); }},
        {"an interactive shell", [&] { add(500, 400, "bash", {"bash", "-l"}, "/bin/bash"); }},
        {"a runner of another user",
         [&] {
             add(500, 400, "npm", {"npm", "start"});
             // The uid is set after add(), which has no parameter for it. Promotion must not reach
             // a process the user does not own, even one with a runner's name.
             env.at(500).uid = someoneElse;
         }},
        {"a runner under a system folder", [&] { add(500, 400, "npm", {"npm", "start"}, "/usr/sbin/npm"); }},
        {"a parent that cannot be read", [&] { add(500, 400, "gone", {"gone"}); }},
    };
    for (const auto& c : cases) {
        // Restores the base records and clears the jobs, so that no case depends on the one before
        // it.
        SetUp();
        env.setJobs({});
        c.setUp();
        add(510, 500, "node", {"node", "server.js"});
        // Removed only after the child exists, which leaves 510 with a parent pid that has no
        // record. The text must stay identical to the one in the table above, or the removal no
        // longer happens.
        if (c.what == "a parent that cannot be read") env.remove(500);
        const auto plan = rig.stopper().plan(refOf(510), std::nullopt, std::nullopt);
        ASSERT_TRUE(plan.has_value()) << c.what << ": " << plan.error().description();
        EXPECT_EQ(plan->target.pid(), 510) << c.what;
        EXPECT_FALSE(plan->promotionReason) << c.what;
        env.remove(500);
        env.remove(510);
    }
}

// Pins the limit from both sides. With 7 wrappers npm is the eighth step up and is still reached;
// with 8 it would be the ninth, so the climb gives up.
TEST_F(StopPlanning, AtMostEightStepsUpThroughWrappers) {
    for (int wrappers : {7, 8}) {
        SetUp();
        add(500, 400, "npm", {"npm", "run", "dev"});
        std::int32_t parent = 500;
        for (int i = 0; i < wrappers; ++i) {
            add(501 + i, parent, "sh", {"sh", "-c", "next"}, "/bin/sh");
            // Each wrapper becomes the parent of the next: 501 sits directly below npm, and the
            // last one made is the parent of 600.
            parent = 501 + i;
        }
        add(600, parent, "node", {"node", "server.js"});
        const auto plan = rig.stopper().plan(refOf(600), std::nullopt, std::nullopt);
        ASSERT_TRUE(plan.has_value());
        // When the limit is hit the target falls back to the child itself, not to the last wrapper
        // that was passed.
        EXPECT_EQ(plan->target.pid(), wrappers == 7 ? 500 : 600) << wrappers << " wrappers";
        // The second round builds the tree again from the same pids, so the records of this one
        // are taken out first.
        for (int i = 0; i < wrappers; ++i) env.remove(501 + i);
        env.remove(500);
        env.remove(600);
    }
}

TEST_F(StopPlanning, ChainEndsAtLaunchdAtTheFirstShellOrAfterEight) {
    auto stopper = rig.stopper();
    // Started by launchd directly: launchd is the last entry.
    add(500, 1, "server", {"server"});
    auto plan = stopper.plan(refOf(500), std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(pids(plan->chain), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(plan->chain.front().name, "launchd");

    // Ten plain ancestors: eight entries.
    std::int32_t parent = 1;
    // Builds a line from 700 directly under launchd down to 709, so 709 is the nearest ancestor of
    // the server 800.
    for (int i = 0; i < 10; ++i) {
        add(700 + i, parent, "p" + std::to_string(i), {"p" + std::to_string(i)});
        parent = 700 + i;
    }
    add(800, parent, "server", {"server"});
    plan = stopper.plan(refOf(800), std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    // The cut drops the far end: 701, 700 and launchd are missing, while the eight nearest stay.
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{709, 708, 707, 706, 705, 704, 703, 702}));

    // A shell in the middle ends the chain; a login shell counts too.
    env.at(705).name = "-bash";
    plan = stopper.plan(refOf(800), std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{709, 708, 707, 706, 705}));

    // An unreadable ancestor ends it.
    env.remove(707);
    plan = stopper.plan(refOf(800), std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(pids(plan->chain), (std::vector<std::int32_t>{709, 708}));
}

TEST_F(StopPlanning, OnlyTheIdentityOfTheGivenRefIsUsed) {
    add(500, 400, "node", {"node", "server.js"});
    // 5000 is the start time add() gives pid 500, so the identity matches while the name, path and
    // command line are out of date. The plan must show the table's current values instead of
    // these.
    const auto plan = rig.stopper().plan(ProcessRef{ProcessIdentity(500, 5000), "stale", "/stale", {"stale"}},
                                         std::nullopt, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->shown.name, "node");
    EXPECT_EQ(plan->shown.path, "/usr/local/bin/node");
    EXPECT_EQ(plan->shown.commandLine, (std::vector<std::string>{"node", "server.js"}));
}

} // namespace
