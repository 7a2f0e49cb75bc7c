// The link to the suite: the choice of suite folder, the record published
// after every refresh, the record kept fresh when refreshes stop, and the
// scripted quit that leaves the suite. The participant runs on a loop of
// virtual time over a real suite folder; its host is a fake.

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <gtest/gtest.h>

#include "QuorvelVardle/App/AppTestFixtures.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/SuiteFakes.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelVardle/App/Diagnostics.h"
#include "QuorvelVardle/Desktop/SuiteLink.h"
#include "Support/ChildProcess.h"
#include "Support/FakeDesktop.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

// Checks SuiteLink by building it on an AppModel and reading back from disk what it wrote to the
// suite folder. The fixture holds the model, a virtual loop and in-memory stores, and a test
// creates a link from them, drives refreshes or time, and compares the stored record. The link
// puts hooks into static members of AppModel and Diagnostics, so these are cleared after each
// fixture test, once the test's own link has gone. Refusals that end the process cannot be seen
// from inside it, so for those the test program starts itself again as a child and examines its
// exit status and standard error.
extern char** environ;

using namespace AppTestSupport;
using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::GlanceRecord;
using QuorvelSuite::GlanceState;
using QuorvelSuite::SuiteApp;
using QuorvelSuite::SuiteFolder;
using QuorvelVardle::AppModel;
using QuorvelVardle::Diagnostics;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::SuiteLink;

namespace {

// Base of the virtual clock: the loop's seconds are added to it, so the times in records are exact
// and can be compared for equality.
constexpr double epoch = 1'800'000'000;

// lstat does not follow links, so a symbolic link counts as existing even when its target is
// missing. Any error of the call reads as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Members are built in the order written and destroyed in reverse: the folder's path needs the
// temporary directory, and the model needs its environment. A test's link is a local of the test
// body, so it goes before TearDown and before these members.
class SuiteLinkTest : public ::testing::Test {
protected:
    TestSupport::TempDir temp{"qv-suite-link-"};
    // Just a path at this point; nothing has been made there yet, so a test sees what the link
    // itself creates.
    std::string folder = temp.file("suite");
    std::shared_ptr<FakeAppEnvironment> environment = std::make_shared<FakeAppEnvironment>();
    std::unique_ptr<AppModel> model =
        std::make_unique<AppModel>(environment, std::make_shared<FakeNotifier>(), LaunchOptions{});
    std::shared_ptr<TestSupport::FakeMainLoop> loop = std::make_shared<TestSupport::FakeMainLoop>();
    std::shared_ptr<QuorvelUITest::HostLedger> hosts = std::make_shared<QuorvelUITest::HostLedger>();
    // What openNamedDefaults hands out. A test sets it to null to play a store that cannot be
    // opened.
    std::shared_ptr<Platform::MemoryDefaults> named = std::make_shared<Platform::MemoryDefaults>();
    std::vector<std::string> namesOpened;
    std::vector<int> exits;
    // Taken while the fixture is constructed, which is before SetUp replaces the hook, so the
    // original is what TearDown puts back.
    std::function<void(int)> savedExit = AppModel::exitProcess;

    // Moves only when the loop is advanced, so a record written during a refresh carries exactly
    // the time the test reads afterwards.
    double now() const { return epoch + loop->now(); }

    // The callbacks capture this fixture, so a link made with these options must not outlive it.
    // The clock and the timers share one loop: advancing it fires ticks and ages records together.
    SuiteLink::Options options(std::vector<std::string> arguments) {
        SuiteLink::Options result;
        result.arguments = std::move(arguments);
        result.clock = [this] { return now(); };
        result.environment.loop = loop;
        result.environment.watcher = std::make_shared<TestSupport::FakeFolderWatcher>();
        result.environment.log = std::make_shared<Platform::RecordingLogger>();
        result.environment.lockLog = std::make_shared<Platform::RecordingLogger>();
        result.environment.lockRetrySeconds = 0.01;
        // The ledger is captured as a shared pointer, so the fake hosts and the test count in the
        // same object.
        result.environment.makeHost = [ledger = hosts](QuorvelUI::SuiteParticipant& participant,
                                                       const QuorvelUI::SuiteStatusItemFactory& factory, bool hotKey) {
            return std::make_unique<QuorvelUITest::FakeHost>(participant, factory, hotKey, ledger);
        };
        result.statusItems = QuorvelUI::SuiteStatusItemFactory(
            [] { return std::optional<double>(); },
            [](QuorvelUI::SuiteHost&) -> std::unique_ptr<QuorvelUI::SuiteStatusItem> {
                return std::make_unique<QuorvelUITest::FakeStatusItem>(std::make_shared<bool>(true));
            });
        result.observeSystem = false;
        result.onOpen = [] {};
        result.openNamedDefaults = [this](std::string_view name) -> std::shared_ptr<Platform::Defaults> {
            // The name is noted before the store is returned, so a request that ends in null is
            // noted too. It is copied into a string because the view need not stay valid after the
            // call.
            namesOpened.emplace_back(name);
            return named;
        };
        return result;
    }

