// Stop and quit requests and their confirmation over a fake process table:
// which request becomes a pending action and which a notice, what confirming
// does, and the races between requests, sheets and confirmations.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "ActionTestSupport.h"
#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/WorkPools.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::Notice;
using QuorvelVardle::PendingAction;
using VardleCore::ListenerRole;
using VardleCore::PortRow;
using VardleCore::StopRefusal;

namespace {

// Drives an AppModel through stop, quit and container requests without touching a real process.
// Reads of the fake process table pass through a gate that can hold back one pid, and the spy
// records signals instead of sending them. A test makes a request, runs the event loop until a
// pending action or a notice appears, then confirms or cancels by the action's id. The plain tests
// further down need no fixture, as they call static functions of the model and compare the text
// they return.
class ActionRequests : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<StopTesting::FakeEnvironment> table = std::make_shared<StopTesting::FakeEnvironment>();
    // Wraps the same table that the tests edit directly, so a test can remove a process while the
    // model's reads of it are held or still to come.
    std::shared_ptr<GatedEnvironment> gated = std::make_shared<GatedEnvironment>(table);
    std::shared_ptr<StopTesting::SpySender> spy = std::make_shared<StopTesting::SpySender>();
    std::unique_ptr<AppModel> model;

    // The table is filled before the model exists. Start times differ from pids, as in 500 and
    // 5000, so an id such as "stop-500@5000" shows that both parts of the identity were used and
    // not mixed up.
    void SetUp() override {
        table->add(1, {.ppid = 0, .uid = 0, .startTime = 1, .name = "launchd", .path = "/sbin/launchd"});
        // The shell is the parent of both stoppable processes, 500 and 700. Neither of these is an
        // ancestor of the other, so stopping or holding one leaves the other alone.
        table->add(400, {.ppid = 1, .startTime = 400, .name = "-zsh", .path = "/bin/zsh", .arguments = {{"-zsh"}}});
        table->add(500, {.ppid = 400, .startTime = 5000, .name = "node", .path = "/usr/local/bin/node",
                         .arguments = {{"node", "server.js"}}});
        table->listen(500, 3000);
        table->add(700, {.ppid = 400, .startTime = 7000, .name = "codex", .path = "/usr/local/bin/codex",
                         .arguments = {{"codex"}}});
        // The signal ends the process at once.
        spy->onSend = [this](const QuorvelProcess::ProcessIdentity& target) { table->remove(target.pid); };
        model = std::make_unique<AppModel>(environment, std::make_shared<FakeNotifier>(), LaunchOptions{});
        // Must come before the first request: from here on the model plans through the gate and
        // signals through the spy.
        model->setActionEnvironment(TestActionEnvironment::over(gated, spy));
    }

    // Opens both gates first, since a failed assertion may have left one closed and the wait for
    // the model would then not end well. The last spin delivers what is still queued while the
    // model and the fakes exist.
    void TearDown() override {
        for (const std::int32_t pid : {500, 700}) gated->open(pid);
        spinUntil([&] { return !model->isWorking(); });
        spin();
    }

    // Builds a row that the user may stop. The start time is a parameter because it is half of the
    // process identity: 5000 matches the table's entry for pid 500, while 4999 stands for an
    // earlier process with the same pid.
    PortRow row(std::int32_t pid, std::uint16_t port, std::uint64_t startTime) const {
        return PortRow{.port = port,
                       .addresses = {"127.0.0.1"},
                       .pid = pid,
                       .startTime = startTime,
                       .processName = "node",
                       .executablePath = "/usr/local/bin/node",
                       .role = ListenerRole::plainProcess(),
                       .isOwnedByUser = true};
    }

    // Gives a plain string even when nothing is pending, so that comparisons need no check for an
    // empty optional and a failure prints something readable.
    std::string pendingID() const { return model->pending() ? model->pending()->id() : std::string("(none)"); }
    // Planning ends outside the requesting call, so its result has to be awaited. This returns at
    // once if an action with the same id is already pending; clear that one first when the same id
    // is expected again.
    bool waitForPending(const std::string& id) {
        return spinUntil([&] { return pendingID() == id; });
    }
};

