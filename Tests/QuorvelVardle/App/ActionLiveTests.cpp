// Confirmed actions carried out for real: stops and a quit of children this
// test started (signalled only through the guard sender), and container
// actions on objects this test creates on the test run's own engine, with the
// real docker command-line tool. Nothing else is ever acted on.

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ActionTestSupport.h"
#include "AppTestFixtures.h"
#include "Common/Text.h"
#include "FakeAppEnvironment.h"
#include "Platform/HomeFolder.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelVardle/App/AppModel.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "VardleCore/Containers/TestEngines.h"
#include "VardleCore/Containers/VMDiskMeter.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/PortScanner.h"
#include "Support/LiveRequirement.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::ContainerRequest;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::PendingAction;
using QuorvelVardle::RuntimeState;
using TestSupport::ChildProcess;

namespace {

// Pairs the pid with the start time, so that a later process given the same pid does not compare
// equal. The start time is 0 when the process cannot be read.
QuorvelProcess::ProcessIdentity identityOf(pid_t pid) {
    const auto info = QuorvelProcess::ProcessReader::bsdInfo(pid);
    return {pid, info ? info->startTime : 0};
}

// True only if the child ended within 20 seconds and SIGTERM was what ended it. A timeout, a
// normal exit or another signal gives false.
bool diedOfSIGTERM(ChildProcess& child) {
    const auto status = child.wait(std::chrono::seconds(20));
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM;
}

// Drives a real AppModel in the steps a user takes: a request leaves a pending question, its
// confirmation starts the work, and the result arrives as a notice. The notifier and the app
// environment are fakes, while signals go through the guard, which records them for the tests to
// compare.
class LiveActions : public ::testing::Test {
protected:
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::shared_ptr<TestActionEnvironment> actions = std::make_shared<TestActionEnvironment>();
    std::shared_ptr<TestSupport::GuardSignalSender> guard = std::make_shared<TestSupport::GuardSignalSender>();
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        // The guard is put in place before the model gets the environment, so the model has no
        // chance to send through another sender.
        actions->sender = guard;
        model = std::make_unique<AppModel>(environment, std::make_shared<FakeNotifier>(), LaunchOptions{});
        model->setActionEnvironment(actions);
    }
    void TearDown() override {
        // Lets work still under way finish before the fixture's members are destroyed, even when a
        // test has stopped early; the last spin then handles the events left over.
        spinUntil([&] { return !model->isWorking(); }, 150000);
        spin();
    }

    // The placeholder matches no real id, so a waiting test goes on waiting, and a failure message
    // has something to print.
    std::string pendingID() const { return model->pending() ? model->pending()->id() : std::string("(none)"); }

    // Confirms what is pending and waits for the action and its refresh.
    void confirmAndWait() {
        ASSERT_TRUE(model->pending());
        model->confirm(model->pending()->id());
        ASSERT_TRUE(spinUntil([&] { return !model->isWorking(); }, 150000));
        // The callers read through notice() straight after this, so it must hold a value.
        ASSERT_TRUE(model->notice());
    }
};

TEST_F(LiveActions, AListenerConfirmedFromItsRowDiesOfSIGTERMAndItsPortIsFree) {
    auto listener = ChildProcess::listen("127.0.0.1");
    ASSERT_GT(listener.port, 0);
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string home = Platform::homeFolder();
    const VardleCore::LiveProcessEnvironment table(std::make_shared<VardleCore::SystemCommandRunner>(10));
    const VardleCore::PortScanner scanner(table, VardleCore::ListenerClassifier(uid, home),
                                          VardleCore::ProjectResolver(home, true), uid);
    std::optional<VardleCore::PortRow> row;
    // The scan covers the machine's real listeners, so both the pid and the port must match to
    // pick out this test's own.
    for (const auto& candidate : scanner.scan({})) {
        if (candidate.pid == listener.child.pid() && candidate.port == listener.port) row = candidate;
    }
    ASSERT_TRUE(row) << "the listener's row";

    model->requestStop(*row);
    // The id is built from the pid and start time, so matching it shows that the question is about
    // this very process and not just some stop.
    const std::string expected = "stop-" + identityOf(listener.child.pid()).description();
    ASSERT_TRUE(spinUntil([&] { return pendingID() == expected; })) << pendingID();
    confirmAndWait();

    EXPECT_EQ(model->notice()->title, row->processName);
    EXPECT_EQ(model->notice()->message, "Stopped. Port " + std::to_string(listener.port) + " is free.");
    EXPECT_TRUE(model->notice()->survivors.empty());
    // Exactly one request, for the listener. Its identity is read before the wait below: a child
    // that has died but has not been waited for still has its process entry, with its start time.
    EXPECT_EQ(guard->requests(), (std::vector<QuorvelProcess::ProcessIdentity>{identityOf(listener.child.pid())}));
    EXPECT_TRUE(guard->refused().empty());
    EXPECT_TRUE(diedOfSIGTERM(listener.child));
}

