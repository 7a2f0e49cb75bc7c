// Live stops of real processes that this test starts. Every signal goes
// through the guard signal sender, which refuses every pid this test did not
// start; the product's live sender runs behind it.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/MachClock.h"
#include "QuorvelProcess/OnlySource.h"
#include "QuorvelProcess/ProcessSampler.h"
#include "Support/ChildProcess.h"
#include "Support/GuardSignalSender.h"
#include "Support/TempDir.h"
#include "Support/ThreadListener.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortScanner.h"
#include "VardleCore/Stop/SignalSender.h"
#include "VardleCore/Stop/Stopper.h"
#include "Support/LiveRequirement.h"

namespace {

using QuorvelProcess::ProcessIdentity;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;
using TestSupport::GuardSignalSender;
using VardleCore::ListenerRole;
using VardleCore::PortRow;
using VardleCore::ProcessRef;
using VardleCore::ProcessStopOutcome;
using VardleCore::StopPlan;
using VardleCore::StopRefusal;
using VardleCore::Stopper;

// A listener on 127.0.0.1. Arguments: [port] [mode]. Prints "port N" and
// "pid P", then waits until its standard input ends. Modes: "ignore" ignores
// SIGTERM; "close" closes the listener on the first line of its standard input
// and prints "closed 1"; "fork" forks a child that shares the socket (the child prints
// "child C"; the parent passes SIGTERM on to it and exits).
const char* listenerScript = R"PY(
import os, signal, socket, sys
def say(key, value):
    os.write(1, ("%s %d\n" % (key, value)).encode())  # one write: lines of two processes never mix
port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
mode = sys.argv[2] if len(sys.argv) > 2 else ""
if mode == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(8)
if mode == "fork":
    child = os.fork()
    if child == 0:
        say("child", os.getpid())
        sys.stdin.read()
        os._exit(0)
    def onterm(n, f):
        os.kill(child, signal.SIGTERM)
        os._exit(0)
    signal.signal(signal.SIGTERM, onterm)
say("port", s.getsockname()[1])
say("pid", os.getpid())
if mode == "close":
    sys.stdin.readline()
    s.close()
    say("closed", 1)
sys.stdin.read()
)PY";

// A runner: starts a shell that runs one command (the listener) in a
// session of its own, and on SIGTERM passes it to that session and exits.
const char* runnerScript = R"PY(
import os, signal, subprocess, sys
server = sys.argv[1]
p = subprocess.Popen(["/bin/sh", "-c", '/usr/bin/python3 -c "$SERVER"; true'],
                     env=dict(os.environ, SERVER=server), start_new_session=True)
def onterm(n, f):
    os.killpg(p.pid, signal.SIGTERM)
    os._exit(0)
signal.signal(signal.SIGTERM, onterm)
sys.stdin.read()
)PY";

// Reads "key value" lines until every key has been seen.
std::map<std::string, long> readKeys(ChildProcess& child, std::initializer_list<std::string> keys) {
    std::map<std::string, long> values;
    while (values.size() < keys.size()) {
        auto line = child.readLine();
        if (!line) break;
        const auto blank = line->find(' ');
        if (blank == std::string::npos) continue;
        try {
            values[line->substr(0, blank)] = std::stol(line->substr(blank + 1));
        } catch (...) {
            ADD_FAILURE() << "unexpected line from the child: " << *line;
        }
    }
    return values;
}

struct Listener {
    ChildProcess child;
    std::uint16_t port = 0;
    pid_t pid = 0;
    pid_t forkedChild = 0;
};

Listener startListener(std::vector<std::string> args = {}) {
    const bool forks = args.size() > 1 && args[1] == "fork";
    ChildProcess child(ChildProcess::python(listenerScript, std::move(args)));
    auto values = forks ? readKeys(child, {"port", "pid", "child"}) : readKeys(child, {"port", "pid"});
    Listener listener{std::move(child), static_cast<std::uint16_t>(values["port"]), static_cast<pid_t>(values["pid"]),
                      static_cast<pid_t>(values["child"])};
    return listener;
}