// Each case differs from the plain row in one respect, so its refusal has one cause: the owner
// flag, the role, a pid that the table lacks (800), or a start time of 4999 where the table has
// 5000.
TEST_F(ActionRequests, RowRequestsBecomeAPlanOrARefusal) {
    struct Case {
        const char* what;
        PortRow row;
        std::optional<std::string> refusal;  // the notice's message; a plan when absent
    };
    auto notOwned = row(500, 3000, 5000);
    notOwned.isOwnedByUser = false;
    auto forwarder = row(500, 3000, 5000);
    forwarder.role = ListenerRole::containerForwarder("Docker");
    const Case cases[] = {
        {"plain", row(500, 3000, 5000), std::nullopt},
        {"another user's", notOwned, StopRefusal::notYours().message()},
        {"a forwarder", forwarder, StopRefusal::notAPlainProcess(ListenerRole::containerForwarder("Docker")).message()},
        {"exited", row(800, 3000, 8000), StopRefusal::gone().message()},
        {"pid reused", row(500, 3000, 4999), StopRefusal::identityChanged().message()},
    };
    for (const auto& c : cases) {
        // What was there before: a plan leaves the notice, a refusal the pending action.
        const auto earlierNotice = Notice::make("Earlier", "earlier");
        // Both are set afresh in each pass, so the stop that the first case leaves pending is not
        // mistaken for the result of the next one.
        model->setNotice(earlierNotice);
        model->setPending(PendingAction::quitApp("Earlier", "/Applications/Earlier.app"));

        // The planning reads stay held until the request has returned.
        gated->close(c.row.pid);
        model->requestStop(c.row);
        EXPECT_EQ(pendingID(), "quit-/Applications/Earlier.app") << c.what << ": the request returns at once";
        gated->open(c.row.pid);
        if (c.refusal) {
            // A notice is present from the start, so waiting for just any notice would succeed at
            // once. The changed id shows that the refusal has arrived.
            ASSERT_TRUE(spinUntil([&] { return model->notice()->id != earlierNotice.id; })) << c.what;
            EXPECT_EQ(model->notice()->title, "Vardle will not stop this") << c.what;
            EXPECT_EQ(model->notice()->message, *c.refusal) << c.what;
            EXPECT_FALSE(model->notice()->detail) << c.what;
            EXPECT_TRUE(model->notice()->survivors.empty()) << c.what;
            EXPECT_EQ(pendingID(), "quit-/Applications/Earlier.app") << c.what;
        } else {
            ASSERT_TRUE(waitForPending("stop-500@5000")) << c.what;
            const auto* stop = model->pending()->get<PendingAction::Stop>();
            ASSERT_NE(stop, nullptr);
            // A request made from a row carries the port but no session, which is how the sheet's
            // data differs from that of a session request for the same kind of process.
            EXPECT_FALSE(stop->session);
            EXPECT_EQ(stop->plan.port, std::optional<std::uint16_t>(3000));
            EXPECT_EQ(model->notice()->id, earlierNotice.id) << c.what;
        }
    }
    EXPECT_TRUE(spy->sent.empty()) << "a request never signals";
}

// The same process, 700 started at 7000, is requested in three ways. The pending id is the same
// for the session and the bare process, as it is built from pid and start time, while the session
// flag, label and port tell what was asked.
TEST_F(ActionRequests, SessionAndSingleProcessRequests) {
    auto managed = session(700, VardleCore::AgentTool::codex, "1.2");
    managed.root.identity = {700, 7000};
    managed.managedBy = "Cursor";
    model->requestStop(managed);
    // Checked without spinning: the refusal of a managed session is there when the request
    // returns, with no planning in between.
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "Managed by Cursor");
    EXPECT_EQ(model->notice()->message, "Managed by the Cursor app. Quit the session there.");
    // Gives a planning that was started by mistake time to deliver its action before the check
    // that there is none.
    spin();
    EXPECT_FALSE(model->pending()) << "nothing is planned for a managed session";

    // A copy that differs only in having no manager, so the plan that follows can be put down to
    // that one field.
    auto own = managed;
    own.managedBy.reset();
    model->requestStop(own);
    ASSERT_TRUE(waitForPending("stop-700@7000"));
    const auto* stop = model->pending()->get<PendingAction::Stop>();
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->session);
    EXPECT_EQ(stop->plan.label, std::optional<std::string>("Codex 1.2"));

    // The next request leads to the same id. Without clearing the pending action, the wait would
    // be met by the session's plan and the checks below would look at the wrong one.
    model->setPending(std::nullopt);
    model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}});
    ASSERT_TRUE(waitForPending("stop-700@7000"));
    stop = model->pending()->get<PendingAction::Stop>();
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->session);
    EXPECT_FALSE(stop->plan.port);
    EXPECT_FALSE(stop->plan.label);
}

