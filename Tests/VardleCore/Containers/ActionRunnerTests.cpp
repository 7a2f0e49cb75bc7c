// The live action runner with real child processes. Every signal here goes
// from the runner to the child it started itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Common/Json.h"
#include "RuntimeTestSupport.h"
#include "VardleCore/Containers/ActionRunner.h"

namespace VardleCore {
namespace {

using RuntimeTests::TempFolder;
using RuntimeTests::writeFile;
using ::testing::HasSubstr;

const std::string python = "/usr/bin/python3";
const std::map<std::string, std::string> plainEnvironment{{"PATH", "/usr/bin:/bin"}};

ProcessResult runPython(const SystemActionRunner& runner, const std::string& script,
                        const std::map<std::string, std::string>& environment = plainEnvironment) {
    const auto result = runner.run(python, {"-c", script}, environment);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description());
    return result.value_or(ProcessResult{-100, {}, {}});
}

// A process is present (running or a zombie not yet reaped) while its /proc
// entry exists.
bool isPresent(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

// Waits (generously) until a process of ours is gone and reaped.
bool goneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!isPresent(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SystemActionRunnerTest, QuietSuccessGivesStatusZeroAndEmptyTexts) {
    const auto result = SystemActionRunner(120).run("/bin/true", {}, plainEnvironment);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (ProcessResult{0, "", ""}));
}

TEST(SystemActionRunnerTest, StatusAndBothStreamsAreKeptUntrimmed) {
    const auto result = runPython(SystemActionRunner(120),
                                  "import sys; sys.stdout.write('  out\\n\\n'); sys.stderr.write('\\terr \\n'); "
                                  "sys.stdout.flush(); sys.exit(3)");
    EXPECT_EQ(result, (ProcessResult{3, "  out\n\n", "\terr \n"}));
}

TEST(SystemActionRunnerTest, MoreOutputThanAPipeHoldsOnBothStreams) {
    // 600 KB on each stream, interleaved in small writes: it finishes only if
    // both pipes are drained while it runs.
    const auto result = runPython(SystemActionRunner(60),
                                  "import sys\n"
                                  "for i in range(6000):\n"
                                  "    sys.stdout.write('o' * 99 + '\\n'); sys.stdout.flush()\n"
                                  "    sys.stderr.write('e' * 99 + '\\n'); sys.stderr.flush()\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.size(), 600'000u);
    EXPECT_EQ(result.error.size(), 600'000u);
    EXPECT_EQ(result.output.find_first_not_of("o\n"), std::string::npos);
}

TEST(SystemActionRunnerTest, InvalidUTF8IsRepairedNotRejected) {
    const auto result = runPython(SystemActionRunner(120),
                                  "import sys; sys.stdout.buffer.write(b'a\\xffb\\xc3'); "
                                  "sys.stderr.buffer.write(b' \\xe2\\x82 ')");
    EXPECT_EQ(result.output, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(result.error, " \xEF\xBF\xBD ");
}

TEST(SystemActionRunnerTest, ArgumentsAndEnvironmentReachTheProgramExactly) {
    ::setenv("QV_RUNNER_LEAK", "from the test process", 1);
    const std::vector<std::string> words{"-c",
                                         "import json, os, sys; print(json.dumps([sys.argv[1:], dict(os.environ)]))",
                                         "a b", "", "$HOME", "'quoted' \"twice\"", "; echo no", "*"};
    const std::map<std::string, std::string> environment{{"HOME", "/nowhere"}, {"PATH", "/x:/y"}};

    const auto result = SystemActionRunner(120).run(python, words, environment);

    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->status, 0) << result->error;
    const auto json = Common::parseJson(result->output);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)[0], Common::Json(std::vector<std::string>(words.begin() + 2, words.end())));
    // Nothing beyond the map (python itself may add LC_CTYPE when it coerces the C locale).
    Common::Json seen = (*json)[1];
    seen.erase("LC_CTYPE");
    EXPECT_EQ(seen, Common::Json(environment));
    ::unsetenv("QV_RUNNER_LEAK");
}

TEST(SystemActionRunnerTest, TheProgramHoldsNoOtherEndOfItsOutputPipes) {
    // Both ends of a pipe show the same pipe:[inode]: a leaked read end or a
    // second copy of a write end would appear under another descriptor.
    const auto result = runPython(SystemActionRunner(120),
                                  "import os\n"
                                  "links = {}\n"
                                  "for fd in os.listdir('/proc/self/fd'):\n"
                                  "    try: links[int(fd)] = os.readlink('/proc/self/fd/' + fd)\n"
                                  "    except OSError: pass\n"
                                  "mine = {links[1], links[2]}\n"
                                  "print(sorted(fd for fd, link in links.items() if link in mine))\n");
    EXPECT_EQ(result.output, "[1, 2]\n");
}

TEST(SystemActionRunnerTest, ProgramsThatCannotStartAreLaunchErrors) {
    TempFolder folder;
    writeFile(folder / "not-executable", "#!/bin/sh\n");

    const auto missing = SystemActionRunner(120).run(folder / "missing", {}, plainEnvironment);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().description(),
              "launchFailed(\"" + folder / "missing" + "\", 2: No such file or directory)");