bool portAcceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class StopLive : public ::testing::Test {
protected:
    TestSupport::TempDir home{"qv-stop-home-"};
    std::shared_ptr<VardleCore::LiveProcessEnvironment> environment =
        std::make_shared<VardleCore::LiveProcessEnvironment>(std::make_shared<VardleCore::SystemCommandRunner>(10.0));
    std::shared_ptr<GuardSignalSender> guard =
        std::make_shared<GuardSignalSender>(std::make_shared<VardleCore::LiveSignalSender>());

    VardleCore::ListenerClassifier classifier() const { return VardleCore::ListenerClassifier(::getuid(), home.path()); }
    VardleCore::ProjectResolver resolver() const { return VardleCore::ProjectResolver(home.path(), true); }

    Stopper stopper(double waitSeconds = 10, std::shared_ptr<VardleCore::SignalSender> sender = nullptr) {
        return Stopper(environment, sender ? sender : guard, classifier(), resolver(), ::getuid(), ::getpid(),
                       waitSeconds);
    }

    std::optional<PortRow> row(pid_t pid, std::uint16_t port) {
        const VardleCore::PortScanner scanner(*environment, classifier(), resolver(), ::getuid());
        for (auto& r : VardleCore::PortScanner::rows(port, scanner.scan({}))) {
            if (r.pid == pid) return r;
        }
        return std::nullopt;
    }

    ProcessRef refOf(pid_t pid) {
        const auto identity = ProcessIdentity::current(pid);
        EXPECT_TRUE(identity) << pid;
        return ProcessRef{identity.value_or(ProcessIdentity(pid, 0)), "", std::nullopt, {}};
    }
};

TEST_F(StopLive, ListenerStoppedFromItsRowAndThePortIsFree) {
    Listener listener = startListener();
    ASSERT_NE(listener.port, 0);
    const auto r = row(listener.pid, listener.port);
    ASSERT_TRUE(r) << "no row for the listener";
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    EXPECT_EQ(plan->target.pid(), listener.pid);
    EXPECT_EQ(plan->target, plan->shown);
    ASSERT_FALSE(plan->chain.empty());
    EXPECT_EQ(plan->chain.front().pid(), ::getpid());  // started by this test

    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree()) << report->outcome.description();
    EXPECT_EQ(report->message(), "Stopped. Port " + std::to_string(listener.port) + " is free.");
    EXPECT_FALSE(portAcceptsConnections(listener.port));
    EXPECT_EQ(guard->requests(), (std::vector<ProcessIdentity>{plan->target.identity}));
    EXPECT_EQ(guard->results(), (std::vector<std::int32_t>{0}));
    const auto status = listener.child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST_F(StopLive, AServerWhoseProgramWasRebuiltIsStillTheProcessShown) {
    // A dev server keeps running while its executable is rebuilt: the kernel then
    // names the old file "PATH (deleted)", which must not look like another process.
    const std::string program = home.file("dev-server");
    const std::string copy = "cp '" + ChildProcess::helperPath() + "' '" + program + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    ChildOptions options = ChildProcess::helper({"--listen", "127.0.0.1"});
    options.argv.front() = program;
    options.stdinPipe = true;
    ChildProcess server(std::move(options));
    std::uint16_t port = 0;
    while (auto line = server.readLine()) {
        if (line->starts_with("port ")) port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
        if (*line == "ready") break;
    }
    ASSERT_NE(port, 0);
    const auto r = row(server.pid(), port);
    ASSERT_TRUE(r) << "no row for the server";
    EXPECT_EQ(r->executablePath, program);
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value()) << plan.error().description();

    // The rebuild: a new file takes the old one's name.
    const std::string rebuilt = home.write("dev-server.new", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(std::rename(rebuilt.c_str(), program.c_str()), 0);
    EXPECT_EQ(QuorvelProcess::ProcessReader::executablePath(server.pid()), program);

    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree()) << report->outcome.description();
    EXPECT_EQ(guard->requests(), (std::vector<ProcessIdentity>{plan->target.identity}));
}