// A listener on 127.0.0.1 that prints "port N", closes its listener on the
// first line of its standard input and prints "closed", then lives on until
// its standard input ends.
constexpr const char* closingListenerScript = R"PY(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
s.listen(8)
print("port", s.getsockname()[1], flush=True)
sys.stdin.readline()
s.close()
print("closed", flush=True)
sys.stdin.read()
)PY";

TEST_F(LiveActions, AListenerClosedBeforeTheConfirmationIsNotSignalledAndTheNoticeSaysItIsGone) {
    ChildProcess child(ChildProcess::python(closingListenerScript));
    const auto portLine = child.readLine();
    ASSERT_TRUE(portLine && portLine->starts_with("port "));
    // The script reports its port as a line such as "port 40123"; the five characters before the
    // number are cut off.
    const auto port = static_cast<std::uint16_t>(std::stoul(portLine->substr(5)));
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string home = Platform::homeFolder();
    const VardleCore::LiveProcessEnvironment table(std::make_shared<VardleCore::SystemCommandRunner>(10));
    const VardleCore::PortScanner scanner(table, VardleCore::ListenerClassifier(uid, home),
                                          VardleCore::ProjectResolver(home, true), uid);
    std::optional<VardleCore::PortRow> row;
    for (const auto& candidate : scanner.scan({})) {
        if (candidate.pid == child.pid() && candidate.port == port) row = candidate;
    }
    ASSERT_TRUE(row) << "the listener's row";

    model->requestStop(*row);
    const std::string expected = "stop-" + identityOf(child.pid()).description();
    ASSERT_TRUE(spinUntil([&] { return pendingID() == expected; })) << pendingID();
    // Between the question and the answer the process lets go of the port.
    ASSERT_TRUE(child.writeInput("\n"));
    // Waits for the script's word that the port is closed. Confirming right after writing the
    // newline would race with the close and could still find the listener.
    ASSERT_EQ(child.readLine(), std::optional<std::string>("closed"));
    confirmAndWait();

    EXPECT_EQ(model->notice()->title, "Vardle did not send anything");
    EXPECT_EQ(model->notice()->message,
              "This process no longer listens on port " + std::to_string(port) + ". Refresh the list.");
    // Nothing even reached the guard: the lost port was noticed before a signal was asked for, as
    // opposed to a signal that the guard turned down.
    EXPECT_TRUE(guard->requests().empty());
    EXPECT_TRUE(guard->refused().empty());
    // No exit within 300 ms: the script is still blocked on its standard input, which shows that
    // closing the port did not end the process and that nothing else did.
    EXPECT_FALSE(child.waitUntilExited(std::chrono::milliseconds(300)));
}

// A session root whose child ignores SIGTERM; both end when the test closes
// their standard input.
constexpr const char* sessionScript = R"PY(
import subprocess, sys
child = subprocess.Popen([sys.executable, "-c",
    "import signal, sys\n"
    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
    "print('ready', flush=True)\n"
    "sys.stdin.read()\n"], stdout=subprocess.PIPE)
child.stdout.readline()
print("child", child.pid, flush=True)
sys.stdin.read()
)PY";

