// Stop execution over a fake process table, a spy sender and injected time:
// the re-plan before the signal, exactly one SIGTERM, the polling schedule,
// every outcome and the survivors.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "StopFakes.h"
#include "VardleCore/Stop/Stopper.h"

namespace {

using namespace StopTesting;
using VardleCore::ListenerRole;
using VardleCore::PortRow;
using VardleCore::ProcessRef;
using VardleCore::ProcessStopOutcome;
using VardleCore::StopPlan;
using VardleCore::StopRefusal;

// launchd (1) -> zsh (400) -> server (500) listening on 3000.
class StopExecution : public ::testing::Test {
protected:
    Rig rig;
    // This reference points into the object that rig owns, so rig has to stay declared above it:
    // members are initialised in declaration order. Stoppers built by the rig read the same table,
    // so a change made here shows up in a stop that is already under way.
    FakeEnvironment& env = *rig.environment;

    // Several tests call this again by hand to put the three records back. It overwrites pids 1,
    // 400 and 500 but leaves other pids in place, and listen appends, so a socket that 500 still
    // holds is then listed twice. The spy's sent list, its onSend and the fake clock keep their
    // state.
    void SetUp() override {
        env.add(1, {.ppid = 0, .uid = 0, .startTime = 1, .name = "launchd"});
        env.add(400, {.ppid = 1, .startTime = 400, .name = "zsh", .path = "/bin/zsh", .arguments = {{"zsh"}}});
        add(500, 400, "server");
        env.listen(500, 3000);
    }

    // A startTime of 0 means "derive it from the pid": 500 gets 5000, 510 gets 5100. Tests that
    // pass a value of their own, such as 9999 for pid 500, make the same pid a different process.
    // The path and the single argument follow from the name, which is what the expected ProcessRef
    // values further down rely on.
    void add(std::int32_t pid, std::int32_t ppid, std::string name, std::uint64_t startTime = 0) {
        env.add(pid, {.ppid = ppid,
                      .startTime = startTime ? startTime : static_cast<std::uint64_t>(pid) * 10,
                      .name = name,
                      .path = "/usr/local/bin/" + name,
                      .arguments = {{name}}});
    }

    // Plans through the row overload when a port is given and through the process overload
    // otherwise; only a plan with a port leads to the outcomes about the port. The identity takes
    // the start time from the table at this moment, so a change made after this call is what the
    // re-plan inside stop has to notice.
    StopPlan planFor(std::int32_t pid, std::optional<std::uint16_t> port) {
        auto stopper = rig.stopper();
        const ProcessIdentity identity(pid, env.at(pid).startTime);
        if (port) {
            PortRow row{.port = *port, .pid = pid, .startTime = identity.startTime, .processName = env.at(pid).name,
                        .role = ListenerRole::plainProcess(), .isOwnedByUser = true};
            auto plan = stopper.plan(row);
            // EXPECT is used because gtest's ASSERT macros return without a value and so work only
            // in void functions. The streamed text is evaluated only on failure, so error() is not
            // asked for when there is a plan.
            EXPECT_TRUE(plan.has_value()) << plan.error().description();
            return *plan;
        }
        // Only the identity is filled in here: the name is empty and there is no path and no
        // arguments.
        auto plan = stopper.plan(ProcessRef{identity, "", std::nullopt, {}}, std::nullopt, std::nullopt);
        EXPECT_TRUE(plan.has_value()) << plan.error().description();
        return *plan;
    }

