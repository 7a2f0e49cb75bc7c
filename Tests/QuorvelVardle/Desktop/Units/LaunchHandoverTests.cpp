// The hand-over of a later launch and the one-instance decision, on real
// sockets, locks and processes: which launches hand over, the message and its
// reader, the answer given off the main thread (even while it is blocked),
// requests kept until the application takes them, a stale socket replaced
// and removed at the end, lines that are no request left unanswered, peers
// of another user refused on both sides, a silent instance named after the
// wait, and two launches at one moment making exactly one instance.

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/InstanceLock.h"
#include "QuorvelVardle/Launch/LaunchHandover.h"
#include "QuorvelVardle/Launch/OneInstance.h"
#include "Support/ChildProcess.h"
#include "Support/FileContents.h"
#include "Support/LiveRequirement.h"
#include "Support/TempDir.h"

using QuorvelVardle::LaunchHandover;
using QuorvelVardle::OneInstance;
using Request = LaunchHandover::Request;
using Kind = LaunchHandover::Outcome::Kind;
using namespace std::chrono_literals;

namespace {

auto in(std::chrono::milliseconds wait) { return std::chrono::steady_clock::now() + wait; }

// A socket bound at path: listening but never accepting, or only bound (as
// one whose instance has gone leaves it).
int boundSocket(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        return -1;
    }
    return fd;
}

// Everything a raw client gets back for the bytes it sends.
std::string exchange(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[256];
    ssize_t count = 0;
    while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    return got;
}

// Requests as the application gets them: on the main thread, through its queue.
struct Received : QObject {
    std::vector<Request> requests;
    void attach(LaunchHandover& handover) {
        handover.setReceiver([this](const Request& request) {
            QMetaObject::invokeMethod(this, [this, request] { requests.push_back(request); }, Qt::QueuedConnection);
        });
    }
};

bool isRoot() { return ::geteuid() == 0; }

} // namespace

TEST(LaunchHandover, WindowLaunchesHandOverAndTheRestRunOnTheirOwn) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Request> expected;
    };
    const std::string program = "/opt/quorvel-vardle";
    const std::string tooLong(LaunchHandover::maxOpenLength + 1, 'x');
    const std::string longest(LaunchHandover::maxOpenLength, 'x');
    const std::vector<Case> cases{
        {{program}, Request{}},
        {{}, Request{}},
        {{program, "--open"}, Request{std::string()}},
        {{program, "--open", "settings"}, Request{"settings"}},
        {{program, "--open", "no such window"}, Request{"no such window"}},
        {{program, "--open", ""}, Request{std::string()}},
        {{program, "--open", longest}, Request{longest}},
        // Words the program does not know are ignored.
        {{program, "--help"}, Request{}},
        {{program, "--version"}, Request{}},
        {{program, "settings"}, Request{}},
        {{program, "--open", "history", "--verbose"}, Request{"history"}},
        {{program, "-x", "--open", "agents"}, Request{"agents"}},
        // The first "--open" counts, whatever follows it.
        {{program, "--open", "ports", "--open", "history"}, Request{"ports"}},
        {{program, "--open", "--help"}, Request{"--help"}},
        // A text no message can carry asks for "--open" without a value.
        {{program, "--open", "a\nb"}, Request{std::string()}},
        {{program, "--open", "a\rb"}, Request{std::string()}},
        {{program, "--open", std::string("a\0b", 3)}, Request{std::string()}},
        {{program, "--open", tooLong}, Request{std::string()}},
        // Snapshots, diagnostics, a scripted quit, another suite folder and the
        // headless reports run on their own, wherever the option stands.
        {{program, "--open", "settings", "--quit-after", "5"}, std::nullopt},
        {{program, "--snapshot", "/tmp/a.png"}, std::nullopt},
        {{program, "--snapshot-popover", "/tmp/p.png"}, std::nullopt},
        {{program, "--snapshot-suite-popover", "/tmp/s.png"}, std::nullopt},
        {{program, "--snapshot-delay", "2"}, std::nullopt},
        {{program, "--quit-after-snapshot"}, std::nullopt},
        {{program, "--confirm-stop-port", "3000"}, std::nullopt},
        {{program, "--appearance", "dark"}, std::nullopt},
        {{program, "--diagnostics", "/tmp/d.json"}, std::nullopt},
        {{program, "--quit-after", "1"}, std::nullopt},
        {{program, "--suite-folder", "/tmp/suite"}, std::nullopt},
        {{program, "--help", "--ports-json"}, std::nullopt},
        {{program, "--containers-json"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& word : c.arguments) shown += word + " ";
        EXPECT_EQ(LaunchHandover::requestFor(c.arguments), c.expected) << shown;
    }
}