// The result is checked right after the call, since a quit request reads no process table and
// plans nothing in the background. For a helper nested in Bar.app inside Foo.app, the outer
// Foo.app is named, as that is the application the user sees.
TEST_F(ActionRequests, QuitRequestsNameTheFirstBundleInThePath) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> bundle;  // a notice when absent
    };
    const Case cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "/Applications/Foo.app"},
        {"/Applications/Foo.app/Contents/Frameworks/Bar.app/Contents/MacOS/Bar", "/Applications/Foo.app"},
        {"/opt/Tool.app/tool", "/opt/Tool.app"},
        {"/usr/local/bin/foo", std::nullopt},
        {"/opt/Tool.app", std::nullopt},  // the bundle itself is no program inside it
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so that the absence of an action or of a notice says
        // something about this case.
        model->setPending(std::nullopt);
        model->setNotice(std::nullopt);
        auto quitRow = row(500, 3000, 5000);
        quitRow.executablePath = c.path;
        model->requestQuit(quitRow, "Foo");
        if (c.bundle) {
            EXPECT_EQ(pendingID(), "quit-" + *c.bundle) << c.path.value_or("(none)");
            EXPECT_FALSE(model->notice());
        } else {
            EXPECT_FALSE(model->pending());
            ASSERT_TRUE(model->notice());
            EXPECT_EQ(model->notice()->title, "Cannot quit Foo");
            EXPECT_EQ(model->notice()->message, "Vardle could not find the application. Quit it from its own menu.");
        }
    }
}

// The order of finishing decides, not the order of asking. Process 500 is requested first but
// held, so 700 becomes pending; once the gate opens, the plan for 500 replaces it.
TEST_F(ActionRequests, OfTwoQuickRequestsTheLastToFinishIsPending) {
    gated->close(500);
    model->requestStop(row(500, 3000, 5000));  // waits at the gate
    model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}});
    ASSERT_TRUE(waitForPending("stop-700@7000"));
    gated->open(500);
    EXPECT_TRUE(waitForPending("stop-500@5000"));
}

// Confirming and cancelling take the id of the action that was on screen. If they acted on
// whatever is pending, a click meant for 700 would stop 500, whose plan arrived in the meantime.
TEST_F(ActionRequests, AConfirmationActsOnlyOnTheActionItsSheetShowed) {
    model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}});
    ASSERT_TRUE(waitForPending("stop-700@7000"));
    const std::string shown = pendingID();  // the sheet is up for this one
    // A planning that ends now replaces the pending action under the sheet.
    model->requestStop(row(500, 3000, 5000));
    ASSERT_TRUE(waitForPending("stop-500@5000"));

    // The click meant for the old sheet, and its Cancel, do nothing.
    model->confirm(shown);
    model->cancelPending(shown);
    // Lets a wrongly started stop show itself as work, a signal or a refresh before the checks
    // that there was none.
    spin();
    EXPECT_EQ(pendingID(), "stop-500@5000");
    EXPECT_FALSE(model->isWorking());
    EXPECT_TRUE(spy->sent.empty());
    EXPECT_TRUE(environment->readGrants.empty()) << "no refresh";

    // The new sheet's confirmation stops the process it shows.
    std::vector<bool> working;
    // Connected before the confirmation, because the change to working happens early and would
    // otherwise be missed. Exactly one change to true and one back to false are expected.
    QObject::connect(model.get(), &AppModel::isWorkingChanged, [&] { working.push_back(model->isWorking()); });
    model->confirm("stop-500@5000");
    // The action is taken off at once, while the stop itself is still to be awaited, so a second
    // click on the sheet finds nothing to confirm.
    EXPECT_FALSE(model->pending());
    ASSERT_TRUE(spinUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(working, (std::vector<bool>{true, false}));
    // One signal, addressed to pid and start time together. The spy then removes the process from
    // the table, which is why the outcome below is "Stopped" and not a wait that runs out.
    EXPECT_EQ(spy->sent, (std::vector<QuorvelProcess::ProcessIdentity>{{500, 5000}}));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "node");
    EXPECT_EQ(model->notice()->message, "Stopped. Port 3000 is free.");
    EXPECT_TRUE(model->notice()->survivors.empty());
    // No grant had been recorded before the confirmation, as checked above, so this one belongs to
    // the finished stop.
    EXPECT_EQ(environment->readGrants.size(), 1u) << "one refresh after the action";

    // A dismissal meant for an older notice leaves the current one.
    const auto current = model->notice()->id;
    // Dismissal goes by id like cancelling does, so closing an older notice late cannot hide an
    // outcome that the user has not read yet.
    model->dismissNotice(Notice::make("Older", "older").id);
    EXPECT_EQ(model->notice()->id, current);
    model->dismissNotice(current);
    EXPECT_FALSE(model->notice());
}

