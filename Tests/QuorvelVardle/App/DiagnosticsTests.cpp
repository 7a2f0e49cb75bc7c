/*
 * Checks the JSON report that Diagnostics makes about a run: its members and their order, the
 * refresh figures, the marks, the process times and the longest main-thread stall. Tests feed a
 * Diagnostics object, then either inspect report() directly or call write() and parse the file.
 * The suite-host hook is shared by the whole process, so it is set only through a scoped guard.
 * The stall test needs the Qt event loop served by hand, as a test body does not return to one.
 */
#include "QuorvelVardle/App/Diagnostics.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "Common/Json.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

namespace {

using QuorvelVardle::Diagnostics;

// The keys of the top-level members in the order the text has them.
std::vector<std::string> topLevelKeys(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Top-level members are indented by exactly two spaces; nested ones have a space where the
        // quote is expected. In a line starting with two spaces and "marks", the name begins at
        // index 3 and the closing quote is at 8, giving five characters.
        if (line.rfind("  \"", 0) == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    }
    return keys;
}

// Serves the event loop for about the given time. The short sleep keeps the loop from occupying a
// processor when no events are pending.
void pumpEvents(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Installs the hook for one scope and removes it even when a failed ASSERT leaves the test early.
// It resets to no hook, not to the previous one, so guards must not be nested.
struct HostHook {
    explicit HostHook(std::function<bool()> hook) { Diagnostics::suiteHost() = std::move(hook); }
    ~HostHook() { Diagnostics::suiteHost() = nullptr; }
};

TEST(Diagnostics, ARunWithoutRefreshesWritesElevenMembersInSortedOrder) {
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("report.json"));
    diagnostics.write();
    const auto text = TestSupport::fileContents(dir.file("report.json"));

    EXPECT_EQ(topLevelKeys(text),
              (std::vector<std::string>{"cpuSeconds", "marks", "peakFootprintBytes", "refreshCount",
                                        "refreshFirstMs", "refreshMedianMs", "refreshWorstAfterFirstMs",
                                        "refreshWorstMs", "suiteHost", "wallSeconds", "worstMainThreadStallMs"}));
    auto report = Common::parseJson(text);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["marks"], Common::Json::object());
    EXPECT_EQ((*report)["refreshCount"], 0);
    for (const char* key : {"refreshFirstMs", "refreshMedianMs", "refreshWorstAfterFirstMs", "refreshWorstMs"}) {
        // With no refresh recorded these are -1, which cannot be mistaken for a measured duration.
        EXPECT_EQ((*report)[key], -1) << key;
    }
    EXPECT_EQ((*report)["suiteHost"], false);
    EXPECT_GT((*report)["cpuSeconds"].get<double>(), 0);
    EXPECT_GT((*report)["peakFootprintBytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT((*report)["wallSeconds"].get<double>(), 0);
    EXPECT_GE((*report)["worstMainThreadStallMs"].get<double>(), 0);
    // The text ends at the closing brace, without a final newline.
    EXPECT_EQ(text.back(), '}');
}

TEST(Diagnostics, RefreshFigures) {
    struct Case {
        std::vector<double> durations;
        double first, median, worst, worstAfterFirst;
    };
    // First follows the recorded order, while the median is by size: 5, 40, 7 gives first 5, and
    // index 3 / 2 = 1 of 5 7 40 gives 7. A single refresh has nothing after the first, hence -1.
    const Case cases[] = {
        {{120}, 120, 120, 120, -1},
        {{300, 50, 80, 70}, 300, 80, 300, 80},  // median: index 2 of 50 70 80 300
        {{10, 20}, 10, 20, 20, 20},             // an even count takes the upper middle
        {{5, 40, 7}, 5, 7, 40, 40},
    };
    TestSupport::TempDir dir;
    for (const auto& c : cases) {
        Diagnostics diagnostics(dir.file("report.json"));
        diagnostics.refreshMilliseconds = c.durations;
        const auto report = diagnostics.report();
        EXPECT_EQ(report["refreshCount"], c.durations.size());
        EXPECT_EQ(report["refreshFirstMs"], c.first);
        EXPECT_EQ(report["refreshMedianMs"], c.median);
        EXPECT_EQ(report["refreshWorstMs"], c.worst);
        EXPECT_EQ(report["refreshWorstAfterFirstMs"], c.worstAfterFirst);
    }
}

TEST(Diagnostics, TheFirstMarkStaysAndTheSuiteHookAnswers) {
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("report.json"));
    diagnostics.recordRefresh(40);
    const double first = diagnostics.marks().at("firstRefresh");
    // Lets the clock move on, so that a mark overwritten by the second refresh would show a
    // different value.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    diagnostics.recordRefresh(30);
    EXPECT_EQ(diagnostics.marks().at("firstRefresh"), first);
    EXPECT_EQ(diagnostics.refreshMilliseconds, (std::vector<double>{40, 30}));
    EXPECT_GT(first, 0);

    HostHook hook([] { return true; });
    // The hook was installed after the object was constructed, so the report has to ask it when it
    // is made.
    EXPECT_EQ(diagnostics.report()["suiteHost"], true);
    EXPECT_EQ(diagnostics.report()["marks"]["firstRefresh"], first);
}

TEST(Diagnostics, ProcessStartIsTheKernelsRecord) {
    // Taken before the first reading, and compared after the second, so that the measured span
    // encloses both.
    const auto first = std::chrono::steady_clock::now();
    const auto start = Diagnostics::processStartTime();
    ASSERT_TRUE(start);
    const auto now = std::chrono::system_clock::now();
    EXPECT_LE(*start, now);
    // Catches a start time counted from the wrong epoch, which would lie far in the past.
    EXPECT_GT(*start, now - std::chrono::hours(24));
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("report.json"));
    const auto betweenReadings = std::chrono::steady_clock::now() - first;
    // Carried over from the boot-time clock at each reading: the same instant
    // within the time the two readings took (a loaded machine may pause this
    // thread between them).
    EXPECT_LE(std::chrono::abs(diagnostics.processStart() - *start),
              betweenReadings + std::chrono::milliseconds(5));
}