TEST(LaunchHandover, TheMessageAndItsReader) {
    const std::string longest(LaunchHandover::maxOpenLength, 'x');
    for (const Request& request :
         {Request{}, Request{std::string()}, Request{"settings"}, Request{"Einstellungen ü"}, Request{longest}}) {
        EXPECT_EQ(LaunchHandover::decode(LaunchHandover::encode(request)), request) << LaunchHandover::encode(request);
    }
    EXPECT_EQ(LaunchHandover::encode(Request{}), "reopen\n");
    EXPECT_EQ(LaunchHandover::encode(Request{"history"}), "open history\n");
    const std::vector<std::string> refused{
        "",
        "reopen",                      // no line break
        "reopen\nreopen\n",            // two requests
        "reopen\nx",                   // something after the request
        "reopen\r\n",                  // a carriage return
        std::string("open a\0b\n", 9), // a NUL
        "close everything\n",
        "REOPEN\n",
        "open\n", // "open" without its blank
        "open " + std::string(LaunchHandover::maxOpenLength + 1, 'x') + "\n",
        std::string(4096, 'r') + "\n",
    };
    for (const std::string& bytes : refused) {
        EXPECT_EQ(LaunchHandover::decode(bytes), std::nullopt) << bytes.substr(0, 40);
    }
}