TEST_F(LiveActions, ASessionStopListsTheSurvivorWhoseOwnStopPlansOneProcess) {
    auto options = ChildProcess::python(sessionScript);
    options.stdinPipe = true;
    options.stdoutPipe = true;
    ChildProcess root(options);
    // The root prints this line only after its child has reported ready, so by now the child is
    // ignoring SIGTERM. Without that order the stop could hit the child too early and leave no
    // survivor.
    const auto line = root.readLine();
    ASSERT_TRUE(line && line->starts_with("child ")) << line.value_or("(nothing)");
    const pid_t survivor = std::stoi(line->substr(6));

    auto agent = session(root.pid());
    // The root carries the identity and executable path of the running process, so the stop is
    // planned against a real process; its id is checked below.
    agent.root = VardleCore::ProcessRef{identityOf(root.pid()), "python3",
                                        QuorvelProcess::ProcessReader::executablePath(root.pid()), {}};
    model->requestStop(agent);
    ASSERT_TRUE(spinUntil([&] { return pendingID() == "stop-" + identityOf(root.pid()).description(); }));
    confirmAndWait();

    const auto& notice = *model->notice();
    ASSERT_EQ(notice.survivors.size(), 1u) << notice.message;
    EXPECT_EQ(notice.survivors[0].identity, identityOf(survivor));
    EXPECT_TRUE(notice.message.ends_with(
        "\n\n1 process is still running below it. Each can be stopped on its own."))
        << notice.message;
    // Only the root is signalled; the process below it is reported and left alone.
    EXPECT_EQ(guard->requests(), (std::vector<QuorvelProcess::ProcessIdentity>{identityOf(root.pid())}));
    EXPECT_TRUE(diedOfSIGTERM(root));
    // Signal 0 delivers nothing and only tests whether the pid exists. The survivor is the root's
    // child, not the test's, so it cannot be waited for. It outlives the root because it inherited
    // the standard input that the test still holds open.
    EXPECT_EQ(::kill(survivor, 0), 0) << "the survivor was not signalled";

    // Its own "Stop…" plans a stop of that one process.
    model->requestStop(notice.survivors[0]);
    ASSERT_TRUE(spinUntil([&] { return pendingID() == "stop-" + identityOf(survivor).description(); }));
    // Gives null when the pending question is of another kind, so this also checks that a stop is
    // pending.
    const auto* stop = model->pending()->get<PendingAction::Stop>();
    ASSERT_NE(stop, nullptr);
    // A survivor is stopped as a plain process: the plan carries neither the session it came from
    // nor a port to check.
    EXPECT_FALSE(stop->session);
    EXPECT_FALSE(stop->plan.port);
    EXPECT_EQ(stop->plan.target.identity, identityOf(survivor));
    // The question is withdrawn unanswered, so the survivor gets no signal and ends when its input
    // closes.
    model->cancelPending(pendingID());
    EXPECT_FALSE(model->pending());
}