// An id that matches no pending action is ignored completely: no work starts, nothing is refreshed
// and no notice appears.
TEST_F(ActionRequests, ConfirmingNothingDoesNothing) {
    model->confirm("stop-500@5000");
    spin();
    EXPECT_FALSE(model->isWorking());
    EXPECT_TRUE(environment->readGrants.empty());
    EXPECT_FALSE(model->notice());
}

// A plan is a snapshot, so the confirmation checks the process again before it signals. Here the
// process leaves the table between the two, and the user gets the same text that a request for an
// exited process gives.
TEST_F(ActionRequests, AProcessThatExitedSinceThePlanGetsNothing) {
    model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}});
    ASSERT_TRUE(waitForPending("stop-700@7000"));
    table->remove(700);
    model->confirm("stop-700@7000");
    ASSERT_TRUE(spinUntil([&] { return !model->isWorking(); }));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "Vardle did not send anything");
    EXPECT_EQ(model->notice()->message, StopRefusal::gone().message());
    EXPECT_TRUE(spy->sent.empty());
    EXPECT_EQ(environment->readGrants.size(), 1u) << "the model still refreshes";
}

// One survivor takes the singular "process is", two or more the plural "processes are"; the second
// sentence stays the same.
TEST(ActionNotices, SurvivorParagraph) {
    EXPECT_EQ(AppModel::survivorParagraph(1), "1 process is still running below it. Each can be stopped on its own.");
    EXPECT_EQ(AppModel::survivorParagraph(2), "2 processes are still running below it. Each can be stopped on its own.");
    EXPECT_EQ(AppModel::survivorParagraph(3), "3 processes are still running below it. Each can be stopped on its own.");
}