TEST_F(StopLive, ForkedChildSharingTheSocketPromotesTheParent) {
    Listener listener = startListener({"0", "fork"});
    ASSERT_NE(listener.forkedChild, 0);
    const auto r = row(listener.forkedChild, listener.port);
    ASSERT_TRUE(r) << "no row for the forked child";
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    EXPECT_EQ(plan->shown.pid(), listener.forkedChild);
    EXPECT_EQ(plan->target.pid(), listener.pid);
    EXPECT_EQ(plan->promotionReason, plan->target.name + " and its workers share this port, so the stop request goes to " +
                                         plan->target.name + ".");

    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree()) << report->outcome.description();
    EXPECT_FALSE(portAcceptsConnections(listener.port));
    ASSERT_EQ(guard->requests().size(), 1u);
    EXPECT_EQ(guard->requests()[0].pid, listener.pid);
}

TEST_F(StopLive, RunnerChainThroughAShellTargetsTheRunner) {
    // A program named like a runner: a link called npm to the interpreter.
    const std::string npm = home.file("npm");
    ASSERT_EQ(::symlink("/usr/bin/python3", npm.c_str()), 0);
    ChildOptions options = ChildProcess::python(runnerScript, {listenerScript});
    options.argv[0] = npm;
    ChildProcess runner(std::move(options));
    auto values = readKeys(runner, {"port", "pid"});
    const auto port = static_cast<std::uint16_t>(values["port"]);
    const auto server = static_cast<pid_t>(values["pid"]);
    ASSERT_NE(port, 0);

    const auto r = row(server, port);
    ASSERT_TRUE(r) << "no row for the server";
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    EXPECT_EQ(plan->shown.pid(), server);
    EXPECT_EQ(plan->target.pid(), runner.pid());
    EXPECT_EQ(plan->target.name, "npm");
    EXPECT_EQ(plan->promotionReason, "npm runs this and would start it again, so the stop request goes to npm.");
    ASSERT_FALSE(plan->chain.empty());
    EXPECT_EQ(plan->chain.front().pid(), ::getpid());
    const auto summary = plan->summary();
    EXPECT_NE(summary.find("Send the polite stop request (SIGTERM) to npm (pid " + std::to_string(runner.pid()) + ")."),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\nStarted by: " + plan->chain.front().name), std::string::npos) << summary;

    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree()) << report->outcome.description();
    EXPECT_EQ(guard->requests().size(), 1u);
}

TEST_F(StopLive, ListenerThatIgnoresSigtermIsStillRunning) {
    Listener listener = startListener({"0", "ignore"});
    const auto r = row(listener.pid, listener.port);
    ASSERT_TRUE(r);
    auto stopper = this->stopper(1.0);
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value());
    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->outcome, ProcessStopOutcome::stillRunning());
    EXPECT_EQ(report->message(), "Still running after 10 s \u2014 it may be saving its work; check its terminal.");
    EXPECT_TRUE(portAcceptsConnections(listener.port));
    EXPECT_EQ(guard->requests().size(), 1u);  // one request, nothing more
}

// Plays the supervisor: after the stop request has reached the listener, it
// waits for the listener to end and starts a new one on the same port.
class SupervisingSender final : public VardleCore::SignalSender {
public:
    SupervisingSender(std::shared_ptr<GuardSignalSender> guard, Listener& first)
        : guard_(std::move(guard)), first_(first) {}
    std::optional<Listener> second;