    // Builds the command line as a process would get it, with the program's path first. The extra
    // arguments come after the folder.
    std::unique_ptr<SuiteLink> link(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"/usr/bin/quorvel-vardle", "--suite-folder", folder};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<SuiteLink>(*model, options(std::move(arguments)));
    }

    // Opens a new store on the folder for each call, so the answer comes from the files and not
    // from the link's memory. A failed read and an absent record both give nullopt; callers that
    // must have a record assert that first.
    std::optional<GlanceRecord> record(SuiteApp app = SuiteApp::vardle) const {
        auto result = QuorvelSuite::GlanceStore(SuiteFolder(folder)).read(app);
        if (!result || !result->record()) return std::nullopt;
        return *result->record();
    }

    // Another member's record, so that the suite is on.
    void writeOther(SuiteApp app) const {
        // The folder has to be prepared before the write. A failing ASSERT here leaves just this
        // helper, and the calling test carries on.
        const SuiteFolder suite(folder);
        ASSERT_TRUE(suite.prepare());
        GlanceRecord other(app, false, GlanceState::running, now(), 60, GlanceLevel::ok, {});
        ASSERT_TRUE(QuorvelSuite::GlanceStore(suite).write(other).has_value());
    }

    // One refresh pass of the model, to its end.
    void refresh() {
        // The handler is connected before the refresh starts, so a signal sent early is not
        // missed. It writes to a local variable, so it must be disconnected before the return, or
        // a later refresh would write to a dead stack frame.
        int finished = 0;
        const auto connection =
            QObject::connect(model.get(), &AppModel::refreshFinished, [&finished](double) { ++finished; });
        model->refresh();
        EXPECT_TRUE(spinUntil([&] { return finished > 0; }));
        QObject::disconnect(connection);
    }

    void SetUp() override {
        // With the exit recorded instead of carried out, a scripted quit returns to the test,
        // which can then look at what the quit left behind.
        AppModel::exitProcess = [this](int status) { exits.push_back(status); };
    }
    void TearDown() override {
        // These hooks are static and would reach into the next test. They are emptied first, then
        // the model is destroyed, and the event loop is spun last so that work still queued runs
        // while the environment exists.
        AppModel::beforeQuitForQA = nullptr;
        Diagnostics::suiteHost() = nullptr;
        AppModel::exitProcess = savedExit;
        model.reset();
        spin();
    }
};

