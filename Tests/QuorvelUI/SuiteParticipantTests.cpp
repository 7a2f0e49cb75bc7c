// The suite participant on a loop of virtual time, with real record files in
// temporary suite folders, the real host lock and fakes for everything that
// would reach the desktop.

#include <chrono>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Defaults.h"
#include "Platform/Logger.h"
#include "Platform/UniqueFd.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "SuiteFakes.h"
#include "Support/FakeDesktop.h"
#include "Support/TempDir.h"

using namespace QuorvelSuite;
using namespace QuorvelUI;
using namespace QuorvelUITest;
using TestSupport::TempDir;

namespace {

// Virtual time zero as seconds of the calendar clock. Record times are this plus the loop's own
// seconds, so a write at 15 s of loop time carries epoch + 15.
constexpr double epoch = 1'800'000'000;

// Does not follow links, so a dangling symlink counts as existing. Any failure of lstat reads as
// absent, not only a missing file.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Opens the file anew on purpose: flock belongs to the open file description, so this attempt
// conflicts even with a lock held elsewhere in the same process. It does not wait, and a missing
// file gives false because nothing is created here.
bool lockableNow(const std::string& path) {
    Platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// Holds the fakes by shared pointer, so that a test can still drive and inspect them once the
// participant has its own copies. A test arranges folders, records and defaults first, then calls
// make(), and moves time only through the loop.
class Participant : public ::testing::Test {
protected:
    TempDir root;
    // Handed to the participant in make(), so a test that adds a second folder or clears the list
    // does so before that call.
    std::vector<SuiteFolder> folders{SuiteFolder(root.file("one/Suite"))};
    std::shared_ptr<TestSupport::FakeMainLoop> loop = std::make_shared<TestSupport::FakeMainLoop>();
    std::shared_ptr<TestSupport::FakeFolderWatcher> watcher = std::make_shared<TestSupport::FakeFolderWatcher>();
    std::shared_ptr<TestSupport::FakeOpenRequestBus> bus = std::make_shared<TestSupport::FakeOpenRequestBus>();
    std::shared_ptr<TestSupport::FakeSystemEvents> system = std::make_shared<TestSupport::FakeSystemEvents>();
    std::shared_ptr<Platform::RecordingLogger> log = std::make_shared<Platform::RecordingLogger>();
    std::shared_ptr<Platform::RecordingLogger> lockLog = std::make_shared<Platform::RecordingLogger>();
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<HostLedger> hosts = std::make_shared<HostLedger>();
    // Shared with each fake status item, so a test can turn visibility on or off after the item
    // was made.
    std::shared_ptr<bool> itemVisible = std::make_shared<bool>(true);
    std::optional<double> itemPosition;
    int opened = 0;
    std::shared_ptr<SuiteParticipant> participant;

    double now() const { return epoch + loop->now(); }

    // Builds a participant over the fixture's fakes without keeping it: the caller stores the
    // result. The clock, the item position and the open callback capture the fixture itself, so
    // the participant must be shut down before the fixture goes.
    std::shared_ptr<SuiteParticipant> make(SuiteApp app = SuiteApp::vardle, bool observeSystem = true) {
        SuiteParticipantEnvironment env;
        env.loop = loop;
        env.watcher = watcher;
        env.bus = bus;
        env.system = system;
        env.log = log;
        env.lockLog = lockLog;
        env.lockRetrySeconds = 0.01;
        env.makeHost = [ledger = hosts](SuiteParticipant& p, const SuiteStatusItemFactory& factory, bool hotKey) {
            return std::make_unique<FakeHost>(p, factory, hotKey, ledger);
        };
        // The position is looked up at each call, so assigning itemPosition later is how a test
        // moves the item.
        SuiteStatusItemFactory factory([this] { return itemPosition; },
                                       [visible = itemVisible](SuiteHost&) -> std::unique_ptr<SuiteStatusItem> {
                                           return std::make_unique<FakeStatusItem>(visible);
                                       });
        return SuiteParticipant::create(app, folders, defaults, factory, [this] { return now(); }, observeSystem,
                                        [this] { ++opened; }, env);
    }

    // Another member's record, written into the given folder.
    void writeOther(SuiteApp app, double at, bool hosting = false, GlanceState state = GlanceState::running,
                    std::size_t folder = 0, GlanceLevel level = GlanceLevel::ok) {
        // The folder has to be there before the store can write, and a test may put another
        // member's record in before any participant exists.
        folders[folder].prepare();
        // The ttl of 60 is the upper end of the 3 to 60 range named in the logged problem of an
        // invalid record. The metric carries the same level as the record.
        GlanceRecord record(app, hosting, state, at, 60, level, {GlanceMetric("count", "Count", 3.0, "", level)});
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and is reported as failed.
        ASSERT_TRUE(GlanceStore(folders[folder]).write(record).has_value());
    }

    // Reads Vardle's record whichever app make() was given. A failed read and an absent record
    // both give nullopt, so a test that must have a record checks for it before using it.
    std::optional<GlanceRecord> ownRecord(std::size_t folder = 0) {
        auto result = GlanceStore(folders[folder]).read(SuiteApp::vardle);
        if (!result || !result->record()) return std::nullopt;
        return *result->record();
    }

    // Until the lock thread has posted its acquisition and the job has run.
    void acquireLock() {
        // The lock is taken on a thread of its own, outside virtual time, so this waits for the
        // job to be posted instead of advancing the loop.
        ASSERT_TRUE(loop->waitForPosted());
        ASSERT_TRUE(participant->lock() && participant->lock()->isHeld());
    }

    // Also runs after tests that have already shut the participant down, which relies on a second
    // shutdown doing nothing. It comes before the members are destroyed, while the callbacks into
    // the fixture are still good.
    void TearDown() override {
        if (participant) participant->shutdown();
    }
};

// A different number makes a changed record, the same number an unchanged one; the tests of write
// timing rest on this.
std::vector<GlanceMetric> counts(double servers) {
    return {GlanceMetric("servers", "Servers", servers, "", GlanceLevel::ok)};
}

} // namespace

// Only Lorrin's record is on disk, yet there are two rows: the participant adds itself by
// presumption, and two members make the suite active.
TEST_F(Participant, CountsItselfAsRunningBeforeItsFirstRecordSoOneOtherMemberMakesTheSuiteActive) {
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    EXPECT_TRUE(participant->isActive());
    ASSERT_EQ(participant->rows().size(), 2u);
    EXPECT_EQ(participant->rows()[1].app(), SuiteApp::vardle);
    EXPECT_FALSE(exists(folders[0].glanceURL(SuiteApp::vardle))); // nothing written before a publish
}

TEST_F(Participant, AfterAFailedWriteItNoLongerPresumesItsOwnRecord) {
    writeOther(SuiteApp::lorrin, now());
    root.makeDirectory("one/Suite/glances/vardle.json"); // the own file cannot be replaced
    participant = make();
    acquireLock(); // so that no evaluation comes at a time of the lock thread's choosing
    EXPECT_TRUE(participant->isActive());
    participant->publish(GlanceLevel::ok, counts(1), 30);
    EXPECT_TRUE(participant->lastWriteFailed());
    participant->evaluate(); // the first evaluation without the presumed record
    // The evaluation above was at 0 s and starts a delay of ten seconds: still active at 9.9 s,
    // off by 10.9 s.
    loop->advance(9.9);
    EXPECT_TRUE(participant->isActive()); // the off delay runs
    loop->advance(1);
    EXPECT_FALSE(participant->isActive());
    ASSERT_EQ(log->lines().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(log->lines()[0].rfind("glance record not written: ", 0), 0u);
}

// The counterpart of the presumed record: for Zimto the one record on disk stays one member, which
// is not enough, and it never gets a lock.
TEST_F(Participant, NonParticipatingAppsPresumeNothing) {
    writeOther(SuiteApp::lorrin, now());
    participant = make(SuiteApp::zimto);
    EXPECT_FALSE(participant->isActive());
    EXPECT_EQ(participant->lock(), nullptr);
}

TEST_F(Participant, TheNewestRecordOfAnAppWinsOverAllFoldersTheFirstFolderAtEqualTimes) {
    folders.push_back(SuiteFolder(root.file("two/Suite")));
    participant = make(SuiteApp::lorrin);
    // Three steps: the first folder wins with the newer record (now against 20 s ago), then wins
    // the tie at equal times, then loses to a record one second newer in the second folder. The
    // differing levels show which one was taken.
    writeOther(SuiteApp::welko, now() - 20, false, GlanceState::running, 1, GlanceLevel::ok);
    writeOther(SuiteApp::welko, now(), false, GlanceState::running, 0, GlanceLevel::alert);
    EXPECT_EQ(participant->readRecords().at(SuiteApp::welko).level, GlanceLevel::alert);
    writeOther(SuiteApp::welko, now(), false, GlanceState::running, 1, GlanceLevel::notice);
    EXPECT_EQ(participant->readRecords().at(SuiteApp::welko).level, GlanceLevel::alert);
    writeOther(SuiteApp::welko, now() + 1, false, GlanceState::running, 1, GlanceLevel::notice);
    EXPECT_EQ(participant->readRecords().at(SuiteApp::welko).level, GlanceLevel::notice);
}

TEST_F(Participant, HostsWhileActiveAndHoldingTheLockAndReadsTheSettingsAgainEachTime) {
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    EXPECT_EQ(hosts->made, 0); // no lock yet at creation
    acquireLock();
    EXPECT_EQ(hosts->made, 1);
    EXPECT_TRUE(hosts->lastRegistersHotKey);
    EXPECT_TRUE(participant->isHost());
    participant->publish(GlanceLevel::ok, counts(2), 30);
    ASSERT_TRUE(ownRecord());
    EXPECT_TRUE(ownRecord()->hosting);

    // Lorrin stops: ten seconds after the first evaluation without it (the
    // tick at 5 s) the suite is off and the host gone.
    writeOther(SuiteApp::lorrin, now(), false, GlanceState::stopped);
    // Stored behind the running host's back. The host keeps the settings it has, which is why
    // floatingVisible is still false after the teardown below; only the next host reads the file.
    SuiteSettings stored;
    stored.floatingVisible = true;
    ASSERT_TRUE(stored.write(folders[0]).has_value());
    // The publish set ticks every 5 s. The one at 5 s sees Lorrin stopped and starts the ten
    // seconds, which end at 15 s: still on at 10.5 s, off at 15.5 s.
    loop->advance(10.5);
    EXPECT_TRUE(participant->isActive());
    loop->advance(5);
    EXPECT_FALSE(participant->isActive());
    EXPECT_EQ(hosts->tearDowns, 1);
    EXPECT_FALSE(participant->isHost());
    EXPECT_FALSE(ownRecord()->hosting);
    EXPECT_FALSE(participant->settings().floatingVisible);

    // Back: a new host, with the settings read again from the first folder.
    writeOther(SuiteApp::lorrin, now());
    // The new host is there as soon as this call returns, with no second wait for the lock. That
    // the stored true is read back also shows that the teardown did not save the old settings over
    // it.
    watcher->fire(folders[0].glancesURL());
    EXPECT_EQ(hosts->made, 2);
    EXPECT_TRUE(participant->settings().floatingVisible);
    EXPECT_TRUE(participant->isHost());
}

TEST_F(Participant, AHostWhoseItemNeverShowsChecksTwelveTimesAndNeverSaysItHosts) {
    *itemVisible = false;
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    // Published before the lock is won, so a record that does not claim to host is on disk at 0 s;
    // its time is what the last check compares with.
    participant->publish(GlanceLevel::ok, counts(1), 30);
    const double written = ownRecord()->at;
    acquireLock();
    ASSERT_EQ(hosts->made, 1);
    // Borrowed from the ledger, so it may be used only while this host lives; nothing below tears
    // the host down.
    FakeStatusItem* item = hosts->lastItem;
    ASSERT_NE(item, nullptr);
    loop->advance(3.1); // before the first timer tick
    // The first look and twelve rechecks; the lock thread's own completion may
    // add one evaluation at a time of its choosing.
    const int reads = item->visibilityReads;
    // One first look and twelve rechecks make 13, and the possible extra evaluation makes 14. A
    // count that grew later would mean that the rechecks have no end.
    EXPECT_GE(reads, 13);
    EXPECT_LE(reads, 14);
    loop->advance(0.5);
    EXPECT_EQ(item->visibilityReads, reads) << "the rechecks go on past twelve";
    EXPECT_FALSE(participant->isHost());
    EXPECT_FALSE(ownRecord()->hosting);

    // The item shows: the next evaluation says so, and the record is written at once.
    *itemVisible = true;
    watcher->fire(folders[0].glancesURL());
    EXPECT_TRUE(participant->isHost());
    EXPECT_TRUE(ownRecord()->hosting);
    EXPECT_GT(ownRecord()->at, written);
}

TEST_F(Participant, AChangedRecordIsWrittenAtOnceAnUnchangedOneAboutEveryTenSeconds) {
    participant = make();
    ASSERT_EQ(loop->repeatingTimers().size(), 1u);
    // The tick is 4.5 s until something is published; a publish then sets it from the record's
    // ttl, here 5 s for a ttl of 30. Tests that never publish therefore count in steps of 4.5 s.
    EXPECT_DOUBLE_EQ(loop->repeatingTimers()[0].interval, 4.5);
    participant->publish(GlanceLevel::ok, counts(1), 30);
    EXPECT_DOUBLE_EQ(loop->repeatingTimers()[0].interval, 5.0);
    const double first = ownRecord()->at;

    loop->advance(1);
    participant->publish(GlanceLevel::ok, counts(1), 30);
    EXPECT_EQ(ownRecord()->at, first);
    participant->publish(GlanceLevel::ok, counts(2), 30);
    EXPECT_EQ(ownRecord()->at, now());
    EXPECT_EQ(ownRecord()->metrics[0].value, MetricValue::number(2));

    // Ticks at 5 s intervals (from 0): the first at least 9.5 s after that
    // write (made at 1 s) rewrites it, the one at 15 s.
    const double second = ownRecord()->at;
    // The tick at 10 s comes 9 s after the write at 1 s, short of the 9.5 s needed, so it leaves
    // the record alone. The tick at 15 s is 14 s after it and rewrites.
    loop->advance(9.0); // ticks at 5 and 10
    EXPECT_EQ(ownRecord()->at, second);
    loop->advance(5);
    EXPECT_EQ(ownRecord()->at, epoch + 15);
}

TEST_F(Participant, AnInvalidRecordIsNeverWrittenAndItsProblemLoggedOnce) {
    participant = make();
    // A ttl of 2 is below the least allowed, 3. It still sets the timer, to 1 s, so the 3 s below
    // bring further ticks, and the problem must not be logged again on them.
    participant->publish(GlanceLevel::ok, counts(1), 2);
    participant->publish(GlanceLevel::ok, counts(1), 2);
    EXPECT_DOUBLE_EQ(loop->repeatingTimers()[0].interval, 1.0);
    loop->advance(3);
    EXPECT_FALSE(ownRecord());
    EXPECT_TRUE(participant->lastWriteFailed());
    EXPECT_EQ(log->lines(), std::vector<std::string>{"glance record not written: ttl: 3-60"});
}

TEST_F(Participant, AFolderThatCannotBeWrittenIsLoggedOnceAndTheOthersStillGetTheRecord) {
    folders.push_back(SuiteFolder(root.file("two/Suite")));
    // A directory where the record file belongs makes the write fail in the second folder only.
    root.makeDirectory("two/Suite/glances/vardle.json");
    participant = make();
    participant->publish(GlanceLevel::ok, counts(1), 30);
    participant->publish(GlanceLevel::ok, counts(2), 30);
    loop->advance(30);
    EXPECT_TRUE(ownRecord(0));
    // One folder that took the record is enough: lastWriteFailed means that none did.
    EXPECT_FALSE(participant->lastWriteFailed());
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_NE(log->lines()[0].find(root.file("two/Suite")), std::string::npos);
}

// With no folder there is none that could take the record, so the write counts as failed, and
// there is no place for a lock file or a watch either.
TEST_F(Participant, WithoutFoldersEveryWriteFails) {
    folders.clear();
    participant = make();
    participant->publish(GlanceLevel::ok, counts(1), 30);
    EXPECT_TRUE(participant->lastWriteFailed());
    EXPECT_EQ(participant->lock(), nullptr);
    EXPECT_TRUE(watcher->watchedFolders().empty());
}

TEST_F(Participant, SettingsChangesOnTheHostAreSavedOnceAfterABurstAndAMovedItemAtOnce) {
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    acquireLock();
    ASSERT_TRUE(participant->isHost());
    const std::string file = folders[0].settingsURL();
    for (int i = 0; i < 3; ++i) {
        auto changed = participant->settings();
        changed.floatingExpanded = i % 2 == 0;
        // The corner differs on each round, so each of the three assignments is a real change and
        // starts the save delay afresh.
        changed.floatingTopLeft = SuiteSettings::Point{double(i), 0};
        participant->setSettings(changed);
        loop->advance(0.1);
    }
    const int updatesBefore = hosts->updates;
    // Made at 0.3 s, 0.1 s after the third change. If it restarted the delay, the file could not
    // be there yet at 0.61 s, as checked below.
    participant->setSettings(participant->settings()); // the same value: nothing
    EXPECT_EQ(hosts->updates, updatesBefore);
    // The delay of about 0.4 s runs from the last change, at 0.2 s: no file at 0.59 s, saved by
    // 0.61 s. Counted from the first change it would have been saved at 0.4 s.
    loop->advance(0.29); // 0.39 s after the third change
    EXPECT_FALSE(exists(file));
    loop->advance(0.02);
    ASSERT_TRUE(exists(file));
    EXPECT_EQ(SuiteSettings::read(folders[0]), participant->settings());
    EXPECT_EQ(participant->settings().floatingTopLeft, (SuiteSettings::Point{2, 0}));

    // The shared item moved: saved at the next tick, without the delay.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    itemPosition = 250;
    // Nothing was published, so ticks come every 4.5 s. This runs from 0.61 s to 5.11 s and takes
    // in the one at 4.5 s; the later step takes in the one at 9 s, which finds the same position.
    loop->advance(4.5);
    ASSERT_TRUE(exists(file));
    EXPECT_EQ(SuiteSettings::read(folders[0]).statusItemPosition, 250.0);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    loop->advance(5); // unchanged: nothing
    EXPECT_FALSE(exists(file));
}

TEST_F(Participant, AMemberThatDoesNotHostIgnoresSettingsAndMoves) {
    participant = make(SuiteApp::lorrin);
    auto changed = participant->settings();
    changed.floatingVisible = true;
    participant->setSettings(changed);
    participant->floatingBarMoved(10, 20);
    // Longer than the save delay, so a save wrongly scheduled by either call would have reached
    // the disk.
    loop->advance(1);
    EXPECT_EQ(participant->settings(), SuiteSettings());
    EXPECT_FALSE(exists(folders[0].settingsURL()));
    EXPECT_FALSE(exists(folders[0].lockURL())); // may not host: no lock file opened
}

TEST_F(Participant, TheOwnIconFollowsTheSuiteUnlessTheUserChose) {
    participant = make();
    int told = 0;
    QObject::connect(participant.get(), &SuiteParticipant::showsOwnIconChanged, [&] { ++told; });
    EXPECT_TRUE(participant->showsOwnIcon()); // inactive

    // Active, with its host seen: hidden.
    writeOther(SuiteApp::lorrin, now(), true);
    participant->evaluate();
    EXPECT_TRUE(participant->isActive());
    EXPECT_FALSE(participant->showsOwnIcon());
    EXPECT_EQ(told, 1);

    // Writing true, or false while hidden, changes and stores nothing.
    const int writes = defaults->writes();
    participant->setShowsOwnIcon(true);
    participant->setShowsOwnIcon(false);
    EXPECT_EQ(defaults->writes(), writes);

    participant->setShowOwnIconSetting(true);
    EXPECT_TRUE(participant->showsOwnIcon());
    EXPECT_EQ(defaults->boolValue(SuiteParticipant::showOwnIconKey), true);
    participant->setShowOwnIconSetting(true); // stored again even when unchanged
    // Both calls with true count, the one that changed the value and the one that did not.
    EXPECT_EQ(defaults->writes(), writes + 2);

    // The user removes the shown icon: off in the defaults, hidden whatever the suite does.
    participant->setShowsOwnIcon(false);
    EXPECT_EQ(defaults->boolValue(SuiteParticipant::showOwnIconKey), false);
    EXPECT_FALSE(participant->showsOwnIcon());
    writeOther(SuiteApp::lorrin, now(), false, GlanceState::stopped);
    // The tick at 4.5 s at the latest sees the stop, and the ten seconds from there are over well
    // before 20 s.
    loop->advance(20);
    EXPECT_FALSE(participant->isActive());
    // The suite is off, which would bring the icon back if it followed the suite; a removal in the
    // same session outweighs that.
    EXPECT_FALSE(participant->showsOwnIcon());
    participant->setShowOwnIconSetting(true);
    EXPECT_TRUE(participant->showsOwnIcon());
}

TEST_F(Participant, ARestartAfterTheIconWasRemovedFollowsTheSuiteAgain) {
    // Set before make() to stand for a removal in an earlier run. The setting still reads false,
    // but unlike a removal during this run it does not keep the icon away once the suite is off.
    defaults->setBool(SuiteParticipant::showOwnIconKey, false);
    writeOther(SuiteApp::lorrin, now(), true);
    participant = make();
    EXPECT_FALSE(participant->showsOwnIcon());
    EXPECT_FALSE(participant->showOwnIconSetting());
    writeOther(SuiteApp::lorrin, now(), false, GlanceState::stopped);
    loop->advance(20);
    EXPECT_FALSE(participant->isActive());
    EXPECT_TRUE(participant->showsOwnIcon());
}

TEST_F(Participant, ShutdownSavesPendingSettingsWritesStoppedAndReleasesTheLockOnce) {
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    acquireLock();
    // Level alert and a metric are chosen so that the final record can be told apart: stopping
    // resets the level to ok and drops the metrics but keeps the ttl of 30.
    participant->publish(GlanceLevel::alert, counts(1), 30);
    auto changed = participant->settings();
    changed.floatingVisible = true;
    participant->setSettings(changed);
    loop->advance(0.1); // the save is still pending

    participant->shutdown();
    EXPECT_EQ(hosts->tearDowns, 1);
    EXPECT_FALSE(participant->isHost());
    EXPECT_TRUE(SuiteSettings::read(folders[0]).floatingVisible);
    auto final = ownRecord();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->state, GlanceState::stopped);
    EXPECT_FALSE(final->hosting);
    EXPECT_EQ(final->ttl, 30);
    EXPECT_EQ(final->level, GlanceLevel::ok);
    EXPECT_TRUE(final->metrics.empty());
    // Shows a real release and not just a cleared flag: the attempt through a fresh descriptor
    // would fail while the participant still held the lock.
    EXPECT_TRUE(lockableNow(folders[0].lockURL()));
    EXPECT_EQ(loop->repeatingTimers().size(), 0u);
    EXPECT_TRUE(watcher->watchedFolders().empty());
    EXPECT_EQ(bus->observers(), 0u);
    EXPECT_EQ(system->observers(), 0u);

    // A second shutdown, later callbacks and publications do nothing.
    loop->advance(5);
    participant->shutdown();
    participant->publish(GlanceLevel::ok, counts(3), 30);
    watcher->fire(folders[0].glancesURL());
    system->didWake();
    // Five seconds have passed and new counts were published, so any further write would have
    // changed this time.
    EXPECT_EQ(ownRecord()->at, final->at);
    EXPECT_EQ(hosts->made, 1);
}

TEST_F(Participant, TerminationShutsDownAndWithoutObservingTheSystemNothingIsObserved) {
    participant = make();
    participant->publish(GlanceLevel::ok, counts(1), 30);
    // Leads to the same shutdown as a direct call, so the stopped record is on disk when the
    // notification returns.
    system->willTerminate();
    EXPECT_TRUE(participant->didShutdown());
    EXPECT_EQ(ownRecord()->state, GlanceState::stopped);

    // Shares the fakes with the first participant, which has already let go of the system events;
    // the count of zero therefore speaks for this one alone. TearDown does not know it, hence its
    // own shutdown.
    auto quiet = make(SuiteApp::welko, false);
    EXPECT_EQ(system->observers(), 0u);
    quiet->shutdown();
}

TEST_F(Participant, TheLockWonAfterShutdownDoesNothing) {
    // Someone else holds the lock; the participant shuts down while waiting.
    folders[0].prepare();
    // Created here so that it can be locked before the participant exists. The participant's own
    // attempt then has to wait until the holder is reset.
    Platform::UniqueFd holder(::open(folders[0].lockURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    participant->shutdown();
    holder.reset();
    // The result is left unchecked because either outcome will do: a job may or may not be posted
    // within these 300 ms. What counts is that no host is made, though Lorrin's record makes the
    // suite active, and that the lock ends up free.
    loop->waitForPosted(std::chrono::milliseconds(300));
    EXPECT_EQ(hosts->made, 0);
    EXPECT_TRUE(lockableNow(folders[0].lockURL()));
}

TEST_F(Participant, WakeKeepsTheSuiteOnForItsGraceAndRewritesTheRecordAtOnce) {
    writeOther(SuiteApp::lorrin, now());
    participant = make();
    participant->publish(GlanceLevel::ok, counts(1), 30);
    ASSERT_TRUE(participant->isActive());
    loop->advance(2);
    writeOther(SuiteApp::lorrin, now(), false, GlanceState::stopped);
    system->didWake();
    EXPECT_EQ(ownRecord()->at, now()); // rewritten although unchanged
    // The grace ends at 12 s; the off delay counts from the tick at 15 s.
    loop->advance(22.9);
    EXPECT_TRUE(participant->isActive());
    loop->advance(0.2);
    EXPECT_FALSE(participant->isActive());
}

TEST_F(Participant, OpenRequestsReachOnlyTheNamedApp) {
    participant = make();
    SuiteParticipant::requestOpen(SuiteApp::vardle);
    EXPECT_EQ(opened, 1);
    SuiteParticipant::requestOpen(SuiteApp::welko);
    EXPECT_EQ(opened, 1);
    // The request for Welko did go out on the bus; it just does not raise this participant's
    // count.
    EXPECT_EQ(bus->posted, (std::vector<std::string>{"vardle", "welko"}));
}

TEST_F(Participant, AFolderWithoutGlancesIsNotWatchedAndNotLogged) {
    folders.push_back(SuiteFolder(root.file("two/Suite")));
    // A plain file in the folder's place keeps the folder from being prepared, so it has no
    // glances to watch.
    root.write("two/Suite", "a file where the folder should be");
    participant = make();
    EXPECT_EQ(watcher->watchedFolders(), std::vector<std::string>{folders[0].glancesURL()});
    ASSERT_EQ(log->lines().size(), 1u); // only the preparation failure
    EXPECT_EQ(log->lines()[0].rfind("suite folder not usable: ", 0), 0u);
}

TEST_F(Participant, AnotherMembersRecordIsEvaluatedAtOnce) {
    participant = make();
    EXPECT_FALSE(participant->isActive());
    writeOther(SuiteApp::lorrin, now());
    // The loop is not advanced, so the change to active comes from the watcher's call itself and
    // not from a tick.
    watcher->fire(folders[0].glancesURL());
    EXPECT_TRUE(participant->isActive());
}