    std::int32_t sendTerminate(const ProcessIdentity& target) override {
        const auto result = guard_->sendTerminate(target);
        if (result == 0 && first_.child.waitUntilExited()) {
            second.emplace(startListener({std::to_string(first_.port)}));
        }
        return result;
    }

private:
    std::shared_ptr<GuardSignalSender> guard_;
    Listener& first_;
};

TEST_F(StopLive, SupervisorReopensThePort) {
    Listener listener = startListener();
    const auto r = row(listener.pid, listener.port);
    ASSERT_TRUE(r);
    auto sender = std::make_shared<SupervisingSender>(guard, listener);
    auto stopper = this->stopper(10, sender);
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value());
    const auto report = stopper.stop(*plan, false);
    ASSERT_TRUE(report.has_value());
    ASSERT_TRUE(sender->second);
    ASSERT_EQ(sender->second->port, listener.port);
    ASSERT_EQ(report->outcome.kind(), ProcessStopOutcome::Kind::stoppedPortReopened) << report->outcome.description();
    const auto* reopened = report->outcome.get<ProcessStopOutcome::StoppedPortReopened>();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(reopened->by);
    EXPECT_EQ(reopened->by->pid(), sender->second->pid);
    EXPECT_EQ(report->message(), "Stopped, but port " + std::to_string(listener.port) + " is open again \u2014 " +
                                     reopened->by->name + " started it again.");
}

TEST_F(StopLive, AnotherUsersListenerIsRefusedAsNotYours) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("needs root to start a process as another user");
    auto listener = ChildProcess::listenAsAnotherUser("127.0.0.1");
    const pid_t pid = listener.child.pid();
    const auto r = row(pid, listener.port);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->role, ListenerRole::otherUser());
    auto stopper = this->stopper();
    const auto fromRow = stopper.plan(*r);
    ASSERT_FALSE(fromRow.has_value());
    EXPECT_EQ(fromRow.error(), StopRefusal::notYours());
    const auto fromRef = stopper.plan(refOf(pid), std::nullopt, std::nullopt);
    ASSERT_FALSE(fromRef.has_value());
    EXPECT_EQ(fromRef.error(), StopRefusal::notYours());
    EXPECT_TRUE(guard->requests().empty());
}

TEST_F(StopLive, AShellAndThisProgramAreProtected) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", "read line; true"};
    options.stdinPipe = true;
    ChildProcess shell(std::move(options));
    auto stopper = this->stopper();
    // The shell may still be starting: wait until its name is the shell's.
    for (int i = 0; i < 200; ++i) {
        const auto info = environment->process(shell.pid());
        if (info && info->name == "sh") break;
        ::usleep(10000);
    }
    const auto shellPlan = stopper.plan(refOf(shell.pid()), std::nullopt, std::nullopt);
    ASSERT_FALSE(shellPlan.has_value());
    EXPECT_EQ(shellPlan.error(), StopRefusal::protectedProgram("sh"));
    EXPECT_EQ(shellPlan.error().message(), "Vardle never stops sh.");

    const auto self = environment->process(::getpid());
    ASSERT_TRUE(self);
    const auto selfPlan = stopper.plan(refOf(::getpid()), std::nullopt, std::nullopt);
    ASSERT_FALSE(selfPlan.has_value());
    EXPECT_EQ(selfPlan.error(), StopRefusal::protectedProgram(self->name));
    EXPECT_TRUE(guard->requests().empty());
}

TEST_F(StopLive, AProcessGoneAfterPlanningIsNotSignalled) {
    Listener listener = startListener();
    const auto r = row(listener.pid, listener.port);
    ASSERT_TRUE(r);
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value());
    listener.child.closeInput();
    ASSERT_TRUE(listener.child.wait());
    const auto report = stopper.stop(*plan, false);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), StopRefusal::gone());
    EXPECT_TRUE(guard->requests().empty());
}