    // Root may read anything, but not run a file without execute bits.
    const auto denied = SystemActionRunner(120).run(folder / "not-executable", {}, plainEnvironment);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().code, EACCES);
}

// The shell starts in milliseconds, so its traps are in place long before
// the deadlines below, even on a loaded machine.
ProcessResult runShell(const SystemActionRunner& runner, const std::string& script) {
    const auto result = runner.run("/bin/sh", {"-c", script}, plainEnvironment);
    EXPECT_TRUE(result.has_value());
    return result.value_or(ProcessResult{-100, {}, {}});
}

TEST(SystemActionRunnerTest, PastTheTimeOutOneSigtermEndsItWithWhatItWrote) {
    const auto result = runShell(SystemActionRunner(1.5), "echo started; exec sleep 60");
    EXPECT_EQ(result.status, SIGTERM);
    EXPECT_EQ(result.output, "started\n");
}

TEST(SystemActionRunnerTest, TheTerminationRequestIsSentOnceAndNothingElse) {
    // The program notes every SIGTERM and ends on its own about 4 s after it
    // started, well after the deadline.
    const auto result = runShell(SystemActionRunner(1.5, 10),
                                 "trap 'echo TERM' TERM; echo ready; i=0; "
                                 "while [ $i -lt 40 ]; do sleep 0.1; i=$((i+1)); done; exit 7");
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.output, "ready\nTERM\n");
}

TEST(SystemActionRunnerTest, AProgramIgnoringSigtermStopsTheWaitAfterTheGraceAndIsReapedLater) {
    const auto result = runShell(SystemActionRunner(1.5, 0.5), "trap '' TERM; echo $$; sleep 5");
    EXPECT_EQ(result.status, SIGTERM);
    const pid_t child = static_cast<pid_t>(std::atoi(result.output.c_str()));
    ASSERT_GT(child, 1);
    EXPECT_TRUE(isPresent(child)) << "the wait should have ended before the program did";
    EXPECT_TRUE(goneWithin(child, std::chrono::seconds(60))) << "the program should be reaped when it ends";
}

TEST(SystemActionRunnerTest, ADescendantHoldingTheOutputOpenCannotHoldTheCaller) {
    // The program ends at once; its background child keeps both pipes for 4 s.
    const auto result = SystemActionRunner(0.5, 0.5).run("/bin/sh", {"-c", "sleep 4 & echo $!; exit 5"},
                                                          plainEnvironment);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 5);
    const pid_t grandchild = static_cast<pid_t>(std::atoi(result->output.c_str()));
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(isPresent(grandchild)) << "the descendant is still running and was never signalled";
}

} // namespace
} // namespace VardleCore