TEST(LaunchHandover, AnsweredAtOnceAndKeptUntilTheApplicationTakesIt) {
    TestSupport::TempDir folder("qv-handover-");
    const std::string path = folder.file("handover");
    Received received; // outlives the hand-over that calls it
    auto running = LaunchHandover::listen(path);
    ASSERT_TRUE(running);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Before the application takes requests, they are answered and kept.
    EXPECT_EQ(LaunchHandover::handOver(Request{"settings"}, path, in(10s)).kind, Kind::answered);
    const std::vector<Request> later{{}, {std::string()}, {"history"}, {"Einstellungen ü"}};
    received.attach(*running);
    for (const auto& request : later) EXPECT_EQ(LaunchHandover::handOver(request, path, in(10s)).kind, Kind::answered);
    std::vector<Request> expected{{"settings"}};
    expected.insert(expected.end(), later.begin(), later.end());
    QTRY_COMPARE_WITH_TIMEOUT(received.requests.size(), expected.size(), 10000);
    EXPECT_EQ(received.requests, expected);

    // Lines that are no request end the connection unanswered.
    for (const std::string& bytes : {std::string("close everything\n"), std::string("reopen\nreopen\n"),
                                     std::string(4096, 'r')}) {
        EXPECT_EQ(exchange(path, bytes), "") << bytes.substr(0, 40);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(received.requests.size(), expected.size());

    running.reset();
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file goes with the instance";
    EXPECT_EQ(LaunchHandover::handOver(Request{}, path, in(1s)).kind, Kind::notListening);
}

TEST(LaunchHandover, ConnectionsThatSendNothingHoldUpNoOther) {
    TestSupport::TempDir folder("qv-handover-");
    const std::string path = folder.file("handover");
    auto running = LaunchHandover::listen(path);
    ASSERT_TRUE(running);
    // More idle connections than the answer wait has seconds, and one that
    // stops half-way through its line.
    std::vector<int> idle;
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    ASSERT_EQ(::send(idle.back(), "reop", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(LaunchHandover::handOver(Request{"history"}, path, in(10s)).kind, Kind::answered);
    // Each idle one is dropped unanswered once its time is up.
    for (const int fd : idle) {
        timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_EQ(LaunchHandover::handOver(Request{}, path, in(10s)).kind, Kind::answered);
}

TEST(LaunchHandover, AStaleSocketFileIsReplaced) {
    TestSupport::TempDir folder("qv-handover-");
    const std::string path = folder.file("handover");
    const int stale = boundSocket(path, false);
    ASSERT_GE(stale, 0);
    ::close(stale);
    EXPECT_EQ(LaunchHandover::handOver(Request{}, path, in(1s)).kind, Kind::notListening);
    auto running = LaunchHandover::listen(path);
    ASSERT_TRUE(running);
    EXPECT_EQ(LaunchHandover::handOver(Request{}, path, in(10s)).kind, Kind::answered);
}

TEST(LaunchHandover, ABusyMainThreadDoesNotHoldTheAnswer) {
    // The real program hands over to this process's instance while the
    // test's main thread is blocked for 5 s: it ends, status 0, meanwhile.
    TestSupport::TempDir folder("qv-handover-");
    const std::string runtime = folder.makeDirectory("run", 0700);
    Received received; // outlives the hand-over that calls it
    auto claim = OneInstance::claim(runtime, Request{});
    auto* instance = std::get_if<OneInstance::Instance>(&claim);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->handover);
    received.attach(*instance->handover);

    TestSupport::ChildOptions options;
    options.argv = {std::string(QV_BINARY_DIR) + "/quorvel-vardle", "--open", "settings"};
    options.environment = std::vector<std::string>{
        "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + folder.makeDirectory("home"),
        "XDG_CONFIG_HOME=" + folder.makeDirectory("config"), "XDG_DATA_HOME=" + folder.makeDirectory("data"),
        "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + folder.makeDirectory("tmp"), "QT_QPA_PLATFORM=offscreen"};
    options.workingDirectory = folder.path();
    options.stderrPath = folder.file("stderr");
    TestSupport::ChildProcess launch(std::move(options));
    std::atomic<bool> ended{false};
    std::thread watch([&] { ended = launch.waitUntilExited(20s); });
    std::this_thread::sleep_for(5s); // the main thread, busy
    const bool endedWhileBusy = ended.load();
    watch.join();
    EXPECT_TRUE(endedWhileBusy) << "the launch waited for the main thread";
    EXPECT_TRUE(received.requests.empty()) << "nothing ran on the main thread meanwhile";
    const auto status = launch.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(TestSupport::fileContents(folder.file("stderr")), "");
    QTRY_COMPARE_WITH_TIMEOUT(received.requests.size(), std::size_t{1}, 10000);
    EXPECT_EQ(received.requests.front(), Request{"settings"});
}

TEST(LaunchHandover, APeerOfAnotherUserIsRefusedOnBothSides) {
    if (!isRoot()) QV_LIVE_UNAVAILABLE("another user's processes need root");
    // In the shared temporary folder, where the other user can reach it (this
    // test program's own temporary folder is private).
    const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/tmp", 1);
    TestSupport::TempDir folder("qv-handover-");
    if (saved.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", saved.c_str(), 1);
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);

    // A listener of another user that would say "ok" to anything: the launch
    // sends nothing and trusts nothing.
    const std::string theirs = folder.makeDirectory("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), TestSupport::anotherUser.first, TestSupport::anotherUser.second), 0);
    const std::string theirSocket = theirs + "/handover";
    auto server = TestSupport::ChildProcess::python(R"py(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(4)
print("listening", flush=True)
c, _ = s.accept()
c.settimeout(3)
try:
    data = c.recv(100)
except socket.timeout:
    data = b"(nothing)"
try:
    c.sendall(b"ok\n")
except OSError:
    pass
print(repr(data), flush=True)
)py", {theirSocket});
    server.asUser = TestSupport::anotherUser;
    server.workingDirectory = "/";
    server.stdoutPipe = true;
    TestSupport::ChildProcess foreign(std::move(server));
    ASSERT_EQ(foreign.readLine(30s), "listening");
    const auto outcome = LaunchHandover::handOver(Request{}, theirSocket, in(10s));
    EXPECT_EQ(outcome.kind, Kind::foreignPeer);
    EXPECT_EQ(outcome.peerUid, TestSupport::anotherUser.first);
    EXPECT_EQ(foreign.readLine(30s), "b''") << "nothing was sent to it";

    // A client of another user gets no answer, and nothing reaches the application.
    const std::string ours = folder.makeDirectory("ours", 0755);
    Received received; // outlives the hand-over that calls it
    auto running = LaunchHandover::listen(ours + "/handover");
    ASSERT_TRUE(running);
    ASSERT_EQ(::chmod((ours + "/handover").c_str(), 0666), 0);
    received.attach(*running);
    auto client = TestSupport::ChildProcess::python(R"py(
import socket, sys
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(sys.argv[1])
c.settimeout(5)
try:
    c.sendall(b"reopen\n")
    data = c.recv(100)
except socket.timeout:
    data = b"(no end)"
except OSError:
    data = b""
print(repr(data), flush=True)
)py", {ours + "/handover"});
    client.asUser = TestSupport::anotherUser;
    client.workingDirectory = "/";
    client.stdoutPipe = true;
    TestSupport::ChildProcess stranger(std::move(client));
    EXPECT_EQ(stranger.readLine(30s), "b''");
    QTest::qWait(300);
    EXPECT_TRUE(received.requests.empty());
    EXPECT_EQ(LaunchHandover::handOver(Request{}, ours + "/handover", in(10s)).kind, Kind::answered)
        << "its own user's launches still get through";
}

TEST(OneInstanceClaim, ASilentInstanceIsNamedAfterTheWait) {
    TestSupport::TempDir folder("qv-instance-");
    const std::string runtime = folder.makeDirectory("run", 0700);
    auto lock = Platform::InstanceLock::take(runtime + "/" + OneInstance::lockName);
    ASSERT_TRUE(lock);
    const auto pid = static_cast<std::int32_t>(::getpid());

    // Held, but nothing listens: named from the lock file.
    auto claim = OneInstance::claim(runtime, Request{}, nullptr, 300ms);
    ASSERT_TRUE(std::holds_alternative<OneInstance::NoAnswer>(claim));
    EXPECT_EQ(std::get<OneInstance::NoAnswer>(claim).pid, pid);

    // Listening, never answering (as a stopped instance): named by the kernel.
    const int silent = boundSocket(runtime + "/" + LaunchHandover::socketName, true);
    ASSERT_GE(silent, 0);
    claim = OneInstance::claim(runtime, Request{"settings"}, nullptr, 300ms);
    ::close(silent);
    ASSERT_TRUE(std::holds_alternative<OneInstance::NoAnswer>(claim));
    EXPECT_EQ(std::get<OneInstance::NoAnswer>(claim).pid, pid);
    EXPECT_EQ(OneInstance::noAnswerLine(pid),
              "Quorvel Vardle is already running (pid " + std::to_string(pid) + ") but does not answer.");

    // A launch with other options runs on its own; a quit signal ends the wait.
    EXPECT_TRUE(std::holds_alternative<OneInstance::OnItsOwn>(OneInstance::claim(runtime, std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<OneInstance::Stopped>(
        OneInstance::claim(runtime, Request{}, [] { return true; }, 10s)));
}

TEST(OneInstanceClaim, TwoLaunchesAtOneMomentMakeExactlyOneInstance) {
    for (int round = 0; round < 10; ++round) {
        TestSupport::TempDir folder("qv-instance-");
        const std::string runtime = folder.makeDirectory("run", 0700);
        std::barrier start(2);
        std::vector<OneInstance::Claim> claims(2);
        auto launch = [&](std::size_t index) {
            start.arrive_and_wait();
            claims[index] = OneInstance::claim(runtime, Request{});
        };
        std::thread first(launch, 0);
        std::thread second(launch, 1);
        first.join();
        second.join();
        int instances = 0;
        int handedOver = 0;
        for (const auto& claim : claims) {
            instances += std::holds_alternative<OneInstance::Instance>(claim) ? 1 : 0;
            handedOver += std::holds_alternative<OneInstance::HandedOver>(claim) ? 1 : 0;
        }
        EXPECT_EQ(instances, 1) << "round " << round;
        EXPECT_EQ(handedOver, 1) << "round " << round;
    }
}