TEST_F(StopLive, AProcessThatClosedItsListenerBeforeTheConfirmationIsNotSignalled) {
    Listener listener = startListener({"0", "close"});
    ASSERT_NE(listener.port, 0);
    const auto r = row(listener.pid, listener.port);
    ASSERT_TRUE(r);
    auto stopper = this->stopper();
    const auto plan = stopper.plan(*r);
    ASSERT_TRUE(plan.has_value()) << plan.error().description();
    // The process lives on, the same one, but no longer listens on the port.
    ASSERT_TRUE(listener.child.writeInput("\n"));
    ASSERT_EQ(readKeys(listener.child, {"closed"})["closed"], 1);
    const auto report = stopper.stop(*plan, true);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), StopRefusal::listenerGone(listener.port));
    EXPECT_EQ(report.error().message(),
              "This process no longer listens on port " + std::to_string(listener.port) + ". Refresh the list.");
    EXPECT_TRUE(guard->requests().empty());
    EXPECT_TRUE(guard->refused().empty());
    EXPECT_FALSE(listener.child.waitUntilExited(std::chrono::milliseconds(300)));
}

TEST_F(StopLive, AStartTimeThatNoLongerMatchesIsRefused) {
    Listener listener = startListener();
    const auto identity = ProcessIdentity::current(listener.pid);
    ASSERT_TRUE(identity);
    auto stopper = this->stopper();
    const ProcessRef stale{ProcessIdentity(listener.pid, identity->startTime - 1000000), "", std::nullopt, {}};
    const auto plan = stopper.plan(stale, std::nullopt, std::nullopt);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), StopRefusal::identityChanged());

    // The live sender itself re-checks the start time with the process pinned:
    // a stale identity is answered like a process that is gone, and nothing is sent.
    VardleCore::LiveSignalSender live;
    EXPECT_EQ(live.sendTerminate(stale.identity), ESRCH);
    EXPECT_EQ(live.sendTerminate(ProcessIdentity(1, 0)), EINVAL);
    EXPECT_EQ(live.sendTerminate(ProcessIdentity(0, 0)), EINVAL);
    EXPECT_EQ(live.sendTerminate(ProcessIdentity(-1, 0)), EINVAL);
    EXPECT_FALSE(listener.child.waitUntilExited(std::chrono::milliseconds(300)));
    EXPECT_TRUE(portAcceptsConnections(listener.port));
}

TEST_F(StopLive, TheGuardRefusesEveryPidThisTestDidNotStart) {
    const pid_t parent = ::getppid();
    GuardSignalSender guardOnly;
    EXPECT_EQ(guardOnly.sendTerminate(ProcessIdentity(parent, 0)), EPERM);
    EXPECT_EQ(guardOnly.sendTerminate(ProcessIdentity(1, 0)), EPERM);
    EXPECT_EQ(guardOnly.sendTerminate(ProcessIdentity(::getpid(), 0)), EPERM);
    EXPECT_EQ(guardOnly.refused(), (std::vector<std::int32_t>{parent, 1, ::getpid()}));
    EXPECT_FALSE(GuardSignalSender::send(parent, 0));
    EXPECT_FALSE(GuardSignalSender::send(1, 0));
    EXPECT_FALSE(GuardSignalSender::send(0, SIGTERM));
    EXPECT_FALSE(GuardSignalSender::send(-1, SIGTERM));

    // A child it started is signalled; once reaped it is refused again.
    Listener listener = startListener();
    EXPECT_TRUE(GuardSignalSender::isStartedByThisTest(listener.pid));
    EXPECT_EQ(guardOnly.sendTerminate(ProcessIdentity(listener.pid, 0)), 0);
    ASSERT_TRUE(listener.child.wait());
    EXPECT_FALSE(GuardSignalSender::isStartedByThisTest(listener.pid));
    EXPECT_EQ(guardOnly.sendTerminate(ProcessIdentity(listener.pid, 0)), EPERM);
}

} // namespace