// Covers how a finished container command becomes a notice: which title is used, which parts make
// up the message, and that the command line is kept as the detail.
TEST(ActionNotices, ContainerReports) {
    QuorvelVardle::ContainerRequest request;
    request.title = "Remove untagged images";
    // The socket path contains a blank, so the displayed command must put that one argument in
    // quotes; the others stay bare.
    const VardleCore::DockerCommand command{"/usr/bin/docker", {"-H", "unix:///s p/d.sock", "image", "rm", "abc"}};
    const std::string display = "/usr/bin/docker -H 'unix:///s p/d.sock' image rm abc";
    const std::string note = "A note.";
    struct Case {
        const char* what;
        VardleCore::ActionReport report;
        std::string title, message;
    };
    // After the command, each report gives the success flag, output, error text, stop outcome,
    // disk readings before and after, and the note. A failure shows only the error text or a
    // fallback. A stop outcome replaces the output, so "abc" and the readings 5 and 5 are not
    // shown. Otherwise output, disk line and note are joined by blank lines and empty parts are
    // skipped; the disk line needs both readings. Units are decimal, so 1,500,000 reads as 1.5 MB,
    // and the largest unsigned count is capped at the signed maximum, about 9.22 EB.
    const Case cases[] = {
        {"failed, no error text", {command, false, "out", "", std::nullopt, 1, 2, std::nullopt},
         "The command failed", "No details were given."},
        {"failed", {command, false, "", "Error: in use", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "The command failed", "Error: in use"},
        {"clean-up with both readings",
         {command, true, "Deleted: x", "", std::nullopt, 2'000'000, 1'500'000, note},
         "Remove untagged images",
         "Deleted: x\n\nDisk image on this computer: 2 MB → 1.5 MB\n\nA note."},
        {"clean-up, empty output, one reading",
         {command, true, "", "", std::nullopt, 2'000'000, std::nullopt, note},
         "Remove untagged images", "A note."},
        {"a count beyond the signed range",
         {command, true, "", "", std::nullopt, std::numeric_limits<std::uint64_t>::max(), 0, note},
         "Remove untagged images",
         "Disk image on this computer: 9.22 EB → 0 bytes\n\nA note."},
        {"stopped", {command, true, "abc", "", VardleCore::StopOutcome::stopped, 5, 5, std::nullopt},
         "Remove untagged images", "Stopped."},
        {"still running", {command, true, "", "", VardleCore::StopOutcome::stillRunning, std::nullopt, std::nullopt,
                           std::nullopt},
         "Remove untagged images", "Still running after 10 s. Vardle does not force it."},
        {"unknown", {command, true, "", "", VardleCore::StopOutcome::unknown, std::nullopt, std::nullopt,
                     std::nullopt},
         "Remove untagged images", "Asked it to stop."},
        {"nothing to say", {command, true, "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "Remove untagged images", ""},
    };
    for (const auto& c : cases) {
        const auto notice = AppModel::notice(c.report, request);
        EXPECT_EQ(notice.title, c.title) << c.what;
        EXPECT_EQ(notice.message, c.message) << c.what;
        // The command is kept for failures too, so the user can see what was run whatever the
        // outcome.
        EXPECT_EQ(notice.detail, std::optional<std::string>(display)) << c.what;
        EXPECT_TRUE(notice.survivors.empty()) << c.what;
    }
}

// Every untagged image was tagged between the listing and the confirmation:
// the tool was not run, so the notice is not the request's success, has no
// disk line and shows no command.
TEST(ActionNotices, ACleanUpThatRanNothing) {
    QuorvelVardle::ContainerRequest request;
    // Phrased as a question with a count, so the check of the title below would notice if the
    // request's own title were carried over.
    request.title = "Remove 2 untagged images?";
    const std::string kept = "None of the images is still untagged; they were left alone, so nothing was run.";
    struct Case {
        const char* what;
        VardleCore::ActionReport report;
        std::string message;
    };
    // The success flag is false here as in a failed command; the absent command is what tells the
    // two apart. Equal readings, such as 2,000,000 twice, add no disk line, and a fallback
    // sentence stands in when there is no note.
    const Case cases[] = {
        {"both readings and the note", {std::nullopt, false, "", "", std::nullopt, 2'000'000, 2'000'000, kept}, kept},
        {"no readings", {std::nullopt, false, "", "", std::nullopt, std::nullopt, std::nullopt, kept}, kept},
        {"no note", {std::nullopt, false, "", "", std::nullopt, 1, 1, std::nullopt}, "Nothing was left to do."},
    };
    for (const auto& c : cases) {
        const auto notice = AppModel::notice(c.report, request);
        EXPECT_EQ(notice.title, "Nothing was run") << c.what;
        EXPECT_EQ(notice.message, c.message) << c.what;
        EXPECT_EQ(notice.message.find("disk"), std::string::npos) << c.what;
        EXPECT_EQ(notice.detail, std::nullopt) << c.what;
        EXPECT_TRUE(notice.survivors.empty()) << c.what;
    }
}

} // namespace

// ---- Container requests ----

namespace {

// Builds a valid request to stop a container. Pass std::nullopt for a runtime without a socket, or
// another path to vary only that part of the command.
QuorvelVardle::ContainerRequest stopRequest(std::optional<std::string> socket = "/tmp/colima/docker.sock") {
    QuorvelVardle::ContainerRequest request;
    request.runtime = runtime("Colima", std::move(socket));
    request.action = VardleCore::ContainerAction::stopContainer("c0ffee012345");
    request.title = "Stop container db?";
    return request;
}

} // namespace

// The sheet shows either the full command or the text that no tool was found, never a partial
// command. A missing tool, a missing or relative socket path and an unacceptable container id all
// lead to that text.
TEST(PrepareContainer, TheCommandTextIsTheCommandTheToolWillRunOrSaysThereIsNone) {
    const std::string notFound = PendingAction::toolNotFoundText;
    const std::string docker = "/usr/local/bin/docker";
    struct Case {
        const char* what;
        QuorvelVardle::ContainerRequest request;
        std::optional<std::string> tool;
        std::string text;
    };
    auto badID = stopRequest();
    // An id that begins with dashes would be read by the docker tool as options, so it must not
    // get into a command.
    badID.action = VardleCore::ContainerAction::stopContainer("--rm -f");
    const Case cases[] = {
        {"tool and socket", stopRequest(), docker,
         docker + " -H unix:///tmp/colima/docker.sock kill --signal=TERM c0ffee012345"},
        {"a socket path with a blank is quoted", stopRequest("/tmp/my runtime/docker.sock"), docker,
         docker + " -H 'unix:///tmp/my runtime/docker.sock' kill --signal=TERM c0ffee012345"},
        {"no tool", stopRequest(), std::nullopt, notFound},
        {"no socket", stopRequest(std::nullopt), docker, notFound},
        {"a relative socket path", stopRequest("relative/docker.sock"), docker, notFound},
        {"an invalid container id", badID, docker, notFound},
    };
    for (const Case& c : cases) {
        TestActionEnvironment environment;
        environment.tool = c.tool;
        const PendingAction action = AppModel::prepareContainer(environment, c.request);
        const auto* container = action.get<PendingAction::Container>();
        ASSERT_NE(container, nullptr) << c.what;
        EXPECT_EQ(container->commandText, c.text) << c.what;
        // The path found is kept even when the socket or the id rules the command out, so the text
        // and not the path tells whether there is a command to run.
        EXPECT_EQ(container->dockerPath, c.tool) << c.what;
        // The id depends on the request and not on the tool that was found, so a caller can work
        // it out before the preparation ends.
        EXPECT_EQ(action.id(), PendingAction::container(c.request).id()) << c.what;
    }
}

TEST_F(ActionRequests, AContainerRequestIsPendingOncePreparedWithTheToolItWillRun) {
    // Keeps a pointer to the environment that the model uses, so the tool can be made to vanish
    // and come back between the steps below.
    auto actions = TestActionEnvironment::over(gated, spy);
    actions->tool = "/usr/local/bin/docker";
    model->setActionEnvironment(actions);
    const auto request = stopRequest();
    model->requestContainer(request);
    ASSERT_TRUE(waitForPending(PendingAction::container(request).id()));
    const auto* container = model->pending()->get<PendingAction::Container>();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->dockerPath, "/usr/local/bin/docker");
    EXPECT_EQ(container->commandText,
              "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock kill --signal=TERM c0ffee012345");

    // Without a tool the confirmation runs nothing and says why, even when a
    // tool appears after the sheet was shown. (The same action again: once
    // the first is no longer pending.)
    model->cancelPending(model->pending()->id());
    actions->tool = std::optional<std::string>(); // no tool anywhere
    const auto second = stopRequest();
    model->requestContainer(second);
    ASSERT_TRUE(waitForPending(PendingAction::container(second).id()));
    // The tool is back before the confirmation, yet the notice must still say it was not found:
    // what was prepared for the sheet decides, so no command runs that the user was not shown.
    actions->tool = "/usr/local/bin/docker";
    model->confirm(model->pending()->id());
    ASSERT_TRUE(spinUntil([&] { return model->notice().has_value(); }));
    EXPECT_EQ(model->notice()->title, "Docker command-line tool not found");
}

// One request at a time for each thing: requests for a row, process,
// session, application or container action made while one for it is being
// planned or its confirmation waits do nothing (a double or triple Return on
// a row's "Stop…" opens one confirmation); once it is cancelled, a request
// plans again; one made while its stop is carried out does nothing either.
TEST_F(ActionRequests, OneRequestAtATimeForEachThing) {
    auto actions = TestActionEnvironment::over(gated, spy);
    actions->tool = "/usr/local/bin/docker";
    model->setActionEnvironment(actions);
    auto own = session(700, VardleCore::AgentTool::codex, "1.2");
    own.root.identity = {700, 7000};
    // The path has to lie inside a bundle; otherwise the quit request would end in a notice and
    // not in a pending action.
    PortRow app = row(500, 3000, 5000);
    app.executablePath = "/Applications/Foo.app/Contents/MacOS/Foo";
    struct Case {
        const char* what;
        std::function<void()> request;
        std::int32_t gate; // the pid whose planning waits at the gate, or 0
    };
    // The process and the session are both pid 700 started at 7000, so each case must leave
    // nothing pending or the next one would be taken for a repeat. Quitting and container actions
    // have no gate, as their requests do not read the gated table.
    const Case cases[] = {
        {"a row", [&] { model->requestStop(row(500, 3000, 5000)); }, 500},
        {"a process", [&] { model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}}); }, 700},
        {"a session", [&] { model->requestStop(own); }, 700},
        {"an application", [&] { model->requestQuit(app, "Foo"); }, 0},
        {"a container action", [&] { model->requestContainer(stopRequest()); }, 0},
    };
    for (const Case& c : cases) {
        int changes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(model.get(), &AppModel::pendingChanged, [&] { ++changes; });
        // Holds the first planning until all three requests have been made, so the second and
        // third surely arrive while it is under way.
        if (c.gate != 0) gated->close(c.gate);
        for (int i = 0; i < 3; ++i) c.request();
        if (c.gate != 0) gated->open(c.gate);
        ASSERT_TRUE(spinUntil([&] { return model->pending().has_value(); })) << c.what;
        // A second planning would deliver its action a little later; this gives it the chance to
        // be counted.
        spin();
        EXPECT_EQ(changes, 1) << c.what << ": three requests, one confirmation";
        const std::string shown = pendingID();
        c.request();
        spin();
        EXPECT_EQ(changes, 1) << c.what << ": a request while its confirmation waits";
        EXPECT_EQ(pendingID(), shown) << c.what;
        model->cancelPending(shown);
        c.request();
        ASSERT_TRUE(spinUntil([&] { return model->pending().has_value(); })) << c.what;
        // The count runs 1 for the first confirmation, 2 for its cancelling and 3 for the new one.
        EXPECT_EQ(changes, 3) << c.what << ": once cancelled, a request plans again";
        model->cancelPending(pendingID());
        // The slot refers to the counter of this pass, which goes out of scope here while the
        // model lives on.
        QObject::disconnect(counting);
    }
    EXPECT_FALSE(model->notice());

    // Confirmed: while the stop is carried out (it waits at the gate), a
    // request for the row does nothing; the notice is the stop's outcome.
    model->requestStop(row(500, 3000, 5000));
    ASSERT_TRUE(waitForPending("stop-500@5000"));
    // Closed only after the plan is pending, so what waits at the gate is the check that the
    // confirmation makes before it signals.
    gated->close(500);
    model->confirm("stop-500@5000");
    model->requestStop(row(500, 3000, 5000));
    gated->open(500);
    ASSERT_TRUE(spinUntil([&] { return !model->isWorking(); }));
    spin();
    EXPECT_FALSE(model->pending());
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "node");
    // A single signal shows that the repeated request neither started a second stop nor disturbed
    // the first.
    EXPECT_EQ(spy->sent, (std::vector<QuorvelProcess::ProcessIdentity>{{500, 5000}}));
}