    // The target exits on the signal.
    void exitOnSignal() {
        // The hook runs inside sendTerminate, so the process and its sockets are already gone when
        // the stopper makes its first check. It removes whichever pid the signal was addressed to,
        // which for a promoted plan is the runner and not the process shown.
        rig.sender->onSend = [this](const ProcessIdentity& id) { env.remove(id.pid); };
    }
};

TEST_F(StopExecution, ListenerStoppedPortFreeOneSigtermNoPause) {
    const StopPlan plan = planFor(500, 3000);
    exitOnSignal();
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree());
    EXPECT_EQ(report->message(), "Stopped. Port 3000 is free.");
    EXPECT_EQ(report->plan, plan);
    EXPECT_TRUE(report->survivors.empty());
    ASSERT_EQ(rig.sender->sent.size(), 1u);
    EXPECT_EQ(rig.sender->sent[0], ProcessIdentity(500, 5000));
    EXPECT_TRUE(rig.time.pauses.empty());  // gone at the first check
}

TEST_F(StopExecution, ReplanRefusesBeforeAnythingIsSent) {
    // Each change is applied between planning and stopping; what labels the failure messages,
    // since all cases share the same checks.
    struct Case {
        std::string what;
        std::function<void()> change;
        StopRefusal expected;
    };
    const Case cases[] = {
        {"exited after planning", [&] { env.remove(500); }, StopRefusal::gone()},
        {"a zombie now", [&] { env.zombify(500); }, StopRefusal::gone()},
        {"the pid names another process", [&] { add(500, 400, "server", 9999); }, StopRefusal::identityChanged()},
        {"executed another program", [&] { env.at(500).path = "/usr/bin/other"; }, StopRefusal::identityChanged()},
        {"its path became unreadable", [&] { env.at(500).path.reset(); }, StopRefusal::identityChanged()},
        {"now another user's", [&] { env.at(500).uid = someoneElse; }, StopRefusal::notYours()},
        {"now a shell", [&] { env.at(500).name = "bash"; }, StopRefusal::protectedProgram("bash")},
        {"no longer listens on the port", [&] { env.closeListeners(500); }, StopRefusal::listenerGone(3000)},
        {"listens on another port only",
         [&] {
             // The process stays alive and still listens, but on 3001. Listening somewhere is not
             // enough: the planned port 3000 has to be among its sockets.
             env.closeListeners(500);
             env.listen(500, 3001);
         },
         StopRefusal::listenerGone(3000)},
    };
    for (const auto& c : cases) {
        // Restores record 500 in full after the previous case: owner, name, path, status and start
        // time, and the record itself if it was removed. Without this, planFor would look up a
        // missing pid or plan from the altered record.
        SetUp();
        const StopPlan plan = planFor(500, 3000);
        c.change();
        const auto report = rig.stopper().stop(plan, true);
        ASSERT_FALSE(report.has_value()) << c.what;
        EXPECT_EQ(report.error(), c.expected) << c.what << ": " << report.error().description();
        // The sent list is not cleared between cases, so a signal sent in one case would fail this
        // check in the later ones too.
        EXPECT_TRUE(rig.sender->sent.empty()) << c.what;
    }
}

TEST_F(StopExecution, NamesAndCommandLinesAreNotCompared) {
    const StopPlan plan = planFor(500, 3000);
    // Pid, start time and path stay as they were, and those are what the identity check goes by.
    // The name still counts in another way: renaming the process to "bash" is refused in the test
    // above because that program is protected.
    env.at(500).name = "server-renamed";
    env.at(500).arguments = {{"server", "--other"}};
    exitOnSignal();
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->plan, plan);  // the caller's plan, not the fresh one
    EXPECT_EQ(rig.sender->sent.size(), 1u);
}

TEST_F(StopExecution, PromotedRunnerExitedMeansIdentityChanged) {
    add(450, 400, "npm");
    // Puts npm between the shell and the server: 400 -> 450 -> 500. The row shown is still that of
    // 500, but the plan promotes its runner, so the signal would go to 450.
    env.at(500).ppid = 450;
    const StopPlan plan = planFor(500, 3000);
    ASSERT_EQ(plan.target.pid(), 450);
    env.remove(450);
    // The server itself is alive and still listening, which is why the refusal is identityChanged
    // and not gone: with npm out of the chain, the process to signal is no longer the one the
    // caller agreed to.
    env.at(500).ppid = 1;  // re-parented
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), StopRefusal::identityChanged());
    EXPECT_TRUE(rig.sender->sent.empty());
}

