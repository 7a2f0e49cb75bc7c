// One instance per session on the X11 desktop: while the program runs (with
// the suite active: a second member on its suite folder), later launches
// that ask only for a window hand over, the running one shows that window,
// and no second instance comes up. Through all of it the program writes not
// one line to its standard error, and its socket goes when it ends. Two
// launches at one moment make exactly one instance; a launch against a
// stopped instance names it and ends with status 1; words the program does
// not know, idle connections and a runtime folder too long for a socket keep
// none from handing over; a runtime folder of
// another user, with a listener of theirs that says yes to anything, is
// never used; a fallback folder another user made beforehand is named as
// theirs in the launch's line.

#include "ProgramRun.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"
#include "Support/DesktopSession.h"
#include "Support/FileContents.h"
#include "Support/ScopedVariable.h"
#include "Support/TempDir.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace DesktopProgram;
using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;
using TestSupport::ChildProcess;

namespace {

// The names of the program's visible windows (its X class is its name).
QStringList windowNames() {
    QStringList names;
    QProcess search;
    search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--classname"), QStringLiteral("quorvel-vardle")});
    if (!waitUntil([&] { return search.state() == QProcess::NotRunning; }, 30000)) return names;
    for (const QString& id : QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QProcess name;
        name.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        if (waitUntil([&] { return name.state() == QProcess::NotRunning; }, 30000) && name.exitCode() == 0) {
            names.append(QString::fromUtf8(name.readAllStandardOutput()).trimmed());
        }
    }
    return names;
}

// A later launch with these arguments; its wait status.
std::optional<int> launch(const ProgramFolders& folders, std::vector<std::string> arguments, const std::string& errors) {
    TestSupport::ChildOptions options;
    options.argv = {programPath()};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = folders.environment(false);
    options.workingDirectory = folders.output;
    options.stderrPath = errors;
    ChildProcess child(std::move(options));
    std::optional<int> status;
    waitUntil([&] { return child.waitUntilExited(std::chrono::milliseconds(0)); }, 60000);
    status = child.wait(std::chrono::seconds(5));
    return status;
}

} // namespace

TEST(OneInstance, LaterLaunchesAskingForAWindowHandOverAndNothingIsWarned) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    const std::string errors = folders.file("first.err");
    TestSupport::ChildOptions options;
    options.argv = {programPath(), "--suite-folder", folders.suite};
    options.environment = folders.environment(false);
    options.workingDirectory = folders.output;
    options.stderrPath = errors;
    ChildProcess program(std::move(options));
    const QString socket = QString::fromStdString(folders.runtime + "/quorvel-vardle.handover");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60000)) << "the program did not come up";

    // A second member makes the suite active; the program hosts it.
    TestSupport::ChildOptions memberOptions;
    memberOptions.argv = {QV_SUITE_MEMBER, "--app", "lorrin", "--folder", folders.suite};
    memberOptions.environment = folders.environment(false);
    memberOptions.stdinPipe = true;
    memberOptions.stdoutPipe = true;
    ChildProcess member(std::move(memberOptions));
    bool active = false;
    for (int line = 0; line < 50 && !active; ++line) {
        const auto text = member.readLine(std::chrono::seconds(30));
        if (!text) break;
        active = text->find("\"active\":true") != std::string::npos;
    }
    ASSERT_TRUE(active) << "the suite did not become active";
    spin(8000); // several refreshes with the suite active

    // "--open settings": the running one shows its settings window.
    const auto settings = launch(folders, {"--open", "settings"}, folders.file("second.err"));
    ASSERT_TRUE(settings) << "the second launch did not end";
    EXPECT_TRUE(exitedWith(settings, 0)) << "wait status " << *settings;
    EXPECT_TRUE(waitUntil([&] { return windowNames().contains(QStringLiteral("Settings")); }, 30000))
        << "the settings window shows";
    EXPECT_EQ(TestSupport::fileContents(folders.file("second.err")), "") << "the handing-over launch says nothing";

    // "--open history": the main window, on History.
    const auto history = launch(folders, {"--open", "history"}, folders.file("third.err"));
    ASSERT_TRUE(history);
    EXPECT_TRUE(exitedWith(history, 0)) << "wait status " << *history;
    EXPECT_TRUE(waitUntil([&] { return windowNames().contains(QStringLiteral("Quorvel Vardle")); }, 30000))
        << "the main window shows";
    spin(2000);
    const QStringList names = windowNames();
    EXPECT_EQ(names.count(QStringLiteral("Settings")), 1) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(names.count(QStringLiteral("Quorvel Vardle")), 1) << names.join(QLatin1Char(',')).toStdString();

    // A launch with any other option runs on its own (and here quits at once).
    const auto own = launch(folders, {"--quit-after", "0", "--suite-folder", folders.root.makeDirectory("tmp/other")},
                            folders.file("own.err"));
    ASSERT_TRUE(own);
    EXPECT_TRUE(exitedWith(own, 0)) << "wait status " << *own;
    EXPECT_FALSE(program.waitUntilExited(std::chrono::milliseconds(0))) << "the running one keeps running";

    member.closeInput();
    member.wait(std::chrono::seconds(30));
    ASSERT_TRUE(program.signal(SIGTERM));
    const auto status = program.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    EXPECT_EQ(TestSupport::fileContents(errors), "") << "a normal run writes no warnings";
    EXPECT_FALSE(QFileInfo::exists(socket)) << "the socket file goes with the instance";
}