// A planning that does not end (a read of the process table that hangs, as on
// a network file system that stopped answering) gives its thing back after the
// bound, with a notice; a new request for it is planned, and the stuck
// planning's late result is dropped.
TEST_F(ActionRequests, APlanningThatDoesNotEndGivesItsThingBack) {
    auto actions = TestActionEnvironment::over(gated, spy);
    actions->tool = "/usr/local/bin/docker";
    model->setActionEnvironment(actions);
    auto own = session(700, VardleCore::AgentTool::codex, "1.2");
    own.root.identity = {700, 7000};
    const std::string stopTitle = "Could not prepare the stop";
    struct Case {
        const char* what;
        std::function<void(std::shared_ptr<Latch>)> hold;
        std::function<void()> request;
        std::string title, message;
        std::string pending; // how the id of the planned action begins
    };
    // Each hold catches only the next read or tool lookup, so a repeated request gets through
    // while the first is still stuck. The container action is held in its search for the tool, as
    // it does not depend on a process.
    const Case cases[] = {
        {"a row", [&](auto latch) { gated->holdNextRead(500, latch); },
         [&] { model->requestStop(row(500, 3000, 5000)); }, stopTitle,
         "Could not prepare the stop of node within 10 seconds. Try again.", "stop-500@5000"},
        {"a session", [&](auto latch) { gated->holdNextRead(700, latch); }, [&] { model->requestStop(own); },
         stopTitle, "Could not prepare the stop of Codex 1.2 within 10 seconds. Try again.", "stop-700@7000"},
        {"a process", [&](auto latch) { gated->holdNextRead(700, latch); },
         [&] { model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}}); }, stopTitle,
         "Could not prepare the stop of codex within 10 seconds. Try again.", "stop-700@7000"},
        {"a container action", [&](auto latch) { actions->holdNextToolLookup(latch); },
         [&] { model->requestContainer(stopRequest()); }, "Could not prepare the command",
         "Could not prepare the command within 10 seconds. Try again.", "container-"},
    };
    for (const Case& c : cases) {
        model->setNotice(std::nullopt);
        const auto latch = std::make_shared<Latch>();
        c.hold(latch);
        c.request();
        // The clock may move only once the worker is stuck. With a bound of 10 seconds, as the
        // message states, it then goes to 9.5, where nothing may happen yet, and on to 10.
        ASSERT_TRUE(spinUntil([&] { return latch->waiting() == 1; })) << c.what;
        environment->advance(AppModel::planBoundSeconds - 0.5);
        spin();
        EXPECT_FALSE(model->notice()) << c.what << ": within the bound";
        environment->advance(0.5);
        ASSERT_TRUE(spinUntil([&] { return model->notice().has_value(); })) << c.what;
        EXPECT_EQ(model->notice()->title, c.title) << c.what;
        EXPECT_EQ(model->notice()->message, c.message) << c.what;
        EXPECT_FALSE(model->pending()) << c.what;

        // Remembered so that the end of the pass can tell this notice from a new one with the same
        // text.
        const QUuid timedOut = model->notice()->id;
        c.request();
        ASSERT_TRUE(spinUntil([&] { return pendingID().starts_with(c.pending); })) << c.what << ": given back";
        model->cancelPending(pendingID());
        // Order matters: the release lets the stuck worker finish, the pool is waited for in real
        // time and not on the fake clock, and the spin then delivers any result it posted.
        // Checking earlier could miss a late action.
        latch->release();
        ASSERT_TRUE(QuorvelVardle::WorkPools::actions().waitForDone(10000)) << c.what;
        spin();
        EXPECT_FALSE(model->pending()) << c.what << ": the late result is dropped";
        EXPECT_EQ(model->notice()->id, timedOut) << c.what;
    }
}