TEST_F(LiveActions, AQuitOfAHelperAppSignalsItsRootOnly) {
    TestSupport::TempDir dir;
    const auto folder = dir.makeDirectory("Helper.app/Contents/MacOS");
    const auto program = folder + "/Helper";
    // The helper program is copied into a bundle-shaped folder, so that the running process has an
    // executable path inside Helper.app.
    std::filesystem::copy_file(ChildProcess::helperPath(), program);
    ::chmod(program.c_str(), 0755);
    auto options = ChildProcess::helper({"--fork-and-wait"});
    options.argv[0] = program;
    options.stdinPipe = true;
    options.stdoutPipe = true;
    ChildProcess app(options);
    const auto line = app.readLine();
    ASSERT_TRUE(line && line->starts_with("child "));
    const pid_t helper = std::stoi(line->substr(6));
    // The second line shows that the helper has finished starting; the first only gave the pid of
    // its child.
    ASSERT_EQ(app.readLine(), std::optional<std::string>("ready"));

    // The row is filled in by hand with the process id, name and executable path, so this test
    // needs no listening port and no scan.
    VardleCore::PortRow row;
    row.pid = app.pid();
    row.processName = "Helper";
    row.executablePath = program;
    model->requestQuit(row, "Helper");
    // Checked at once, without spinning: a quit is pending as soon as requestQuit returns. The id
    // names the bundle and not the pid, so .../Helper.app/Contents/MacOS/Helper becomes
    // .../Helper.app.
    ASSERT_EQ(pendingID(), "quit-" + dir.file("Helper.app"));
    confirmAndWait();

    EXPECT_EQ(model->notice()->title, "Asked Helper to quit");
    EXPECT_EQ(model->notice()->message,
              "This is one SIGTERM, the request the kill command sends by default. The app may not ask to save first.");
    // The forked child belongs to the same app, yet the one request goes to the root.
    EXPECT_EQ(guard->requests(), (std::vector<QuorvelProcess::ProcessIdentity>{identityOf(app.pid())}));
    EXPECT_TRUE(diedOfSIGTERM(app));
    EXPECT_EQ(::kill(helper, 0), 0);

    // Once its helper has ended too, a second quit finds nothing and sends nothing.
    app.closeInput();
    ASSERT_TRUE(spinUntil([&] {
        const auto info = QuorvelProcess::ProcessReader::bsdInfo(helper);
        // The orphaned helper is not this test's child, so the test cannot collect it. A zombie
        // counts as ended, since its entry may linger until its new parent collects it.
        return !info || info->isZombie();
    }));
    model->requestQuit(row, "Helper");
    confirmAndWait();
    EXPECT_EQ(model->notice()->title, "Helper is not running");
    EXPECT_EQ(model->notice()->message, "Nothing was sent.");
    // Still the single request from the first quit; the second added none.
    EXPECT_EQ(guard->requests().size(), 1u);
}

// ---- Containers ----

class LiveContainerActions : public LiveActions {
protected:
    // Builds on the base fixture, then points the model at the test engine. The app environment
    // stays a fake that records what it was asked, while the engine, the command-line tool and the
    // disk image are real.
    void SetUp() override {
        LiveActions::SetUp();
        const auto engine = EngineTesting::testEngine("docker");
        if (!engine.socket) QV_LIVE_UNAVAILABLE("docker engine: " << engine.whyNot);
        socket = *engine.socket;
        if (!actions->dockerPath()) QV_LIVE_UNAVAILABLE("no docker command-line tool at any of its known places");
        // The process id in each name keeps runs that share an engine from colliding and marks the
        // objects as this test's own.
        prefix = "qvapp-" + std::to_string(::getpid()) + "-";
        // A disk image of the runtime, so both readings of an action are real.
        disk = dir.write("disk.img", std::string(4096, 'd'));
        runtime = AppTestSupport::runtime("Test engine", socket);
        runtime.diskImagePaths = {disk};
        model->setRuntimes({RuntimeState{runtime, {}, std::nullopt, std::nullopt, std::nullopt}});
        // The service and the sizes answer below are both keyed by the socket, the same one the
        // runtime is given.
        model->setServices({{socket, environment->makeContainerService(socket)}});
        environment->sizesAnswers[socket] = VardleCore::CachedSizes{};
    }

    void TearDown() override {
        // The base waits for the model first, so that no action is still working on the objects
        // when they are removed.
        LiveActions::TearDown();
        // An empty socket means that SetUp found no engine, so there is nothing to remove.
        if (socket.empty()) return;
        // Containers go first, because the engine refuses to remove a volume that a container
        // uses. Exit codes are ignored, since a test may already have removed the object.
        for (const auto& id : containers) cli({"rm", "-f", id});
        for (const auto& image : images) cli({"image", "rm", "-f", image});
        for (const auto& volume : volumes) cli({"volume", "rm", "-f", volume});
    }