TEST_F(SuiteLinkTest, TheFolderOfTheOptionIsMadeAndCheckedElseRefusedWithItsText) {
    const std::string root = temp.path();
    // Lies inside the test's temporary root on purpose: the rule about the temporary folder lets
    // it pass, so its refusal has to come from the comparison with the real folder.
    const std::string real = temp.makeDirectory("home/.local/share/Quorvel/Suite");
    // Modes set after making, whatever the umask did.
    for (const auto& [name, mode] : {std::pair{"open", 0777}, std::pair{"shared", 0777}, std::pair{"team", 0775},
                                     std::pair{"sticky", 01777}}) {
        ASSERT_EQ(::chmod(temp.makeDirectory(name).c_str(), static_cast<mode_t>(mode)), 0) << name;
    }
    temp.makeDirectory("linked/Suite");
    // The suite folder is a plain directory here and only the entry inside it is a link, which is
    // why the expected message names the path ending in glances. The link may be made before its
    // target exists.
    ASSERT_EQ(::symlink(temp.file("elsewhere").c_str(), temp.file("linked/Suite/glances").c_str()), 0);
    temp.makeDirectory("elsewhere");
    temp.write("plain", "x");
    const struct {
        // In the accepted rows the last argument must be the folder, because the loop takes the
        // expected path from there.
        std::vector<std::string> arguments;
        std::string refusal; // empty: accepted
    } cases[] = {
        {{"--suite-folder", root + "/a/Suite"}, ""},
        {{"--suite-folder"}, "--suite-folder needs a path"},
        {{"--suite-folder", "relative/Suite"}, "--suite-folder must be an absolute path: relative/Suite"},
        {{"--suite-folder", "/qv-not-temporary/Suite"},
         "--suite-folder must be inside the temporary folder: /qv-not-temporary/Suite"},
        {{"--suite-folder", real}, "--suite-folder must not be the real suite folder: " + real},
        // Refused before anything is made: the temporary folder is shared with other users.
        {{"--suite-folder", root + "/open"}, "suite folder is writable by other users: " + root + "/open"},
        {{"--suite-folder", root + "/linked/Suite"}, "suite folder is a symbolic link: " + root + "/linked/Suite/glances"},
        {{"--suite-folder", root + "/plain"}, "suite folder is not a folder: " + root + "/plain"},
        {{"--suite-folder", root + "/plain/Suite"}, "folder above the suite folder is not a folder: " + root + "/plain"},
        // A folder above it that others may change could have it replaced.
        {{"--suite-folder", root + "/shared/deeper/Suite"},
         "folder above the suite folder is writable by other users: " + root + "/shared"},
        {{"--suite-folder", root + "/team/Suite"},
         "folder above the suite folder is writable by other users: " + root + "/team"},
        // Where everybody may only move their own entries, the folder is safe.
        {{"--suite-folder", root + "/sticky/Suite"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"/usr/bin/quorvel-vardle"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The test's own directory is passed as the temporary folder, so paths below root count as
        // inside it and /qv-not-temporary does not.
        const auto chosen = SuiteLink::chooseFolders(arguments, root, real);
        if (c.refusal.empty()) {
            ASSERT_TRUE(chosen) << chosen.error();
            // With the option given, the answer is that one folder alone, without the default ones
            // beside it.
            EXPECT_EQ(*chosen, std::vector<SuiteFolder>{SuiteFolder(c.arguments.back())});
            struct stat status {};
            ASSERT_EQ(::lstat((c.arguments.back() + "/glances").c_str(), &status), 0);
            // The mask keeps the permission bits and drops the file type. Comparing for equality
            // means that any access for group or others fails the check.
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        } else {
            ASSERT_FALSE(chosen) << c.refusal;
            EXPECT_EQ(chosen.error(), c.refusal);
        }
    }
    // A refused folder was left as it was.
    for (const std::string& untouched : {root + "/open/glances", root + "/shared/deeper", root + "/team/Suite"}) {
        // The refusal has to come before any missing folder on the way is made: for
        // shared/deeper/Suite even the middle folder must be absent.
        EXPECT_FALSE(exists(untouched)) << untouched;
    }
    // Giving a directory to another user takes root, so this part runs only then and is passed
    // over without a message otherwise.
    if (::geteuid() == 0) {
        // Another user's folder, even one where everybody may only move their
        // own entries: its owner could still move the suite folder away.
        for (const mode_t mode : {0777, 01777, 0755}) {
            // The mode is written in decimal, so the three names end in 511, 1023 and 493. They
            // differ, which gives each mode its own directory.
            const std::string theirs = temp.makeDirectory("theirs-" + std::to_string(mode));
            ASSERT_EQ(::chmod(theirs.c_str(), mode), 0);
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
            // Mode 0755 gives others no write access, so the owner alone is the reason there. For
            // 0777 the expected text also names the owner, so ownership is reported ahead of the
            // write permission.
            const auto chosen = SuiteLink::chooseFolders({"/usr/bin/quorvel-vardle", "--suite-folder", theirs + "/Suite"},
                                                         root, real);
            ASSERT_FALSE(chosen) << mode;
            EXPECT_EQ(chosen.error(), "folder above the suite folder is not owned by this user or root: " + theirs);
            EXPECT_FALSE(exists(theirs + "/Suite"));
        }
    }
    EXPECT_FALSE(exists("/qv-not-temporary"));
    EXPECT_FALSE(exists(real + "/glances")) << "the real suite folder is never touched";

    // Without the option: the default folders.
    const auto standard = SuiteLink::chooseFolders({"/usr/bin/quorvel-vardle", "--open", "ports"}, root, real);
    ASSERT_TRUE(standard);
    // Arguments that belong to other options, here --open with its word, do not affect the choice.
    EXPECT_EQ(*standard, SuiteFolder::reachable());
}

// Run only as the child of the test below: joins the suite with this
// process's own arguments.
TEST(SuiteLinkProcess, DISABLED_ChildJoinsWithItsArguments) {
    // The parent passes the file's path in this variable. If the test is run by hand without it,
    // the assertion ends it before a link is made.
    const char* errors = std::getenv("QV_SUITE_LINK_STDERR");
    ASSERT_NE(errors, nullptr);
    // All cases use the same path, so O_TRUNC drops the text of the child before. The copy that
    // dup2 makes does not carry the close-on-exec flag.
    const int fd = ::open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // From here on, whatever is written to descriptor 2 lands in the file, including text written
    // just before the process ends.
    ASSERT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
    ::close(fd);
    // The test program's own sandbox replaced TMPDIR: the parent names the
    // temporary folder this child runs with.
    if (const char* temporary = std::getenv("QV_SUITE_LINK_TMPDIR")) ::setenv("TMPDIR", temporary, 1);
    AppModel model(std::make_shared<FakeAppEnvironment>(), std::make_shared<FakeNotifier>(), LaunchOptions{});
    SuiteLink::Options options;
    options.arguments = LaunchOptions::processArguments();
    options.clock = [] { return epoch; };
    options.environment.loop = std::make_shared<TestSupport::FakeMainLoop>();
    options.environment.watcher = std::make_shared<TestSupport::FakeFolderWatcher>();
    options.observeSystem = false;
    // A refused folder ends the process inside this constructor with status 2, so the lines below
    // are reached only when the link was accepted.
    SuiteLink link(model, std::move(options));
    std::printf("joined\n");
    // Standard output is a pipe here and therefore fully buffered; the flush hands the word to the
    // parent whatever happens to the child afterwards.
    std::fflush(stdout);
    AppModel::beforeQuitForQA = nullptr;
    Diagnostics::suiteHost() = nullptr;
}

TEST(SuiteLinkProcess, AnInvalidSuiteFolderEndsStartUpWithStatusTwoAndItsTextOnStandardError) {
    TestSupport::TempDir dir;
    char self[4096] = {};
    // readlink writes no terminating zero. The buffer starts as zeros and one byte is held back,
    // so the path ends properly even when it fills the rest.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The child's temporary folder holds a folder everybody may write to.
    const std::string shared = dir.makeDirectory("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    // Kept in a named string because the table below stores only a pointer to its characters.
    const std::string sharedMessage = "folder above the suite folder is writable by other users: " + shared + "\n";
    const struct {
        std::vector<std::string> arguments;
        // The whole expected content of standard error, final newline included.
        const char* message;
    } cases[] = {
        {{"--suite-folder", "relative/Suite"}, "--suite-folder must be an absolute path: relative/Suite\n"},
        {{"--suite-folder", "/qv-not-temporary/Suite"},
         "--suite-folder must be inside the temporary folder: /qv-not-temporary/Suite\n"},
        {{"--suite-folder"}, "--suite-folder needs a path\n"},
        {{"--suite-folder", shared + "/Suite"}, sharedMessage.c_str()},
    };
    for (const auto& c : cases) {
        const std::string errors = dir.file("stderr");
        TestSupport::ChildOptions options;
        // The child test is disabled so that a normal run skips it; both flags are needed to run
        // it, and it alone. The case's arguments follow, so a lone --suite-folder is the last
        // argument and has no path after it.
        options.argv = {self, "--gtest_also_run_disabled_tests",
                        "--gtest_filter=SuiteLinkProcess.DISABLED_ChildJoinsWithItsArguments"};
        options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> environment;
        // The child gets the parent's variables with the two extra ones appended, so it otherwise
        // runs in the same surroundings.
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back("QV_SUITE_LINK_STDERR=" + errors);
        environment.push_back("QV_SUITE_LINK_TMPDIR=" + dir.path());
        options.environment = environment;
        options.stdoutPipe = true;
        TestSupport::ChildProcess child(options);
        bool joined = false;
        while (auto line = child.readLine(std::chrono::seconds(30))) joined = joined || *line == "joined";
        // The output has been read out before this wait, so a child with much to print is not held
        // up by a full pipe.
        const auto status = child.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status) << "still running after 60 s";
        // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is
        // used.
        ASSERT_TRUE(WIFEXITED(*status)) << c.message;
        // A failed GoogleTest run exits with 1, so 2 cannot be mistaken for an assertion that
        // failed in the child.
        EXPECT_EQ(WEXITSTATUS(*status), 2) << c.message;
        EXPECT_FALSE(joined) << c.message;
        // Comparing the whole file means that any further line on standard error fails the case
        // too.
        EXPECT_EQ(TestSupport::fileContents(errors), c.message);
    }
    EXPECT_FALSE(exists("/qv-not-temporary"));
    EXPECT_FALSE(exists(shared + "/Suite")) << "nothing is made for a refused folder";
}

TEST_F(SuiteLinkTest, TheOwnIconSettingLivesInTheNamedStoreOfARunWithItsOwnFolder) {
    auto joined = link();
    // Comparing the whole list also shows that the store was asked for once, not several times.
    EXPECT_EQ(namesOpened, std::vector<std::string>{"com.quorvel.vardle.qa-suite"});
    EXPECT_EQ(joined->defaults(), named);
    joined->participant()->setShowOwnIconSetting(true);
    EXPECT_EQ(named->boolValue(QuorvelUI::SuiteParticipant::showOwnIconKey), std::optional<bool>(true));
    // The same key must be absent from the app's ordinary store, or a run with its own folder
    // would change the user's setting.
    EXPECT_FALSE(environment->store.boolValue(QuorvelUI::SuiteParticipant::showOwnIconKey));
    // Reset before the next link is made: a plain assignment would build the second link while the
    // first still stood on the same model and folder.
    joined.reset();

    // A named store that cannot be made: the standard defaults, silently.
    named = nullptr;
    joined = link();
    EXPECT_EQ(joined->defaults().get(), &environment->defaults());
}

TEST_F(SuiteLinkTest, LevelsAndMetricsOfTheCounts) {
    // Read with the counts in order: in the first row the true flag gives alert and marks the
    // agents metric, and it outranks the 4 at the end. In the second the flag is false and the 2
    // gives notice; in the third both are clear, so two busy agents still give ok. Containers
    // without a value drop the metric, while a count of 0 keeps it.
    const struct {
        VardleCore::VardleCounts counts;
        GlanceLevel level;
        std::vector<GlanceMetric> metrics;
    } cases[] = {
        {{3, 1, 2, 1, true, 4},
         GlanceLevel::alert,
         {GlanceMetric("servers", "Servers", 3.0, "", GlanceLevel::ok),
          GlanceMetric("exposed", "Open to network", 1.0, "", GlanceLevel::ok),
          GlanceMetric("containers", "Containers", 2.0, "", GlanceLevel::ok),
          GlanceMetric("agents", "Agents busy", 1.0, "", GlanceLevel::alert)}},
        {{0, 0, std::nullopt, 0, false, 2},
         GlanceLevel::notice,
         {GlanceMetric("servers", "Servers", 0.0, "", GlanceLevel::ok),
          GlanceMetric("exposed", "Open to network", 0.0, "", GlanceLevel::ok),
          GlanceMetric("agents", "Agents busy", 0.0, "", GlanceLevel::ok)}},
        {{5, 0, 0, 2, false, 0},
         GlanceLevel::ok,
         {GlanceMetric("servers", "Servers", 5.0, "", GlanceLevel::ok),
          GlanceMetric("exposed", "Open to network", 0.0, "", GlanceLevel::ok),
          GlanceMetric("containers", "Containers", 0.0, "", GlanceLevel::ok),
          GlanceMetric("agents", "Agents busy", 2.0, "", GlanceLevel::ok)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuiteLink::level(c.counts), c.level);
        EXPECT_EQ(SuiteLink::metrics(c.counts), c.metrics);
    }
}

TEST_F(SuiteLinkTest, EveryRefreshPublishesTheCountsAsThisAppsRecord) {
    auto joined = link();
    EXPECT_FALSE(record()) << "nothing is written before the first refresh";
    // Three rows make three servers. Only the third listens on all networks, so exposed is 1.
    environment->nextRead.ports = {row(3000, 10, "node"), row(5432, 11, "postgres"),
                                   row(8080, 12, "web", std::nullopt, VardleCore::AddressClass::allNetworks)};
    model->setUnseenAlerts(2);
    refresh();

    const auto written = record();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->state, GlanceState::running);
    // As long as the link's own 30 s timer, which renews the record when refreshes stop.
    EXPECT_EQ(written->ttl, 30);
    EXPECT_EQ(written->at, now());
    EXPECT_EQ(written->level, GlanceLevel::notice);
    // No engine answered: no containers metric.
    EXPECT_EQ(written->metrics, (std::vector<GlanceMetric>{
                                    GlanceMetric("servers", "Servers", 3.0, "", GlanceLevel::ok),
                                    GlanceMetric("exposed", "Open to network", 1.0, "", GlanceLevel::ok),
                                    GlanceMetric("agents", "Agents busy", 0.0, "", GlanceLevel::ok),
                                }));
    // The link keeps the time and level of the last refresh itself; its timer needs both to decide
    // when to step in and with which level.
    EXPECT_EQ(joined->lastRefresh(), std::optional<double>(now()));
    EXPECT_EQ(joined->lastLevel(), GlanceLevel::notice);

    // The next pass with other counts rewrites it.
    loop->advance(5);
    environment->nextRead.ports = {row(3000, 10, "node")};
    model->setUnseenAlerts(0);
    refresh();
    EXPECT_EQ(record()->level, GlanceLevel::ok);
    EXPECT_EQ(record()->metrics[0], GlanceMetric("servers", "Servers", 1.0, "", GlanceLevel::ok));
    EXPECT_EQ(record()->at, now());
}

TEST_F(SuiteLinkTest, WhenRefreshesStopTheRecordIsKeptFreshWithTheLastLevelAndNoMetrics) {
    auto joined = link();
    // Both timers run on the one virtual loop; the link's is then picked out by its interval.
    ASSERT_EQ(loop->repeatingTimers().size(), 2u) << "the participant's timer and the link's";
    bool found = false;
    for (const auto& timer : loop->repeatingTimers()) {
        if (timer.interval == 30) found = timer.tolerance == 5;
    }
    EXPECT_TRUE(found) << "a 30 s timer with 5 s tolerance";

    // No refresh ever: nothing is published, however long it runs.
    loop->advance(390);
    EXPECT_FALSE(record());

    environment->nextRead.ports = {row(3000, 10, "node")};
    // One unseen alert makes the level notice, which can be told apart later from a default of ok.
    model->setUnseenAlerts(1);
    refresh(); // at 390 s; the link's ticks come every 30 s from 0 s
    ASSERT_TRUE(record());
    ASSERT_EQ(record()->metrics.size(), 3u);

    // Ticks at 420 ... 540: not more than 150 s yet (540 s is exactly 150 s
    // on); the participant keeps rewriting what was published.
    loop->advance(179);
    ASSERT_TRUE(record());
    EXPECT_TRUE(record()->isFresh(now()));
    EXPECT_EQ(record()->metrics.size(), 3u);

    // The tick at 570 s, 180 s after the refresh: the last level, no metrics.
    loop->advance(1);
    // The time equals that of the tick, so the record was written by the tick and not carried over
    // from before.
    EXPECT_EQ(record()->at, now());
    EXPECT_EQ(record()->level, GlanceLevel::notice);
    EXPECT_TRUE(record()->metrics.empty());
    EXPECT_EQ(record()->ttl, 30);

    // And so on, fresh at every moment.
    for (int step = 0; step < 20; ++step) {
        // Seven does not divide thirty, so the looks fall at shifting points between ticks: 577,
        // 584, 591, 598, 605 and on to 710 s. The one at 689 s comes a single second before a
        // tick, when a record left to age would be oldest.
        loop->advance(7);
        ASSERT_TRUE(record()->isFresh(now())) << "at " << loop->now();
        EXPECT_TRUE(record()->metrics.empty());
    }

    // A refresh brings the metrics back.
    refresh();
    EXPECT_EQ(record()->metrics.size(), 3u);
}

TEST_F(SuiteLinkTest, TheScriptedQuitLeavesTheSuiteAndTheReportStillKnowsItHosted) {
    // Written before the link is made, so the link finds another member in the folder and takes on
    // hosting.
    writeOther(SuiteApp::lorrin);
    auto joined = link();
    // The result of taking the lock arrives as work posted to the loop, so the participant is not
    // asked whether it hosts until that has run.
    ASSERT_TRUE(loop->waitForPosted()) << "the host lock is taken";
    ASSERT_TRUE(joined->participant()->isHost());
    ASSERT_TRUE(Diagnostics::suiteHost());
    EXPECT_TRUE(Diagnostics::suiteHost()());
    refresh();
    ASSERT_TRUE(record());
    EXPECT_TRUE(record()->hosting);

    // Returns because the exit is only recorded. By then the link has shut the participant down,
    // which the checks below look at.
    AppModel::quitForQA();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(joined->participant()->didShutdown());
    EXPECT_FALSE(joined->participant()->isHost());
    // Shutting down ends the hosting, so the state from before is kept apart; the diagnostics hook
    // answers from it, as a report may be made after the quit began.
    EXPECT_TRUE(joined->hostedAtQuit());
    EXPECT_TRUE(Diagnostics::suiteHost()()) << "hosted when the quit came";
    EXPECT_EQ(hosts->tearDowns, 1);
    // Read from disk after the quit: the stopped record has to be there before the process would
    // end.
    const auto last = record();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, GlanceState::stopped);
    EXPECT_FALSE(last->hosting);

    // Once the link is gone the hooks do nothing.
    joined.reset();
    // The hook is still set and can be called, but with no link behind it the answer falls to
    // false, although the link had hosted.
    EXPECT_FALSE(Diagnostics::suiteHost()());
    AppModel::quitForQA();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
    ASSERT_TRUE(model->didRefresh());
    // The callback stays on the model after the link has gone. There is nothing to compare: the
    // check is that the call returns without using the destroyed link.
    model->didRefresh()(VardleCore::VardleCounts{});
}

TEST_F(SuiteLinkTest, TheSuitePopoverSnapshotShowsTheSuiteFromTheParticipant) {
    writeOther(SuiteApp::lorrin);
    auto joined = link();
    environment->nextRead.ports = {row(3000, 10, "node"), row(5432, 11, "postgres")};
    refresh();
    // One row for the other member written above and one for this app.
    ASSERT_EQ(joined->suiteModel().rows().size(), 2u);
    ASSERT_TRUE(model->suitePopoverSnapshot());
    // Into the build folder, for a person to open.
    const std::string shots = QV_BINARY_DIR "/snapshots/App";
    std::filesystem::create_directories(shots);
    const std::string path = shots + "/suite-popover.png";
    // A picture from an earlier run would let the checks pass even if nothing were drawn now.
    // Removing a file that is not there is no error.
    std::filesystem::remove(path);
    model->suitePopoverSnapshot()(path);
    QImage image(QString::fromStdString(path));
    // QImage is null when the file is missing or cannot be decoded, so this covers the writing as
    // well as the format.
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 50);

    // The hook of a link that is gone writes nothing.
    const auto hook = model->suitePopoverSnapshot();
    joined.reset();
    hook(temp.file("after.png"));
    EXPECT_FALSE(exists(temp.file("after.png")));
}

TEST_F(SuiteLinkTest, AScriptedQuitOfAnAppThatDoesNotHostLeavesItsStoppedRecord) {
    // No other member has a record in the folder, so this link does not become host, unlike in the
    // quit test above.
    auto joined = link();
    refresh();
    AppModel::quitForQA();
    EXPECT_FALSE(joined->hostedAtQuit());
    EXPECT_FALSE(Diagnostics::suiteHost()());
    // Leaving writes the stopped record whether or not the app was the host.
    const auto last = record();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->state, GlanceState::stopped);
    EXPECT_EQ(last->app, SuiteApp::vardle);
}

} // namespace