// Plannings stuck for good hold their threads for good: more of them than the
// pool has threads still leave room for a later planning.
TEST_F(ActionRequests, StuckPlanningsDoNotHoldUpLaterOnes) {
    const auto latch = std::make_shared<Latch>();
    // One more than the pool has threads, so that at least one planning has to queue behind the
    // stuck ones.
    const int stuck = QuorvelVardle::WorkPools::actionThreadCount + 1;
    for (int i = 0; i < stuck; ++i) {
        // Each planning gets a process of its own, since repeated requests for one process would
        // be ignored and would fill only one thread.
        const std::int32_t pid = 1000 + i;
        table->add(pid, {.ppid = 400, .startTime = std::uint64_t(pid), .name = "worker",
                         .path = "/usr/local/bin/worker", .arguments = {{"worker"}}});
        gated->holdNextRead(pid, latch);
        model->requestStop(VardleCore::ProcessRef{{pid, std::uint64_t(pid)}, "worker", std::nullopt, {}});
    }
    // Shows that the pool is full: every thread is held at the latch and the extra planning has
    // not begun.
    ASSERT_TRUE(spinUntil([&] { return latch->waiting() == QuorvelVardle::WorkPools::actionThreadCount; }));
    environment->advance(AppModel::planBoundSeconds);
    // Each planning given up lets the pool start one more thread: the queued
    // one runs, and so does the next request.
    EXPECT_TRUE(spinUntil([&] { return latch->waiting() == stuck; }));
    model->requestStop(VardleCore::ProcessRef{{700, 7000}, "codex", std::nullopt, {}});
    EXPECT_TRUE(waitForPending("stop-700@7000"));
    // Has to come before the wait for the pool, which could not empty while its workers are held.
    // The pool is shared, so they should be finished before another test uses it.
    latch->release();
    ASSERT_TRUE(QuorvelVardle::WorkPools::actions().waitForDone(10000));
    spin();
}