// A listener kept by a thread other than the main one is stopped like any
// other: its row is its process's, the last look before the signal finds the
// listener in whichever descriptor table holds it, and the process gets the
// one SIGTERM. (Also run as an ordinary account, with every folder's size
// withheld, and with kcmp refused (EPERM and ENOSYS), by the tests' own
// entries.)
class ThreadListenerStop : public StopLive {
protected:
    void SetUp() override { EXPECT_EQ(TestSupport::kcmpAnswer(), TestSupport::kcmpRefusal()); }

    // Stops the process from its row r with one SIGTERM, through the plan,
    // and sees it end of that signal.
    void stopsWithOneSIGTERM(TestSupport::ThreadListener& listener, const PortRow& r) {
        EXPECT_TRUE(r.isOwnedByUser);
        EXPECT_EQ(r.pid, listener.child.pid());
        auto stopper = this->stopper();
        const auto plan = stopper.plan(r);
        ASSERT_TRUE(plan.has_value()) << plan.error().description();
        EXPECT_EQ(plan->target.pid(), listener.child.pid());

        const auto report = stopper.stop(*plan, false);
        ASSERT_TRUE(report.has_value()) << report.error().description();
        EXPECT_EQ(report->outcome, ProcessStopOutcome::stoppedPortFree()) << report->outcome.description();
        EXPECT_EQ(guard->requests(), (std::vector<ProcessIdentity>{plan->target.identity}));
        const auto status = listener.child.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
        guard = std::make_shared<GuardSignalSender>(std::make_shared<VardleCore::LiveSignalSender>());
    }

    // The rows on port at the listener's address alone: a test beside this
    // one may listen on the same number at another address (::1).
    static std::vector<PortRow> listenerRows(std::uint16_t port, const std::vector<PortRow>& all) {
        auto rows = VardleCore::PortScanner::rows(port, all);
        std::erase_if(rows, [](const PortRow& r) {
            return std::find(r.addresses.begin(), r.addresses.end(), "127.0.0.1") == r.addresses.end();
        });
        return rows;
    }

    // The process's row on port once a scanner kept from pass to pass names
    // it, as the refreshes do: at its first pass, or, for a listener in a
    // thread's own table that shows the process's count (numbers) where
    // tables cannot be compared, at the tenth-pass walk whose turn the pid
    // is: within fullWalkEvery² passes after the first.
    std::optional<PortRow> rowOnceNamed(pid_t pid, std::uint16_t port) {
        using QuorvelProcess::ListeningSocketScanner;
        const auto kept = std::make_shared<VardleCore::LiveProcessEnvironment>(
            std::make_shared<VardleCore::SystemCommandRunner>(10.0), false,
            VardleCore::LiveProcessEnvironment::Reads::oneThread, std::make_shared<ListeningSocketScanner>());
        const auto named = [&] {
            const auto sockets = kept->listeningSockets();
            return std::any_of(sockets.begin(), sockets.end(),
                               [&](const auto& socket) { return socket.pid == pid && socket.port == port; });
        };
        constexpr std::size_t passes =
            ListeningSocketScanner::fullWalkEvery * ListeningSocketScanner::fullWalkEvery + 1;
        for (std::size_t pass = 0; pass < passes; ++pass) {
            if (!named()) continue;
            const VardleCore::PortScanner scanner(*kept, classifier(), resolver(), ::getuid());
            for (auto& r : VardleCore::PortScanner::rows(port, scanner.scan({}))) {
                if (r.pid == pid) return r;
            }
        }
        return std::nullopt;
    }
};