TEST_F(StopExecution, SignalFailedHasNoSurvivorsAndNoWait) {
    // A live child, together with true for the second argument of stop, gives the empty survivors
    // list below its meaning: there was something to report, and the failed signal is the reason
    // it is not reported.
    add(510, 500, "child");
    const StopPlan plan = planFor(500, 3000);
    // The sender answers with an errno value, 0 for success. 1 is EPERM, and its system text
    // appears in the message. No onSend is set, so the target lives on, yet the stopper neither
    // waits for it nor tries again.
    rig.sender->result = 1;
    const auto report = rig.stopper().stop(plan, true);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::signalFailed(1));
    EXPECT_EQ(report->message(), "The stop request could not be delivered (Operation not permitted).");
    EXPECT_TRUE(report->survivors.empty());
    EXPECT_TRUE(rig.time.pauses.empty());
    EXPECT_EQ(rig.sender->sent.size(), 1u);
}

TEST_F(StopExecution, NoSuchProcessCountsAsDelivered) {
    const StopPlan plan = planFor(500, std::nullopt);
    // 3 is ESRCH: the process ended between the last look and the signal. The goal is reached all
    // the same, so the outcome is stopped() and not signalFailed(3). The plan has no port, so the
    // message says nothing about one.
    rig.sender->result = 3;
    rig.sender->onSend = [this](const ProcessIdentity&) { env.remove(500); };
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    EXPECT_EQ(report->message(), "Stopped.");
}

TEST_F(StopExecution, PollsEveryQuarterSecondUntilExit) {
    const StopPlan plan = planFor(500, std::nullopt);
    rig.time.onPause = [this](double now) {
        // onPause sees the clock after it has advanced, so the process goes during the fourth
        // pause (4 x 0.25 = 1.0) and the check after that pause finds it gone. 0.25 is exact in
        // binary, so the sum and the comparison of the recorded pauses are exact as well.
        if (now >= 1.0) env.remove(500);
    };
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    EXPECT_EQ(rig.time.pauses, (std::vector<double>{0.25, 0.25, 0.25, 0.25}));
    EXPECT_EQ(rig.sender->sent.size(), 1u);
}

TEST_F(StopExecution, StillRunningAfterTheWholeWait) {
    struct Case {
        double wait;
        std::size_t pauses;
    };
    // Only whole quarter seconds that fit into the wait are slept: 10 / 0.25 gives 40 pauses, 2.6
    // gives 10 with the remaining 0.1 dropped, and 0.1 gives none. Zero, negative and NaN waits
    // give no pause either, but the signal is still sent and the target is still checked.
    const Case cases[] = {
        {10, 40}, {2.6, 10}, {0.25, 1}, {0.1, 0}, {0, 0}, {-3, 0}, {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        // The target survives every case, so only the clock and the sent list need resetting. Both
        // are counted per case below.
        rig.time = FakeTime{};
        rig.sender->sent.clear();
        const StopPlan plan = planFor(500, 3000);
        const auto report = rig.stopper(c.wait).stop(plan, false);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->outcome, ProcessStopOutcome::stillRunning()) << c.wait;
        EXPECT_EQ(report->message(), "Still running after 10 s \u2014 it may be saving its work; check its terminal.");
        EXPECT_EQ(rig.time.pauses.size(), c.pauses) << c.wait;
        for (double pause : rig.time.pauses) EXPECT_EQ(pause, 0.25);
        EXPECT_EQ(rig.sender->sent.size(), 1u);  // never a second signal
    }
}