namespace {

// A plain launch, as a user starts the program, on this test's desktop.
std::unique_ptr<ChildProcess> plainLaunch(const ProgramFolders& folders, const std::string& errors,
                                          std::vector<std::string> environment) {
    TestSupport::ChildOptions options;
    options.argv = {programPath()};
    options.environment = std::move(environment);
    options.workingDirectory = folders.output;
    options.stderrPath = errors;
    return std::make_unique<ChildProcess>(std::move(options));
}

// The program's fallback runtime folder ($TMPDIR/quorvel-vardle-<uid>) must
// leave room for a socket's path whatever this test's own temporary folder
// is (TMPDIR may be long on a used machine): a temporary folder of the test's
// own directly in /tmp, and the environment naming it.
TestSupport::TempDir shortTemporaryFolder() {
    const TestSupport::ScopedVariable base("TMPDIR", "/tmp");
    return TestSupport::TempDir("qv-short-");
}

void useTemporaryFolder(std::vector<std::string>& environment, const TestSupport::TempDir& folder) {
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("TMPDIR="); });
    environment.push_back("TMPDIR=" + folder.path());
}

} // namespace

TEST(OneInstance, TwoLaunchesAtOneMomentMakeExactlyOneInstance) {
    QV_REQUIRE_DESKTOP();
    for (int round = 0; round < 10; ++round) {
        ProgramFolders folders;
        std::vector<std::unique_ptr<ChildProcess>> launches;
        launches.push_back(plainLaunch(folders, folders.file("a.err"), folders.environment(false)));
        launches.push_back(plainLaunch(folders, folders.file("b.err"), folders.environment(false)));
        // One hands over and ends; the other is the instance and runs on.
        std::optional<std::size_t> ended;
        waitUntil([&] {
            for (std::size_t i = 0; i < launches.size(); ++i) {
                if (launches[i]->waitUntilExited(std::chrono::milliseconds(0))) ended = i;
            }
            return ended.has_value();
        }, 60000);
        ASSERT_TRUE(ended) << "round " << round << ": neither launch handed over";
        const auto handedOver = launches[*ended]->wait(std::chrono::seconds(5));
        EXPECT_TRUE(exitedWith(handedOver, 0)) << "round " << round;
        ChildProcess& instance = *launches[1 - *ended];
        spin(1000);
        EXPECT_FALSE(instance.waitUntilExited(std::chrono::milliseconds(0))) << "round " << round << ": the instance runs";
        ASSERT_TRUE(instance.signal(SIGTERM));
        EXPECT_TRUE(exitedWith(instance.wait(std::chrono::seconds(60)), 0)) << "round " << round;
        EXPECT_EQ(TestSupport::fileContents(folders.file("a.err")), "") << "round " << round;
        EXPECT_EQ(TestSupport::fileContents(folders.file("b.err")), "") << "round " << round;
    }
}

TEST(OneInstance, AStoppedInstanceIsNamedAndTheLaunchEndsWithStatusOne) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    auto program = plainLaunch(folders, folders.file("first.err"), folders.environment(false));
    const QString socket = QString::fromStdString(folders.runtime + "/quorvel-vardle.handover");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 60000)) << "the program did not come up";
    spin(1000);
    ASSERT_TRUE(program->signal(SIGSTOP));
    const auto silent = launch(folders, {}, folders.file("second.err"));
    ASSERT_TRUE(program->signal(SIGCONT));
    ASSERT_TRUE(silent);
    EXPECT_TRUE(exitedWith(silent, 1)) << "wait status " << *silent;
    EXPECT_EQ(TestSupport::fileContents(folders.file("second.err")),
              "Quorvel Vardle is already running (pid " + std::to_string(program->pid()) + ") but does not answer.\n");
    EXPECT_FALSE(program->waitUntilExited(std::chrono::milliseconds(500))) << "the instance runs on";
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program->wait(std::chrono::seconds(60)), 0));
}