    // Asks the engine directly, past the model, so the tests can prepare objects and check results
    // independently of the code under test.
    EngineTesting::CommandResult cli(const std::vector<std::string>& arguments) const {
        return EngineTesting::dockerCLI(socket, arguments);
    }
    // For commands that must succeed. The output is trimmed because the tool ends it with a
    // newline, which would spoil an id used as an argument or in a comparison.
    std::string cliOK(const std::vector<std::string>& arguments) const {
        const auto result = cli(arguments);
        EXPECT_EQ(result.status, 0);
        return Common::trimWhitespaceAndNewlines(result.output);
    }
    std::string newContainer(const std::string& name, std::vector<std::string> how) {
        // The first word is the docker subcommand, so the options go in right behind it: run -d
        // IMAGE becomes run --name NAME --network none -d IMAGE. The list must not be empty.
        how.insert(how.begin() + 1, {"--name", prefix + name, "--network", "none"});
        cliOK(how);
        // The id is looked up by name and not taken from the output above, because run without -d
        // prints what the container writes and not its id.
        const std::string id = cliOK({"inspect", "-f", "{{.Id}}", prefix + name});
        containers.push_back(id);
        return id;
    }

    void request(VardleCore::ContainerAction action, std::string title) {
        ContainerRequest request;
        request.runtime = runtime;
        request.action = std::move(action);
        request.title = std::move(title);
        // The id is worked out before the request is moved into the model; afterwards the local
        // request no longer holds its contents.
        const std::string id = PendingAction::container(request).id();
        model->requestContainer(std::move(request));
        ASSERT_TRUE(spinUntil([&] { return pendingID() == id; })) << pendingID();
    }

    // Looks for an entry with this socket and the flag true; a reading recorded with false does
    // not count.
    bool sizesReadAgain() const {
        return std::find(environment->sizesAsked.begin(), environment->sizesAsked.end(),
                         std::make_pair(socket, true)) != environment->sizesAsked.end();
    }

    // The "Disk image on this computer" paragraph for the test's disk image, unchanged by the action.
    std::string diskLine() const {
        // Nothing writes to the image during a test, so one measurement serves for both sides of
        // the arrow.
        const auto bytes = VardleCore::VMDiskMeter().allocatedBytes(runtime);
        const std::string text = AppModel::diskText(bytes.value_or(0));
        return "Disk image on this computer: " + text + " → " + text;
    }

    static std::string note() { return std::string(VardleCore::ContainerActions::vmNote); }

    std::string socket;
    std::string prefix;
    TestSupport::TempDir dir;
    std::string disk;
    VardleCore::RuntimeInfo runtime;
    // Filled as the tests create objects and emptied from the engine in TearDown, so that a test
    // that fails halfway is cleaned up too.
    std::vector<std::string> containers, images, volumes;
};

TEST_F(LiveContainerActions, StoppingARunningContainer) {
    // The shell is the container's first process, which the kernel spares from signals it has no
    // handler for, so it needs the trap to end on TERM. The shell runs the trap only between
    // commands, hence the short sleep.
    const std::string id = newContainer(
        "running", {"run", "-d", "qv-busybox:latest", "sh", "-c", "trap \"exit 0\" TERM; while :; do sleep 0.2; done"});
    request(VardleCore::ContainerAction::stopContainer(id), "Stop container");
    confirmAndWait();

    EXPECT_EQ(model->notice()->title, "Stop container");
    EXPECT_EQ(model->notice()->message, "Stopped.");
    // The notice shows the whole command line, including the socket, which proves that the action
    // went to the test's engine.
    EXPECT_EQ(model->notice()->detail, *actions->dockerPath() + " -H unix://" + socket + " kill --signal=TERM " + id);
    EXPECT_EQ(cliOK({"inspect", "-f", "{{.State.Status}}", id}), "exited");
    EXPECT_TRUE(sizesReadAgain());
}