// A confirmed stop whose check again does not end is given up after the
// planning bound plus the stopper's wait: the row is given back, and the stop
// never signals once its checks end late.
TEST_F(ActionRequests, AConfirmedStopThatDoesNotEndIsGivenUpAndNeverSignalsLate) {
    model->requestStop(row(500, 3000, 5000));
    ASSERT_TRUE(waitForPending("stop-500@5000"));
    // Set up after the plan is pending, so the planning reads are past and the hold catches the
    // check made on confirming.
    const auto latch = std::make_shared<Latch>();
    gated->holdNextRead(500, latch);
    model->confirm("stop-500@5000");
    ASSERT_TRUE(spinUntil([&] { return latch->waiting() == 1; }));
    // The bound has two parts, the time for checking again and the time a stop may wait for the
    // process to end. Together they make the 20 seconds in the message, so the clock stops at 19.5
    // first.
    const double bound = AppModel::planBoundSeconds + QuorvelVardle::ActionEnvironment().stopWaitSeconds();
    environment->advance(bound - 0.5);
    spin();
    EXPECT_TRUE(model->isWorking()) << "within the bound";
    environment->advance(0.5);
    ASSERT_TRUE(spinUntil([&] { return !model->isWorking(); }));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->title, "Vardle did not send anything");
    EXPECT_EQ(model->notice()->message, "Could not check node again within 20 seconds, so nothing was sent. Try again.");

    const QUuid givenUp = model->notice()->id;
    // The hold was used up by the stuck check, so this planning reads the table freely while the
    // old worker still waits.
    model->requestStop(row(500, 3000, 5000));
    ASSERT_TRUE(waitForPending("stop-500@5000")) << "the row is given back";
    model->cancelPending("stop-500@5000");
    latch->release();
    ASSERT_TRUE(QuorvelVardle::WorkPools::actions().waitForDone(10000));
    spin();
    // Process 500 is still in the table with the same start time, so the late check finds a valid
    // target. Having been given up is what keeps the stop from signalling.
    EXPECT_TRUE(spy->sent.empty()) << "the stop given up sends nothing";
    EXPECT_EQ(model->notice()->id, givenUp) << "its late result is dropped";
}
