/*
 * Runs the glance store against real temporary folders: records are written through the store or
 * planted as raw files, then read back one by one or all together. Reading reports a problem per
 * app and must neither follow links nor block on special files, while a failed write must leave
 * the earlier file in place. The last test needs no disk: it drives the schedule that decides when
 * a record is due to be written again, with times passed in as plain numbers.
 */
#include "QuorvelSuite/GlanceStore.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"

namespace QuorvelSuite {
namespace {

using TestSupport::TempDir;

GlanceRecord record(SuiteApp app, double at = 1000, std::int64_t ttl = 30) {
    return GlanceRecord(app, false, GlanceState::running, at, ttl, GlanceLevel::ok,
                        {GlanceMetric("servers", "Servers", 3.0, "", GlanceLevel::ok)});
}

// For records within the limits only, since value() takes success for granted.
std::string encoded(const GlanceRecord& value) { return GlanceCodec::encode(value).value(); }

class GlanceStoreTest : public ::testing::Test {
protected:
    // Members are constructed in this order and destroyed in reverse. The folder takes its path
    // from temp and the store takes the folder, so the three must not be reordered.
    TempDir temp{"qv-glances-"};
    SuiteFolder folder{temp.path() + "/Suite"};
    GlanceStore store{folder};

    // A fatal failure here keeps the test body from running; the bodies expect Suite/glances to
    // exist.
    void SetUp() override { ASSERT_TRUE(folder.prepare().has_value()); }
};

TEST(GlanceStoreEmpty, NoGlancesFolderOrNoFilesReadsEmpty) {
    TempDir temp{"qv-glances-"};
    EXPECT_TRUE(GlanceStore(SuiteFolder(temp.path())).readAll().empty());
    temp.makeDirectory("glances");
    EXPECT_TRUE(GlanceStore(SuiteFolder(temp.path())).readAll().empty());
    // A missing file is no result at all, which is distinct from an invalid one.
    EXPECT_EQ(GlanceStore(SuiteFolder(temp.path())).read(SuiteApp::vardle), std::nullopt);
}

TEST_F(GlanceStoreTest, ReadAllKeysEveryCatalogueAppByItsFile) {
    ASSERT_TRUE(store.write(record(SuiteApp::vardle)).has_value());
    ASSERT_TRUE(store.write(record(SuiteApp::nolt)).has_value());
    // lorrin's file holding vardle's record.
    temp.write("Suite/glances/lorrin.json", encoded(record(SuiteApp::vardle)), 0600);
    temp.write("Suite/glances/welko.json", R"({"contract":7})", 0600);
    // The content is a good record, but no app in the expected map belongs to this file name, so
    // it must not appear in the result.
    temp.write("Suite/glances/stranger.json", encoded(record(SuiteApp::vardle)), 0600);

    const auto all = store.readAll();
    const std::map<SuiteApp, GlanceReadResult> expected{
        {SuiteApp::lorrin, GlanceReadResult::invalid("app equals file name")},
        {SuiteApp::vardle, GlanceReadResult::valid(record(SuiteApp::vardle))},
        {SuiteApp::nolt, GlanceReadResult::valid(record(SuiteApp::nolt))},
        {SuiteApp::welko, GlanceReadResult::skipped(7)},
    };
    EXPECT_EQ(all, expected);
    EXPECT_EQ(store.read(SuiteApp::welko), GlanceReadResult::skipped(7));
}

TEST_F(GlanceStoreTest, UnsafeFilesAreRefusedWithoutBlocking) {
    const std::string valid = encoded(record(SuiteApp::vardle));
    const std::string elsewhere = temp.write("elsewhere.json", valid, 0600);
    // The link leads to a valid record with mode 0600, so the link itself is the only ground for
    // refusal. ELOOP is what open() gives for a symbolic link with O_NOFOLLOW.
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.glanceURL(SuiteApp::vardle).c_str()), 0);
    // Opening a pipe for reading normally waits until a writer opens it, and this one has no
    // writer.
    ASSERT_EQ(::mkfifo(folder.glanceURL(SuiteApp::lorrin).c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.glanceURL(SuiteApp::ferrasy).c_str(), 0700), 0);
    temp.write("Suite/glances/welko.json", valid + std::string(3000 - valid.size(), ' '), 0600);