// The report's lifetime is never longer than the one seen from outside,
// from before the child was started until after it had ended; the start
// that whole seconds of the boot time gave could be almost a second early.
TEST(Diagnostics, WallSecondsNeverExceedTheLifetimeSeenFromOutside) {
    TestSupport::TempDir dir;
    const std::string report = dir.file("child.json");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // An error from whole seconds depends on where within a second the child starts, so several
    // runs give it several chances to show.
    for (int run = 0; run < 6; ++run) {
        // Otherwise a report left by the previous run could pass for this one's.
        std::filesystem::remove(report);
        const auto before = std::chrono::system_clock::now();
        // The child runs this same program again in its report-writing mode. If that cannot be
        // started it exits with 127, which the status check below rejects.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(self.c_str(), self.c_str(), "--write-diagnostics-report", report.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Read after waitpid, so the span covers the child's whole life, including fork, exec and
        // exit.
        const std::chrono::duration<double> lifetime = std::chrono::system_clock::now() - before;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto parsed = Common::parseJson(TestSupport::fileContents(report));
        ASSERT_TRUE(parsed.has_value()) << TestSupport::fileContents(report);
        const double wall = (*parsed)["wallSeconds"].get<double>();
        EXPECT_LE(wall, lifetime.count()) << "run " << run;
        EXPECT_GE(wall, 0.15) << "run " << run << ": the child lives at least this long";
        // Bounds the value from below too: for a lifetime of 0.9 s seen from outside, the report
        // must say more than 0.4 s and at most 0.9 s.
        EXPECT_GT(wall, lifetime.count() - 0.5) << "run " << run;
    }
}

TEST(Diagnostics, AMainThreadStallIsReported) {
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("report.json"));
    // The loop runs normally first, so that the block below is an interruption of a responsive
    // thread.
    pumpEvents(std::chrono::milliseconds(150));
    // A busy machine may run the watchdog late; each round blocks again.
    for (int round = 0; round < 5 && diagnostics.watchdog().worst() < 200; ++round) {
        // No events are served during this sleep. Blocking for 300 ms against a threshold of 200
        // leaves room for a late measurement.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pumpEvents(std::chrono::milliseconds(100));
    }
    EXPECT_GE(diagnostics.watchdog().worst(), 200);
    diagnostics.write();
    auto report = Common::parseJson(TestSupport::fileContents(dir.file("report.json")));
    ASSERT_TRUE(report);
    EXPECT_GE((*report)["worstMainThreadStallMs"].get<double>(), 200);
}

TEST(Diagnostics, TheWatchdogThreadHasItsName) {
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("report.json"));
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because a new thread may not carry its name yet when the constructor returns.
    while (!found && std::chrono::steady_clock::now() < deadline) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            // The comm file ends with a newline. Linux keeps at most 15 characters of a thread
            // name, and this one uses all 15, so a longer name could not be found here.
            if (TestSupport::fileContents(task.path() / "comm") == "vardle.watchdog\n") found = true;
        }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found);
}

TEST(Diagnostics, AReportInAMissingFolderIsDroppedSilently) {
    TestSupport::TempDir dir;
    Diagnostics diagnostics(dir.file("missing/report.json"));
    // Must neither throw nor create the missing folder.
    diagnostics.write();
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(Diagnostics, TheReportReplacesAnEarlierFileAndARelativePathFollowsTheWorkingFolder) {
    TestSupport::TempDir dir;
    // Filler meant to outlast the report: if the file were overwritten without being cut, the
    // remaining x characters would make the parse below fail.
    dir.write("report.json", std::string(5000, 'x'));
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Diagnostics diagnostics("report.json");
    // The working folder belongs to the whole process, so it is restored before any check can
    // leave the test. It also means that write() runs from elsewhere, and the path must have been
    // made absolute in the constructor.
    std::filesystem::current_path(before);
    EXPECT_EQ(diagnostics.output(), std::filesystem::path(dir.file("report.json")));
    diagnostics.write();
    EXPECT_TRUE(Common::parseJson(TestSupport::fileContents(dir.file("report.json"))));
}

} // namespace