TEST_F(StopExecution, ExitMeansNoLiveRecordWithThatStartTime) {
    const StopPlan plan = planFor(500, std::nullopt);
    // The pid is reused by another process during the wait: that counts as exited.
    rig.sender->onSend = [this](const ProcessIdentity&) { add(500, 1, "other", 7777); };
    auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    // A zombie has exited too.
    SetUp();
    // Record 500 has its old start time and normal status again, so this second plan succeeds
    // although the first stop ended with another process under the pid.
    const StopPlan again = planFor(500, std::nullopt);
    rig.sender->onSend = [this](const ProcessIdentity&) { env.zombify(500); };
    report = rig.stopper().stop(again, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    // The fake clock was not reset between the two stops, so this covers both: the reused pid and
    // the zombie were each taken as an exit at the first check.
    EXPECT_TRUE(rig.time.pauses.empty());
}

TEST_F(StopExecution, PromotedTargetExitsButTheShownWorkerLingers) {
    add(450, 400, "npm");
    env.at(500).ppid = 450;
    const StopPlan plan = planFor(500, 3000);
    ASSERT_EQ(plan.target.pid(), 450);
    // Only npm ends. The server that the user was shown keeps its record and its socket, and the
    // stop counts as done only when both the target and the shown process are gone, so the whole
    // wait runs out: 10 s in 40 pauses.
    rig.sender->onSend = [this](const ProcessIdentity&) { env.remove(450); };
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stillRunning());
    EXPECT_EQ(rig.time.pauses.size(), 40u);
    ASSERT_EQ(rig.sender->sent.size(), 1u);
    EXPECT_EQ(rig.sender->sent[0].pid, 450);
}

TEST_F(StopExecution, PortStillUsedByAWorkerThatWasAlreadyListening) {
    // master 450 and a worker 510 both listen; stopping the master's row.
    add(450, 400, "master");
    env.listen(450, 8080);
    add(510, 450, "worker");
    // The worker holds the port before the signal is sent. That is what makes the outcome "still
    // used"; a listener that appears only afterwards is reported as "reopened".
    env.listen(510, 8080);
    const StopPlan plan = planFor(450, 8080);
    rig.sender->onSend = [this](const ProcessIdentity&) {
        env.remove(450);
        // remove does not touch children, so the test hands the orphan to pid 1 itself, as the
        // kernel would.
        env.at(510).ppid = 1;
    };
    auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortStillUsed(ProcessRef{
                                   ProcessIdentity(510, 5100), "worker", "/usr/local/bin/worker", {"worker"}}));
    EXPECT_EQ(report->message(), "Stopped. Port 8080 is still used by worker.");
}

TEST_F(StopExecution, StillUsedByAnUnreadableProcess) {
    add(450, 400, "master");
    env.listen(450, 8080);
    env.listen(777, 8080);  // a socket whose process record cannot be read
    const StopPlan plan = planFor(450, 8080);
    exitOnSignal();
    const auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    // The port is known to be taken, but process() gives nothing for 777, so the outcome carries
    // no ProcessRef and the message falls back to "another process".
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortStillUsed(std::nullopt));
    EXPECT_EQ(report->message(), "Stopped. Port 8080 is still used by another process.");
}

TEST_F(StopExecution, PortReopenedByANewProcessDuringTheWait) {
    const StopPlan plan = planFor(500, 3000);
    // The supervisor starts a new server on the port as soon as the old one ends.
    rig.sender->onSend = [this](const ProcessIdentity&) {
        env.remove(500);
        add(520, 1, "server2");
        // 520 was not among the listeners read before the signal, so it counts as a new one and is
        // named as the process that started the server again.
        env.listen(520, 3000);
    };
    auto report = rig.stopper().stop(plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortReopened(ProcessRef{
                                   ProcessIdentity(520, 5200), "server2", "/usr/local/bin/server2", {"server2"}}));
    EXPECT_EQ(report->message(), "Stopped, but port 3000 is open again \u2014 server2 started it again.");

    // The new listener's record cannot be read.
    SetUp();
    // SetUp leaves 520 and its socket in the table. Left there, it would already be listening on
    // 3000 before the second signal and would count as an old listener, not a new one.
    env.remove(520);
    const StopPlan again = planFor(500, 3000);
    rig.sender->onSend = [this](const ProcessIdentity&) {
        env.remove(500);
        env.listen(888, 3000);
    };
    report = rig.stopper().stop(again, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortReopened(std::nullopt));
    EXPECT_EQ(report->message(), "Stopped, but port 3000 is open again.");
}