    // A reader that blocked on the pipe would never come back.
    auto reading = std::async(std::launch::async, [this] { return store.readAll(); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto all = reading.get();
    const std::map<SuiteApp, GlanceReadResult> expected{
        {SuiteApp::ferrasy, GlanceReadResult::invalid("not a regular file")},
        {SuiteApp::lorrin, GlanceReadResult::invalid("not a regular file")},
        {SuiteApp::vardle, GlanceReadResult::invalid("unreadable (errno " + std::to_string(ELOOP) + ")")},
        {SuiteApp::welko, GlanceReadResult::invalid("size: at most 2,048 bytes")},
    };
    EXPECT_EQ(all, expected);

    const auto head = GlanceStore::safeRead(folder.glanceURL(SuiteApp::welko), GlanceStore::recordReadLimit);
    ASSERT_EQ(head.kind, GlanceStore::SafeRead::Kind::data);
    // Of the 3,000 bytes only 2,049 are read: one past the maximum is enough to know that the file
    // is too large.
    EXPECT_EQ(head.bytes.size(), 2049u);
}

TEST_F(GlanceStoreTest, AnotherUsersFileIsRefused) {
    // Giving a file away takes root. Root can read it whatever its mode, so the refusal has to
    // come from comparing the owner.
    if (::geteuid() != 0) QV_LIVE_UNAVAILABLE("needs root to give a file to another user");
    ASSERT_TRUE(store.write(record(SuiteApp::vardle)).has_value());
    ASSERT_EQ(::chown(folder.glanceURL(SuiteApp::vardle).c_str(), 65534, 65534), 0);
    EXPECT_EQ(store.read(SuiteApp::vardle), GlanceReadResult::invalid("not owned by this user"));
}

TEST_F(GlanceStoreTest, WriteReplacesTheFileAndKeepsItOnFailure) {
    const GlanceRecord first = record(SuiteApp::vardle, 1000);
    ASSERT_TRUE(store.write(first).has_value());
    EXPECT_EQ(store.read(SuiteApp::vardle), GlanceReadResult::valid(first));

    // A record that breaks a limit is refused and leaves the file alone.
    const auto refused = store.write(record(SuiteApp::vardle, 2000, 2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), GlanceWriteError{GlanceValidationError{"ttl: 3-60"}});
    EXPECT_EQ(refused.error().description(), "ttl: 3-60");
    EXPECT_EQ(store.read(SuiteApp::vardle), GlanceReadResult::valid(first));

    const GlanceRecord second = record(SuiteApp::vardle, 1015);
    ASSERT_TRUE(store.write(second).has_value());
    EXPECT_EQ(store.read(SuiteApp::vardle), GlanceReadResult::valid(second));

    // Without its "glances" folder the write fails with the file system's error.
    TempDir bare{"qv-glances-"};
    // This folder was never prepared, unlike the fixture's.
    const auto failed = GlanceStore(SuiteFolder(bare.path())).write(first);
    ASSERT_FALSE(failed.has_value());
    // std::get throws on the wrong alternative, so the kind of error is settled first.
    ASSERT_TRUE(std::holds_alternative<Platform::FileError>(failed.error().error));
    EXPECT_EQ(std::get<Platform::FileError>(failed.error().error).code, ENOENT);
}

TEST(PublishSchedule, DueOnContentOrHalfTheLifetime) {
    const GlanceRecord written = record(SuiteApp::vardle, 100, 30);
    PublishSchedule schedule;
    // Nothing has been written yet, so the record is due whatever its age.
    EXPECT_TRUE(schedule.isDue(written, 100));
    schedule.didWrite(written);

    GlanceRecord hosting = record(SuiteApp::vardle, 101);
    hosting.hosting = true;
    // Half of ttl 30 is 15, so unchanged content written at 100 becomes due at 115.0, bound
    // included, and not at 114.9. Changed content does not wait: hosting or a different ttl is due
    // after one second.
    const struct {
        const char* name;
        GlanceRecord candidate;
        double now;
        bool due;
    } cases[] = {
        {"same content at 114.9", record(SuiteApp::vardle, 114.9), 114.9, false},
        {"same content at 115.0", record(SuiteApp::vardle, 115.0), 115.0, true},
        {"other content at once", hosting, 101, true},
        {"another ttl is content", record(SuiteApp::vardle, 101, 20), 101, true},
    };
    for (const auto& test : cases) EXPECT_EQ(schedule.isDue(test.candidate, test.now), test.due) << test.name;

    // The half lifetime is the candidate's: after a write with ttl 20, 10 s.
    PublishSchedule shorter;
    shorter.didWrite(record(SuiteApp::vardle, 100, 20));
    EXPECT_FALSE(shorter.isDue(record(SuiteApp::vardle, 109.9, 20), 109.9));
    EXPECT_TRUE(shorter.isDue(record(SuiteApp::vardle, 110, 20), 110));

    // Unchanged content one second after the write would not be due by either rule, so only the
    // forced flag can make it so.
    schedule.forceNext();
    EXPECT_TRUE(schedule.isDue(record(SuiteApp::vardle, 101), 101));
}

} // namespace
} // namespace QuorvelSuite