TEST_F(LiveContainerActions, RemovingStoppedContainers) {
    const std::string created = newContainer("created", {"create", "qv-busybox:latest", "true"});
    // Without -d the command returns only when the container has ended, so it is already in the
    // exited state. The other container was never started, which gives the action both kinds of
    // stopped container.
    const std::string exited = newContainer("exited", {"run", "qv-busybox:latest", "true"});
    request(VardleCore::ContainerAction::removeStoppedContainers({created, exited}), "Remove stopped containers");
    confirmAndWait();

    const auto& notice = *model->notice();
    EXPECT_EQ(notice.title, "Remove stopped containers");
    // The removed ids come one to a line in the order requested, followed by the disk image line
    // and the note, with blank lines between.
    EXPECT_EQ(notice.message, created + "\n" + exited + "\n\n" + diskLine() + "\n\n" + note());
    EXPECT_NE(cli({"inspect", created}).status, 0);
    EXPECT_NE(cli({"inspect", exited}).status, 0);
    EXPECT_TRUE(sizesReadAgain());
}

TEST_F(LiveContainerActions, RemovingAnUntaggedImage) {
    newContainer("base", {"create", "qv-busybox:latest", "true"});
    const std::string tag = prefix + "img:1";
    images.push_back(tag);
    const std::string first = cliOK({"commit", "--change", "LABEL qvapp=1", prefix + "base", tag});
    images.push_back(first);
    // The other label gives this commit a different image id. The tag moves to the new image, and
    // the first one is left reachable by its id alone.
    cliOK({"commit", "--change", "LABEL qvapp=2", prefix + "base", tag});  // leaves first untagged
    request(VardleCore::ContainerAction::removeDanglingImages({first}), "Remove untagged images");
    confirmAndWait();

    const auto& notice = *model->notice();
    EXPECT_EQ(notice.title, "Remove untagged images");
    EXPECT_EQ(notice.message, "Deleted: " + first + "\n\n" + diskLine() + "\n\n" + note());
    EXPECT_EQ(notice.detail, *actions->dockerPath() + " -H unix://" + socket + " image rm " + first);
    // Asks the engine itself, so the test does not rest on the notice's word that the image is
    // gone.
    EXPECT_NE(cli({"image", "inspect", first}).status, 0);
    EXPECT_TRUE(sizesReadAgain());
}

TEST_F(LiveContainerActions, AVolumeInUseIsRefusedWithTheEnginesMessage) {
    const std::string name = prefix + "used";
    volumes.push_back(name);
    cliOK({"volume", "create", name});
    // The container is only created, not started; its mount alone is enough for the engine to
    // count the volume as in use.
    newContainer("user", {"create", "-v", name + ":/data", "qv-busybox:latest", "true"});
    request(VardleCore::ContainerAction::removeVolume(name), "Remove volume");
    confirmAndWait();

    const auto& notice = *model->notice();
    EXPECT_EQ(notice.title, "The command failed");
    // Only the telling part is looked for, because the engine's message also carries details that
    // differ from run to run.
    EXPECT_NE(notice.message.find("volume is in use"), std::string::npos) << notice.message;
    EXPECT_EQ(notice.detail, *actions->dockerPath() + " -H unix://" + socket + " volume rm " + name);
    EXPECT_EQ(cli({"volume", "inspect", name}).status, 0);
    EXPECT_TRUE(sizesReadAgain()) << "the command ran";
}

TEST_F(LiveContainerActions, WithoutTheToolNothingRunsButTheModelRefreshes) {
    const std::string id = newContainer("idle", {"create", "qv-busybox:latest", "true"});
    // Taken away only now, because SetUp declares the test unavailable when the tool is not found.
    actions->tool = std::optional<std::string>();
    request(VardleCore::ContainerAction::removeStoppedContainers({id}), "Remove stopped containers");
    confirmAndWait();

    EXPECT_EQ(model->notice()->title, "Docker command-line tool not found");
    EXPECT_EQ(model->notice()->message,
              "Install it with your package manager (for example apt install docker.io) and try again.");
    // No command ran, so the sizes are not read again, unlike after a command that ran and failed.
    // The single entry in readGrants is the refresh that still takes place.
    EXPECT_FALSE(sizesReadAgain());
    EXPECT_EQ(environment->readGrants.size(), 1u);
    EXPECT_EQ(cli({"inspect", id}).status, 0);
}

} // namespace