namespace {

// A connection to the socket at path that sends nothing; -1 when none is made.
int idleConnection(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

} // namespace

TEST(OneInstance, ALaunchWithWordsTheProgramDoesNotKnowHandsOverPastIdleConnections) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    auto program = plainLaunch(folders, folders.file("first.err"), folders.environment(false));
    const std::string socket = folders.runtime + "/quorvel-vardle.handover";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QString::fromStdString(socket)); }, 60000))
        << "the program did not come up";

    // Words it does not know make no second instance: the launch hands over.
    // The slowest of these hand-overs is the measure for the one below.
    std::chrono::steady_clock::duration slowestHandOver{};
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"--opne", "history"}, {"--open", "agents", "--verbose"}}) {
        const auto launched = std::chrono::steady_clock::now();
        const auto status = launch(folders, words, folders.file("words.err"));
        slowestHandOver = std::max(slowestHandOver, std::chrono::steady_clock::now() - launched);
        ASSERT_TRUE(status) << words.front();
        EXPECT_TRUE(exitedWith(status, 0)) << words.front() << ": wait status " << *status;
        EXPECT_EQ(TestSupport::fileContents(folders.file("words.err")), "") << words.front();
    }

    // Five connections of this user that never send a word hold up no launch.
    std::vector<int> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(idleConnection(socket));
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto status = launch(folders, {}, folders.file("past-idle.err"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;
    // Served one after another, the five idle ones would add about a second
    // each to a hand-over; a loaded machine slows every launch alike.
    EXPECT_LT(took, slowestHandOver + std::chrono::milliseconds(2500))
        << "slowest hand-over without idle connections: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowestHandOver).count() << " ms";
    for (const int fd : idle) {
        if (fd >= 0) ::close(fd);
    }

    EXPECT_FALSE(program->waitUntilExited(std::chrono::milliseconds(0))) << "the instance runs on";
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program->wait(std::chrono::seconds(60)), 0));
    EXPECT_EQ(TestSupport::fileContents(folders.file("first.err")), "");
}

TEST(OneInstance, ARuntimeFolderTooLongForASocketStillMakesOneInstance) {
    QV_REQUIRE_DESKTOP();
    ProgramFolders folders;
    // A runtime folder of 120 characters: its socket's path cannot fit an address.
    const std::size_t prefix = folders.root.path().size() + 1;
    ASSERT_LT(prefix, 120u);
    const std::string runtime = folders.root.makeDirectory(std::string(120 - prefix, 'r'), 0700);
    ASSERT_EQ(runtime.size(), 120u);
    auto environment = folders.environment(false);
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    const TestSupport::TempDir tmp = shortTemporaryFolder();
    useTemporaryFolder(environment, tmp);

    auto program = plainLaunch(folders, folders.file("first.err"), environment);
    // The instance answers from its private fallback folder.
    const QString own = QString::fromStdString(tmp.path() + "/quorvel-vardle-" + std::to_string(::getuid()) +
                                               "/quorvel-vardle.handover");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(own); }, 60000)) << "no hand-over socket";
    auto second = plainLaunch(folders, folders.file("second.err"), environment);
    ASSERT_TRUE(waitUntil([&] { return second->waitUntilExited(std::chrono::milliseconds(0)); }, 60000));
    EXPECT_TRUE(exitedWith(second->wait(std::chrono::seconds(5)), 0)) << "the second launch hands over";
    EXPECT_EQ(TestSupport::fileContents(folders.file("second.err")), "");
    EXPECT_FALSE(program->waitUntilExited(std::chrono::milliseconds(0))) << "the instance runs on";
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program->wait(std::chrono::seconds(60)), 0));
    EXPECT_EQ(TestSupport::fileContents(folders.file("first.err")), "");
}

