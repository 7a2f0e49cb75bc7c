// Launch options: the value after an option, the float and port readings.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "QuorvelVardle/App/LaunchOptions.h"
#include "Support/TempDir.h"

using QuorvelVardle::LaunchOptions;
using QuorvelVardle::Tab;

namespace {

// Puts a program path in front of the words, so the vector has the layout of a real argument list
// and the tests name only what follows the program.
LaunchOptions parse(std::initializer_list<const char*> words) {
    std::vector<std::string> arguments{"/usr/bin/quorvel-vardle"};
    for (const char* word : words) arguments.emplace_back(word);
    return LaunchOptions(arguments);
}

TEST(LaunchOptions, NothingGivenIsAllAbsent) {
    EXPECT_EQ(parse({}), LaunchOptions());
    // A list without even a program name must parse as well, so the constructor may not count on
    // element 0 being there.
    EXPECT_EQ(LaunchOptions(std::vector<std::string>{}), LaunchOptions());
}

TEST(LaunchOptions, EdgeCases) {
    {
        // The value after an option is taken even when it is an option word;
        // that word still counts as its own option where it occurs first.
        const auto options = parse({"--snapshot", "--open", "ports"});
        EXPECT_EQ(options.snapshotPath, "--open");
        EXPECT_EQ(options.openTab, Tab::ports);
    }
    // The option is the last word, so there is no value to take and the field stays absent.
    EXPECT_EQ(parse({"--quit-after"}).quitAfter, std::nullopt);
    // 70000 is above 65535, the largest 16-bit port. It must come out absent and not wrapped round
    // to 70000 - 65536 = 4464.
    EXPECT_EQ(parse({"--confirm-stop-port", "70000"}).confirmStopPort, std::nullopt);
    EXPECT_EQ(parse({"--confirm-stop-port", "http"}).confirmStopPort, std::nullopt);
    // Port 0 is a value that was given, which differs from absent. Code using this field has to
    // ask whether it is set, not whether it is non-zero.
    EXPECT_EQ(parse({"--confirm-stop-port", "0"}).confirmStopPort, 0);
    // Tab words are matched with their case: "History" names no tab, "history" does.
    EXPECT_EQ(parse({"--open", "History"}).openTab, std::nullopt);
    EXPECT_EQ(parse({"--open", "history"}).openTab, Tab::history);
    {
        const auto options = parse({"--snapshot", "--quit-after-snapshot"});
        // One word serves twice here, as the path of the first option and as a flag of its own.
        EXPECT_EQ(options.snapshotPath, "--quit-after-snapshot");
        EXPECT_TRUE(options.quitAfterSnapshot);
    }
    {
        const auto options = parse({"--open", "agents", "--open", "containers"});
        // When an option is repeated, its first occurrence decides.
        EXPECT_EQ(options.openTab, Tab::agents);
    }
    {
        const auto options = parse({"--open", "settings"});
        // "settings" goes through the same option but is not a Tab. It sets a flag of its own and
        // leaves openTab absent.
        EXPECT_TRUE(options.openSettings);
        EXPECT_EQ(options.openTab, std::nullopt);
    }
    EXPECT_EQ(parse({"--snapshot", ""}).snapshotPath, "");
    // The path is kept as typed, with no step that makes it absolute.
    EXPECT_EQ(parse({"--snapshot", "rel/shot.png"}).snapshotPath, "rel/shot.png");
    EXPECT_EQ(parse({"--snapshot-delay", "1.5"}).snapshotDelay, 1.5);
}

TEST(LaunchOptions, EveryOptionWord) {
    // The leading "stray" belongs to no option. It must be passed over without disturbing the
    // options after it.
    const auto options = parse({"stray", "--open", "containers", "--snapshot", "a.png", "--snapshot-popover", "b.png",
                                "--snapshot-delay", "2", "--diagnostics", "d.json", "--quit-after-snapshot",
                                "--quit-after", "3", "--confirm-stop-port", "8080", "--snapshot-suite-popover",
                                "c.png", "--suite-folder", "/tmp/x"});
    EXPECT_EQ(options.openTab, Tab::containers);
    EXPECT_FALSE(options.openSettings);
    EXPECT_EQ(options.snapshotPath, "a.png");
    EXPECT_EQ(options.popoverSnapshotPath, "b.png");
    EXPECT_EQ(options.snapshotDelay, 2.0);
    EXPECT_EQ(options.diagnosticsPath, "d.json");
    EXPECT_TRUE(options.quitAfterSnapshot);
    EXPECT_EQ(options.quitAfter, 3.0);
    EXPECT_EQ(options.confirmStopPort, 8080);
    EXPECT_EQ(options.suiteSnapshotPath, "c.png");
}

TEST(LaunchOptions, FloatingPointReading) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // The whole text has to be a number: a blank at either end, a unit or a decimal comma makes it
    // absent. Hexadecimal forms count, with a power of two after the p: 0x1p-1 is 1 * 2^-1 = 0.5,
    // and 0X1.8p1 is 1.5 * 2 = 3.
    const Case cases[] = {
        {"3", 3.0},        {"+2.5", 2.5},       {"-0", -0.0},      {"1e3", 1000.0},  {"0x1p-1", 0.5},
        {"0X1.8p1", 3.0},  {"inf", inf},        {"-Infinity", -inf}, {".5", 0.5},   {"5.", 5.0},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"\t1", std::nullopt},
        {"1,5", std::nullopt}, {"1s", std::nullopt}, {"e3", std::nullopt}, {"--quit-after", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make blanks and the empty text visible in a failure message. As -0.0 == 0.0,
        // the "-0" row does not check the sign.
        EXPECT_EQ(LaunchOptions::floatingPoint(c.text), c.value) << '"' << c.text << '"';
    }
    // NaN equals nothing, itself included, so it can't be a row of the table and is checked by
    // itself.
    const auto nan = LaunchOptions::floatingPoint("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(LaunchOptions, SecondsAreKeptWithinBounds) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    // Readings are held between 0 and 1e9: -3 and -inf become 0, inf and 1e300 become 1e9, and
    // 999999999.5 passes unchanged. NaN has no place in that range, so it is absent, just like
    // text that is no number.
    const Case cases[] = {
        {"nan", std::nullopt},   {"-nan", std::nullopt}, {"-3", 0.0},       {"-0", 0.0},
        {"inf", 1e9},            {"1e300", 1e9},         {"1e9", 1e9},      {"999999999.5", 999999999.5},
        {"0x10", 16.0},          {"-inf", 0.0},          {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchOptions::seconds(c.text), c.seconds) << c.text;
        // The same rows go through both options that take seconds, so neither can skip the bounds.
        EXPECT_EQ(parse({"--quit-after", c.text}).quitAfter, c.seconds) << c.text;
        EXPECT_EQ(parse({"--snapshot-delay", c.text}).snapshotDelay, c.seconds) << c.text;
    }
}

TEST(LaunchOptions, PortNumberReading) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Decimal digits with at most one sign. Leading zeros do not mean octal, so "00080" is 80, and
    // a minus is accepted only in front of zero. "0x50" is absent although seconds() takes
    // hexadecimal. The twenty nines exceed even 64 bits and must be absent, not overflow into some
    // port.
    const Case cases[] = {
        {"80", 80},          {"+0", 0},           {"-0", 0},          {"-000", 0},
        {"00080", 80},       {"65535", 65535},    {"+80", 80},
        {"65536", std::nullopt}, {"70000", std::nullopt}, {" 80", std::nullopt}, {"80 ", std::nullopt},
        {"-1", std::nullopt},    {"+", std::nullopt},     {"", std::nullopt},    {"8o", std::nullopt},
        {"0x50", std::nullopt},  {"99999999999999999999", std::nullopt}, {"++1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchOptions::portNumber(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(LaunchOptions, TabTexts) {
    EXPECT_EQ(QuorvelVardle::tabFromRawValue("ports"), Tab::ports);
    EXPECT_EQ(QuorvelVardle::tabFromRawValue("containers"), Tab::containers);
    EXPECT_EQ(QuorvelVardle::tabFromRawValue("agents"), Tab::agents);
    EXPECT_EQ(QuorvelVardle::tabFromRawValue("history"), Tab::history);
    EXPECT_EQ(QuorvelVardle::tabFromRawValue("settings"), std::nullopt);
    EXPECT_EQ(QuorvelVardle::tabFromRawValue(""), std::nullopt);
    // Each tab's text has to lead back to the same tab, so an entry added to allTabs is covered
    // here without a new line.
    for (const Tab tab : QuorvelVardle::allTabs) EXPECT_EQ(QuorvelVardle::tabFromRawValue(rawValue(tab)), tab);
}

TEST(LaunchOptions, CurrentIsTheProcessArguments) {
    // The test binary runs without any of the options.
    const auto& current = LaunchOptions::current();
    // Equal addresses show that both calls return the same object, not a fresh parse.
    EXPECT_EQ(&current, &LaunchOptions::current());
    EXPECT_EQ(current.openTab, std::nullopt);
}

} // namespace

// Paths on the command line are bytes, not text: one that is not valid UTF-8
// reaches the calls that write the report and the snapshot unchanged.
TEST(LaunchOptions, PathsThatAreNotValidUTF8AreWrittenUnderExactlyThatName) {
    TestSupport::TempDir dir;
    // The bytes ff and fe occur nowhere in UTF-8, and e9 would need continuation bytes after it.
    // Any detour through a text type would replace them and change the name.
    const std::string report = dir.file("report-\xff\xfe.json");
    const std::string snapshot = dir.file("window-\xe9t\xe9.png");
    EXPECT_EQ(LaunchOptions({"vardle", "--diagnostics", report}).diagnosticsPath, report);

    // The test program runs itself again as the child. The path is worked out before the fork,
    // leaving the child nothing to do but exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // execl returns only when it fails. _exit then ends the child without running the exit
    // handlers copied from the parent, and 127 fails the status check below.
    if (child == 0) {
        ::execl(self.c_str(), self.c_str(), "--write-what-the-options-say", "--diagnostics", report.c_str(),
                "--snapshot", snapshot.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    // Comparing the full list also catches an additional file written under a repaired name.
    EXPECT_EQ(names, (std::vector<std::string>{"report-\xff\xfe.json", "window-\xe9t\xe9.png"}));
    struct stat info {};
    ASSERT_EQ(::stat(snapshot.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 0);
}
