/*
 * Checks how launchd's job list becomes a map from process id to label, and how single jobs are
 * then queried and stopped. Text from `launchctl list` goes through parse, which read feeds from a
 * command runner and label looks up. keepsAlive runs `launchctl print` for one label, while
 * stopCommand only builds a shell line for the user. A fake runner supplies the answers and
 * records the calls, so launchctl itself is not run.
 */
#include <gtest/gtest.h>

#include "Support/Fixture.h"

#include "PortsFakes.h"
#include "VardleCore/Ports/LaunchdJobs.h"

using PortsTesting::FakeCommandRunner;
using VardleCore::LaunchdJobs;

namespace {

using TestSupport::fixture;

// Both recordings, with LF and with CRLF line ends, must give this table. The label holding tabs
// shows that only the first two tabs of a row separate columns.
const std::map<std::int32_t, std::string> recordedTable = {
    {97, "com.apple.Finder"},
    {412, "web.job.again"},
    {640, "homebrew.mxcl.postgresql@16"},
    {641, "label\twith\ttabs"},
    {643, "signed.job"},
    {5120, "application.com.example.Editor.48120.48121"},
};

} // namespace

TEST(LaunchdJobs, ParsesARecordedList) {
    EXPECT_EQ(LaunchdJobs::parse(fixture("launchctl-list.txt")).labelByPID, recordedTable);
    EXPECT_EQ(LaunchdJobs::parse(fixture("launchctl-list-crlf.txt")).labelByPID, recordedTable);
}

TEST(LaunchdJobs, ParseEdgeCases) {
    // The header and the "-" row have no numeric pid, so neither becomes an entry.
    EXPECT_EQ(LaunchdJobs::parse("PID\tStatus\tLabel\n-\t0\tidle.job\n412\t0\tweb.job\n").labelByPID,
              (std::map<std::int32_t, std::string>{{412, "web.job"}}));
    // 2147483648 is one more than a 32-bit signed pid can hold, so its row is dropped rather than
    // wrapped; -7 fits and stays.
    EXPECT_EQ(LaunchdJobs::parse("-7\t0\tneg\n-\t0\tdash\n2147483648\t0\tbig\n").labelByPID,
              (std::map<std::int32_t, std::string>{{-7, "neg"}}));
    EXPECT_EQ(LaunchdJobs::parse("").labelByPID.size(), 0U);
    EXPECT_EQ(LaunchdJobs::parse("5\t0\t\n").labelByPID, (std::map<std::int32_t, std::string>{{5, ""}}));
}

TEST(LaunchdJobs, LooksUpLabelsByPid) {
    const LaunchdJobs jobs{{{412, "web.job"}}};
    EXPECT_EQ(jobs.label(412), "web.job");
    EXPECT_EQ(jobs.label(413), std::nullopt);
}

TEST(LaunchdJobs, ReadRunsLaunchctlListAndIsEmptyWithoutOutput) {
    FakeCommandRunner runner;
    // No answer is set yet, so the read gets no output and yields an empty table. The call still
    // counts towards the two checked below.
    EXPECT_EQ(LaunchdJobs::read(runner), LaunchdJobs{});
    runner.answer("/bin/launchctl", {"list"}, "PID\tStatus\tLabel\n412\t0\tweb.job\n");
    EXPECT_EQ(LaunchdJobs::read(runner).label(412), "web.job");
    ASSERT_EQ(runner.calls().size(), 2U);
    EXPECT_EQ(runner.calls()[0], (FakeCommandRunner::Call{"/bin/launchctl", {"list"}}));
}

TEST(LaunchdJobs, KeepsAliveReadsThePropertiesLine) {
    struct Case {
        std::optional<std::string> output;
        std::optional<bool> expected;
    };
    // The key is matched with its case and the spaces around "=", after leading blanks, U+00A0
    // included. A first properties line without keepalive does not settle the answer, as a later
    // one may have it. Missing output gives nullopt, unlike empty output, which gives false.
    const std::vector<Case> cases = {
        {fixture("launchctl-print-keepalive.txt"), true},
        {fixture("launchctl-print-runatload.txt"), false},
        {"\tproperties = keepalive | runatload\n", true},
        {"\u00a0 properties = runatload\nproperties = inferred | keepalive\n", true},
        {"\tProperties = keepalive\n", false},
        {"properties=keepalive\n", false},
        {"", false},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeCommandRunner runner;
        runner.answer("/bin/launchctl", {"print", "gui/501/com.example.webagent"}, c.output);
        EXPECT_EQ(LaunchdJobs::keepsAlive("com.example.webagent", 501, runner), c.expected)
            << c.output.value_or("<none>");
        EXPECT_EQ(runner.calls().size(), 1U);
    }
}

TEST(LaunchdJobs, StopCommands) {
    // The Homebrew prefix counts only at the start of a label. In "it's$(id)" the single quote
    // becomes '\'': close the quotes, add an escaped quote, open them again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"webagent", "launchctl bootout gui/501/webagent"},
        {"homebrew.mxcl.redis", "brew services stop redis"},
        {"homebrew.mxcl.postgresql@16", "brew services stop postgresql@16"},
        {"homebrew.mxcl.", "brew services stop "},
        {"com.example.homebrew.mxcl.redis", "launchctl bootout gui/501/com.example.homebrew.mxcl.redis"},
        // Labels come from whatever installed the job: anything beyond the
        // plain characters is quoted so a pasted hint runs no other command.
        {"web agent", "launchctl bootout 'gui/501/web agent'"},
        {"x;rm -rf ~", "launchctl bootout 'gui/501/x;rm -rf ~'"},
        {"it's$(id)", "launchctl bootout 'gui/501/it'\\''s$(id)'"},
        {"homebrew.mxcl.a`b`", "brew services stop 'a`b`'"},
    };
    for (const auto& [label, command] : cases) EXPECT_EQ(LaunchdJobs::stopCommand(label, 501), command) << label;
}