// The main thread ended before the first look, or after the row was listed
// (the row stays), or the thread keeps a table of its own: one that shows
// what the process's shows or one that does not.
TEST_F(ThreadListenerStop, AListenerKeptByAThreadIsStoppedWithOneSIGTERMToItsProcess) {
    for (const std::string mode : {"main-ends", "main-ends-later", "own-table", "own-table-alike"}) {
        SCOPED_TRACE(mode);
        auto listener = TestSupport::startThreadListener(QV_THREAD_LISTENER, mode);
        ChildProcess& child = listener.child;
        const std::uint16_t port = listener.port;
        ASSERT_NE(port, 0);
        auto r = rowOnceNamed(child.pid(), port);
        ASSERT_TRUE(r) << "no row for the listener";
        if (mode == "main-ends-later") {
            ASSERT_TRUE(child.writeInput("\n"));
            TestSupport::readUntil(listener, "main ended");
            r = rowOnceNamed(child.pid(), port);
            ASSERT_TRUE(r) << "the row is gone once the main thread ended";
        }
        stopsWithOneSIGTERM(listener, *r);
    }
}

// Three threads keep a listener each in tables of their own of one size, a
// fourth in one as large as the process's: each listener is a row of the
// process, and stopping from any of them stops it.
TEST_F(ThreadListenerStop, AListenerKeptByAThreadAmongTablesOfOneSizeIsStoppedWithOneSIGTERMToItsProcess) {
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        auto listener = TestSupport::startThreadListener(QV_THREAD_LISTENER, "own-tables");
        ASSERT_EQ(listener.ports.size(), 4u);
        const VardleCore::PortScanner scanner(*environment, classifier(), resolver(), ::getuid());
        const auto rows = scanner.scan({});
        for (const std::uint16_t port : listener.ports) {
            const auto onPort = listenerRows(port, rows);
            ASSERT_EQ(onPort.size(), 1u) << port;
            EXPECT_EQ(onPort.front().pid, listener.child.pid()) << port;
            EXPECT_TRUE(onPort.front().isOwnedByUser) << port;
        }
        const auto r = row(listener.child.pid(), listener.ports[k]);
        ASSERT_TRUE(r);
        stopsWithOneSIGTERM(listener, *r);
    }
}

// The main thread ended and the others come and go (each starts the next
// and ends within 20 ms): at every scan the listener is one row, of its
// process, owned, with its memory and its processor use; then it is stopped.
TEST_F(ThreadListenerStop, AListenerKeptByAThreadWhileThreadsComeAndGoIsItsProcesssRowAtEveryScan) {
    auto listener = TestSupport::startThreadListener(QV_THREAD_LISTENER, "churn");
    ASSERT_NE(listener.port, 0);
    const std::int32_t pid = listener.child.pid();
    QuorvelProcess::ProcessSampler sampler(std::make_shared<ProcessTesting::OnlySource>(std::vector<std::int32_t>{pid}),
                                           QuorvelProcess::MachClock::current());
    sampler.sample();
    const VardleCore::PortScanner scanner(*environment, classifier(), resolver(), ::getuid());
    std::size_t right = 0;
    std::optional<PortRow> last;
    for (int scan = 0; scan < 100; ++scan) {
        VardleCore::PortScanner::CPUTable cpu;
        for (const auto& process : sampler.sample().processes) {
            if (process.cpuPercent) cpu[process.identity] = *process.cpuPercent;
        }
        const auto rows = listenerRows(listener.port, scanner.scan(cpu));
        const bool ok = rows.size() == 1 && rows.front().pid == pid && rows.front().isOwnedByUser &&
                        !(rows.front().role == ListenerRole::otherUser()) && rows.front().footprint.value_or(0) > 0 &&
                        rows.front().cpuPercent.has_value();
        if (ok) {
            ++right;
            last = rows.front();
        } else {
            ADD_FAILURE() << "scan " << scan << ": " << rows.size() << " rows"
                          << (rows.empty() ? std::string() : ", pid " + std::to_string(rows.front().pid) +
                                                                 (rows.front().footprint ? "" : ", no memory") +
                                                                 (rows.front().cpuPercent ? "" : ", no processor use"));
        }
    }
    EXPECT_EQ(right, 100u);
    ASSERT_TRUE(last);
    stopsWithOneSIGTERM(listener, *last);
}