TEST_F(StopExecution, ListenersAreReadBeforeTheSignal) {
    const StopPlan plan = planFor(500, 3000);
    // Taken after planning, so that the difference below counts only the reads made by stop
    // itself.
    const int readsBefore = env.socketReads();
    // Starting at -1 makes the checks fail if the hook never runs, since no real count is
    // negative.
    int readsAtSignal = -1;
    int holderReadsAtSignal = -1;
    rig.sender->onSend = [&](const ProcessIdentity&) {
        readsAtSignal = env.socketReads();
        holderReadsAtSignal = env.holderReads();
        env.remove(500);
    };
    ASSERT_TRUE(rig.stopper().stop(plan, false).has_value());
    // The "before" set was read before the signal (the re-plan reads no
    // process but the ones it names), and last the shown process's own
    // sockets, once.
    EXPECT_EQ(readsAtSignal, readsBefore + 1);
    // Compared with 1 and not with an earlier count, so this also shows that planning makes no
    // such read.
    EXPECT_EQ(holderReadsAtSignal, 1);
}

TEST_F(StopExecution, SurvivorsAmongDescendants) {
    // server 500 -> a (510) -> c (530); 500 -> b (520) -> d (540, zombie)
    add(510, 500, "a");
    add(520, 500, "b");
    add(530, 510, "c");
    add(540, 520, "d");
    env.zombify(540);
    auto stopper = rig.stopper();
    std::vector<std::int32_t> order;
    for (const auto& r : stopper.descendants(500)) order.push_back(r.pid());
    EXPECT_EQ(order, (std::vector<std::int32_t>{510, 520, 530, 540}));  // breadth first, zombies included

    const StopPlan plan = planFor(500, std::nullopt);
    rig.sender->onSend = [this](const ProcessIdentity&) {
        env.remove(500);
        env.remove(510);  // exits with its parent
        add(550, 520, "late");  // started after the signal: not a survivor
    };
    const auto report = stopper.stop(plan, true);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stopped());
    std::vector<std::int32_t> survivors;
    for (const auto& r : report->survivors) survivors.push_back(r.pid());
    // The list comes from the descendants noted before the signal, less those that have ended
    // since: 510 has exited, 540 was already a zombie, and 550 was not there yet. 530 stays in the
    // list although its parent 510 is gone, so a survivor need not be reachable from the target
    // any more.
    EXPECT_EQ(survivors, (std::vector<std::int32_t>{520, 530}));

    // Not watched: no survivors.
    SetUp();
    // 500 has live descendants again, 510 and also 520 from the first half, so it is the false
    // passed to stop that keeps the list empty.
    add(510, 500, "a");
    const StopPlan unwatched = planFor(500, std::nullopt);
    rig.sender->onSend = [this](const ProcessIdentity&) { env.remove(500); };
    const auto quiet = rig.stopper().stop(unwatched, false);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->survivors.empty());
}

TEST_F(StopExecution, SurvivorsAreReportedAlsoWhenTheTargetLivesOn) {
    add(510, 500, "child");
    const StopPlan plan = planFor(500, std::nullopt);
    // Nothing reacts to the signal, so the wait of 0.5 s runs out with target and child both
    // alive. The target is reported through the outcome and is not counted among its own
    // survivors.
    const auto report = rig.stopper(0.5).stop(plan, true);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stillRunning());
    ASSERT_EQ(report->survivors.size(), 1u);
    EXPECT_EQ(report->survivors[0].pid(), 510);
}

} // namespace
