/*
 * Starts real child processes from temporary .app folders and checks which of them AppQuitter
 * finds and signals for a given folder. A test installs a copy of the helper program, launches it
 * and reads its output up to "ready" before searching, so that an empty result cannot come from
 * looking too early. Signals go through a GuardSignalSender, whose recorded requests are compared
 * with the expected process identities.
 */
#include "QuorvelVardle/App/AppQuitter.h"

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/ChildProcess.h"
#include "Support/GuardSignalSender.h"
#include "QuorvelProcess/ProcessReader.h"
#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"

namespace {

using QuorvelVardle::AppQuitter;
using TestSupport::ChildProcess;

// A helper "application": the compiled test child copied into
// NAME.app/Contents/MacOS/ of a temporary folder.
std::string installApp(const TestSupport::TempDir& dir, const std::string& name) {
    const auto folder = dir.makeDirectory(name + ".app/Contents/MacOS");
    const auto program = folder + "/" + name;
    // copy_file throws when the target exists, so a name can be installed once per TempDir.
    std::filesystem::copy_file(ChildProcess::helperPath(), program);
    ::chmod(program.c_str(), 0755);
    return program;
}

ChildProcess startApp(const std::string& program, std::vector<std::string> options) {
    auto child = ChildProcess::helper(std::move(options));
    // Only the program is replaced; the options that helper() placed behind it stay. The process
    // then runs from inside the .app folder.
    child.argv[0] = program;
    child.stdinPipe = true;
    child.stdoutPipe = true;
    return ChildProcess(child);
}

// Turns a line such as "child 4321" into 4321 by skipping the six characters of "child ". Call it
// before reading "ready", since the child prints this line first. Gives -1 for end of output or
// another line.
std::int32_t forkedPid(ChildProcess& app) {
    const auto line = app.readLine();
    if (!line || line->rfind("child ", 0) != 0) return -1;
    return std::stoi(line->substr(6));
}

// The start time tells a process from a later one that reuses its pid; it is 0 when the process
// cannot be read.
QuorvelProcess::ProcessIdentity identityOf(pid_t pid) {
    const auto info = QuorvelProcess::ProcessReader::bsdInfo(pid);
    return {pid, info ? info->startTime : 0};
}

TEST(AppQuitter, TheRootOfAnApplicationGetsOneSIGTERMAndItsHelperNone) {
    TestSupport::TempDir dir;
    const auto program = installApp(dir, "Helper");
    auto app = startApp(program, {"--fork-and-wait"});
    const auto helper = forkedPid(app);
    // Also keeps -1 away from the kill call at the end, where it would address every process this
    // one may signal.
    ASSERT_GT(helper, 0);
    ASSERT_EQ(app.readLine(), std::optional<std::string>("ready"));

    const auto bundle = dir.file("Helper.app");
    const auto found = AppQuitter::runningApplications(bundle);
    // Two processes run at this point, the root and its forked helper, but only the root counts.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].identity, identityOf(app.pid()));
    EXPECT_EQ(found[0].executablePath, program);
    // Dot segments and a trailing separator name the same folder.
    EXPECT_EQ(AppQuitter::runningApplications(dir.file("Helper.app/Contents/../")), found);

    TestSupport::GuardSignalSender guard;
    EXPECT_TRUE(AppQuitter::quit(bundle, guard));
    // Has to come before wait(): once the child is reaped, identityOf can no longer read its start
    // time.
    EXPECT_EQ(guard.requests(), (std::vector<QuorvelProcess::ProcessIdentity>{identityOf(app.pid())}));
    EXPECT_TRUE(guard.refused().empty());
    const auto status = app.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper below the root was not signalled";
}

TEST(AppQuitter, NothingRunningFromTheFolderMeansNothingIsSent) {
    TestSupport::TempDir dir;
    const auto program = installApp(dir, "Quiet");
    TestSupport::GuardSignalSender guard;
    // The root folder is a prefix of every absolute program path, yet must match nothing.
    for (const auto& bundle : {dir.file("Quiet.app"), dir.file("Missing.app"), std::string("/"), std::string()}) {
        EXPECT_TRUE(AppQuitter::runningApplications(bundle).empty()) << bundle;
        EXPECT_FALSE(AppQuitter::quit(bundle, guard)) << bundle;
    }
    // A folder that merely begins with the same letters is another folder.
    auto app = startApp(program, {});
    ASSERT_EQ(app.readLine(), std::optional<std::string>("ready"));
    EXPECT_TRUE(AppQuitter::runningApplications(dir.file("Quiet.ap")).empty());
    EXPECT_TRUE(guard.requests().empty());
}

TEST(AppQuitter, ThisProcessIsNeverAmongTheApplications) {
    const auto self = QuorvelProcess::ProcessReader::executablePath(::getpid());
    ASSERT_TRUE(self);
    // The test program's own folder makes the search cover this process. Other programs may run
    // from there too, so the pids are checked instead of expecting an empty list.
    const auto folder = std::filesystem::path(*self).parent_path().string();
    for (const auto& application : AppQuitter::runningApplications(folder)) {
        EXPECT_NE(application.identity.pid, ::getpid());
    }
}

TEST(AppQuitter, AnotherUsersProcessIsNeverAsked) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("needs the superuser to start a process as another user");
    TestSupport::TempDir dir;
    const auto program = installApp(dir, "Other");
    // The other user must reach the program: open this run's own folders (up
    // to the test run's root folder) for traversal; nothing above is changed.
    if (dir.path().find("/qv-app-") == std::string::npos) GTEST_SKIP() << "not inside the run's folder";
    bool ownFolders = true;
    // Climbs from the temporary folder to just below the root. For /tmp/qv-app-1/x, both x and
    // qv-app-1 gain the search bits (0700 becomes 0711), while /tmp is only checked.
    for (auto path = std::filesystem::path(dir.path()); path != path.root_path(); path = path.parent_path()) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) break;
        if (ownFolders) {
            ::chmod(path.c_str(), (status.st_mode & 07777) | 0011);
            // Cleared after the chmod, so the run's root folder is itself still opened.
            if (path.filename().string().rfind("qv-app-", 0) == 0) ownFolders = false;
        } else if ((status.st_mode & 0001) == 0) {
            GTEST_SKIP() << path << " cannot be passed by another user";
        }
    }
    auto options = ChildProcess::helper({});
    options.argv[0] = program;
    options.stdinPipe = true;
    options.stdoutPipe = true;
    options.asUser = TestSupport::anotherUser;
    ChildProcess other(options);
    ASSERT_EQ(other.readLine(), std::optional<std::string>("ready"));

    TestSupport::GuardSignalSender guard;
    // The superuser may signal any process, so the kernel would not stop a request here; the
    // refusal has to come from AppQuitter.
    EXPECT_TRUE(AppQuitter::runningApplications(dir.file("Other.app")).empty());
    EXPECT_FALSE(AppQuitter::quit(dir.file("Other.app"), guard));
    EXPECT_TRUE(guard.requests().empty());
}

} // namespace
