// "--quit-after" with "--diagnostics": the process ends on time with status 0
// and leaves its report. The test runs this test program again as a child
// with those options; the child starts a live model and waits for the quit.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/Diagnostics.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

extern char** environ;

namespace {

using QuorvelVardle::AppModel;
using QuorvelVardle::Diagnostics;
using QuorvelVardle::LaunchOptions;

// Run only as the child of the test below (disabled tests are never run by a
// plain test run).
TEST(ScriptedQuit, DISABLED_ChildStartsTheModelAndWaits) {
    ASSERT_NE(std::getenv("QV_SCRIPTED_QUIT_CHILD"), nullptr);
    ASSERT_NE(Diagnostics::shared(LaunchOptions::current().diagnosticsPath), nullptr) << "--diagnostics was given";
    // The quit ends the process before the test program removes its folders:
    // the parent removes them.
    std::printf("home %s\n", std::getenv("HOME"));
    std::fflush(stdout);
    AppModel model;
    model.start();
    AppTestSupport::spinUntil([] { return false; }, 60000);
    FAIL() << "the scripted quit did not end the process";
}

TEST(ScriptedQuit, EndsWithStatusZeroOnTimeAndWritesTheReport) {
    TestSupport::TempDir dir;
    const std::string report = dir.file("report.json");
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);

    TestSupport::ChildOptions options;
    options.argv = {self, "--gtest_also_run_disabled_tests",
                    "--gtest_filter=ScriptedQuit.DISABLED_ChildStartsTheModelAndWaits", "--quit-after", "2",
                    "--diagnostics", report};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.emplace_back("QV_SCRIPTED_QUIT_CHILD=1");
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    options.environment = environment;
    options.stdoutPipe = true;

    const auto started = std::chrono::steady_clock::now();
    TestSupport::ChildProcess child(options);
    std::optional<std::string> home;
    while (auto line = child.readLine(std::chrono::seconds(30))) {
        if (line->starts_with("home ")) home = line->substr(5);
    }
    const auto status = child.wait(std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (home && home->starts_with("/tmp/qv-app-") && home->ends_with("/home")) {
        TestSupport::removeTree(home->substr(0, home->size() - 5));
    }

    ASSERT_TRUE(status) << "still running after 60 s";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 30.0) << "a loaded machine may start slowly, but the quit comes after 2 s";

    const std::string text = TestSupport::fileContents(report);
    const auto parsed = Common::parseJson(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->size(), 11u);
    EXPECT_GE((*parsed)["wallSeconds"].get<double>(), 2.0);
    EXPECT_EQ((*parsed)["suiteHost"], false);
}

} // namespace