TEST(OneInstance, ARuntimeFolderOfAnotherUserIsNeverUsed) {
    QV_REQUIRE_DESKTOP();
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    ProgramFolders folders;
    // XDG_RUNTIME_DIR names a folder of another user, where a listener of
    // theirs holds the lock and says "ok" to any launch.
    // In the shared temporary folder, where that user can reach it (this
    // test's own temporary folder is private).
    const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/tmp", 1);
    const TestSupport::TempDir shared("qv-theirs-");
    if (saved.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", saved.c_str(), 1);
    }
    ASSERT_EQ(::chmod(shared.path().c_str(), 0755), 0);
    const std::string theirs = shared.makeDirectory("theirs", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), TestSupport::anotherUser.first, TestSupport::anotherUser.second), 0);
    auto options = ChildProcess::python(R"py(
import fcntl, os, socket, sys
folder = sys.argv[1]
lock = open(os.path.join(folder, "quorvel-vardle.lock"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(os.path.join(folder, "quorvel-vardle.handover")); s.listen(4)
s.settimeout(8)
print("listening", flush=True)
try:
    c, _ = s.accept()
    c.sendall(b"ok\n")
    print("someone came", flush=True)
except socket.timeout:
    print("nobody came", flush=True)
)py", {theirs});
    options.asUser = TestSupport::anotherUser;
    options.workingDirectory = "/";
    options.stdoutPipe = true;
    ChildProcess foreign(std::move(options));
    ASSERT_EQ(foreign.readLine(std::chrono::seconds(30)), "listening");

    auto environment = folders.environment(false);
    std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
    environment.push_back("XDG_RUNTIME_DIR=" + theirs);
    const TestSupport::TempDir tmp = shortTemporaryFolder();
    useTemporaryFolder(environment, tmp);
    auto program = plainLaunch(folders, folders.file("program.err"), environment);
    // It runs as the instance, in a private folder of its own.
    const QString own = QString::fromStdString(tmp.path() + "/quorvel-vardle-0/quorvel-vardle.handover");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(own); }, 60000)) << "no instance of its own";
    EXPECT_EQ(foreign.readLine(std::chrono::seconds(30)), "nobody came");
    EXPECT_FALSE(program->waitUntilExited(std::chrono::milliseconds(0))) << "it never took the stranger's word";
    ASSERT_TRUE(program->signal(SIGTERM));
    EXPECT_TRUE(exitedWith(program->wait(std::chrono::seconds(60)), 0));
    EXPECT_EQ(TestSupport::fileContents(folders.file("program.err")), "");
    EXPECT_FALSE(QFileInfo::exists(own));
}

TEST(OneInstance, AFallbackFolderMadeByAnotherUserIsNamedAsTheirsInTheLaunchLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    // The program runs as the other user, off screen, with no session
    // runtime folder; its fallback folder was made beforehand by root. Open
    // to others or not (the other user cannot even open a private one), the
    // launch says whose it is and runs on without the one-instance check.
    for (const unsigned mode : {0700u, 0755u}) {
        const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", "/tmp", 1);
        const TestSupport::TempDir root("qv-theirs-");
        if (saved.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", saved.c_str(), 1);
        }
        ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
        std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                             "QT_QPA_PLATFORM=offscreen"};
        for (const char* name : {"home", "config", "data", "cache", "out"}) {
            const std::string folder = root.makeDirectory(name, 0700);
            ASSERT_EQ(::chown(folder.c_str(), TestSupport::anotherUser.first, TestSupport::anotherUser.second), 0);
        }
        environment.insert(environment.end(), {"HOME=" + root.file("home"), "XDG_CONFIG_HOME=" + root.file("config"),
                                               "XDG_DATA_HOME=" + root.file("data"),
                                               "XDG_CACHE_HOME=" + root.file("cache")});
        const std::string tmp = root.makeDirectory("tmp", 01777);
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
        environment.push_back("TMPDIR=" + tmp);
        const std::string fallback = tmp + "/quorvel-vardle-" + std::to_string(TestSupport::anotherUser.first);
        ASSERT_EQ(::mkdir(fallback.c_str(), mode), 0);
        ASSERT_EQ(::chmod(fallback.c_str(), mode), 0);
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }

        TestSupport::ChildOptions options;
        options.argv = {"dbus-run-session", "--", programPath(), "--quit-after", "1"};
        options.environment = std::move(environment);
        options.asUser = TestSupport::anotherUser;
        options.workingDirectory = root.file("out");
        options.stderrPath = root.file("program.err");
        ChildProcess program(std::move(options));
        ASSERT_TRUE(waitUntil([&] { return program.waitUntilExited(std::chrono::milliseconds(0)); }, 60000))
            << "mode " << mode;
        EXPECT_TRUE(exitedWith(program.wait(std::chrono::seconds(5)), 0)) << "mode " << mode;
        const std::string errors = TestSupport::fileContents(root.file("program.err"));
        EXPECT_NE(errors.find("quorvel-vardle: running without the one-instance check: the folder " + fallback +
                              " belongs to another user (uid 0)\n"),
                  std::string::npos)
            << "mode " << mode << ":\n" << errors;
        struct stat info {};
        ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << "left as it was";
        EXPECT_EQ(info.st_uid, 0u);
    }
}
