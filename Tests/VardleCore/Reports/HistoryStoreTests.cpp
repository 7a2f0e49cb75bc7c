/*
 * Runs the history store against real directories: it appends records, reads them back and prunes,
 * then compares return values with the bytes and file names left on disk. The fixture hands a test
 * a temporary directory and a store whose folder does not exist yet, so a test either lets an
 * append create it or plants files there first. The moment that counts as now is passed to read
 * and prune, which lets fixed dates be used. A record's port number serves as its tag: entry()
 * sets it, line() gives the bytes expected on disk, and portsOf() reduces a result to those tags
 * in order.
 */
#include "VardleCore/Reports/HistoryStore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "Platform/UserFolders.h"
#include "Platform/UniqueFd.h"
#include "ReportsFixtures.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

namespace VardleCore {
namespace {

using namespace ReportsTesting;
using Common::Calendar;
using Common::TimePoint;

// Falls back to UTC when the zone is not known to the system. The Berlin tests then fail on their
// day boundaries, since 23:00Z on 28 March would still belong to the 28th.
Calendar zone(const char* name) { return Calendar::named(name).value_or(Calendar::utc()); }

// lstat looks at the link itself, so a symbolic link counts as existing whatever it points to.
// Checks that a link was left alone depend on that.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. With info
// zeroed beforehand, a path that cannot be examined gives 0, which matches none of the expected
// modes.
unsigned mode(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A record with one port whose number tells records apart.
HistoryEntry entry(const char* time, std::int64_t port = 80) {
    return HistoryEntry{utc(time), {{port, "web", "One network", std::nullopt}}, {}};
}

// Includes the closing line feed, so lines can be joined to form the whole expected file. The
// dereference needs a record that can be encoded.
std::string line(const char* time, std::int64_t port = 80) { return *entry(time, port).jsonLine(); }

// A record without ports becomes -1 rather than being left out, so it still shows in a comparison.
// Ports after the first are ignored.
std::vector<std::int64_t> portsOf(const std::vector<HistoryEntry>& entries) {
    std::vector<std::int64_t> ports;
    for (const HistoryEntry& e : entries) ports.push_back(e.ports.empty() ? -1 : e.ports[0].port);
    return ports;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // The order of these members matters: folder is built from temp, and store from folder.
    TestSupport::TempDir temp{"qv-history-"};
    std::string folder = temp.file("Data/Quorvel Vardle/History");
    HistoryStore store{folder, Calendar::utc()};
};

TEST_F(HistoryStoreTest, NothingExistsUntilTheFirstAppend) {
    const TimePoint now = utc("2026-03-10T12:00:00Z");
    // Reading and pruning before anything is stored give empty lists and must not create even the
    // topmost folder.
    EXPECT_TRUE(store.read(now).empty());
    EXPECT_TRUE(store.prune(now).empty());
    EXPECT_FALSE(exists(temp.file("Data")));

    // With the mask cleared, the modes below can come only from what the store asks for. Under a
    // mask of 077, a folder requested as 0777 would also end up 0700 and the check would prove
    // nothing. The mask belongs to the whole process, so it is put back before the first assertion
    // that can leave the test.
    const mode_t previous = ::umask(0);
    const auto appended = store.append(entry("2026-03-10T12:00:00Z"));
    ::umask(previous);
    ASSERT_TRUE(appended.has_value()) << appended.error().description();
    EXPECT_EQ(mode(temp.file("Data")), 0700U);
    EXPECT_EQ(mode(folder), 0700U);
    EXPECT_EQ(store.fileURL(now), folder + "/2026-03-10.jsonl");
    EXPECT_EQ(mode(folder + "/2026-03-10.jsonl"), 0600U);
    EXPECT_EQ(TestSupport::fileContents(folder + "/2026-03-10.jsonl"), line("2026-03-10T12:00:00Z"));
    ASSERT_TRUE(store.append(entry("2026-03-10T12:00:05Z", 81)).has_value());
    EXPECT_EQ(TestSupport::fileContents(folder + "/2026-03-10.jsonl"), line("2026-03-10T12:00:00Z") + line("2026-03-10T12:00:05Z", 81));
    EXPECT_EQ(portsOf(store.read(now)), (std::vector<std::int64_t>{80, 81}));
}

// A day file written by an earlier release, whose exposure texts name the
// machine "This Mac": read back as written, and new records keep those texts,
// so one day's file reads the same before and after.
TEST_F(HistoryStoreTest, RecordsWrittenBeforeReadBackUnchanged) {
    // The escaped slashes, the key order and the absent cpuPercent of the second session all
    // matter, because the decoded record is encoded again below and must give these exact bytes.
    const std::string written =
        R"({"ports":[{"exposure":"All networks","port":3000,"process":"node","project":"~\/src\/app"},)"
        R"({"exposure":"This Mac only","port":5432,"process":"postgres"}],"sessions":[{"cpuPercent":12.5,)"
        R"("memoryBytes":1024,"project":"~\/code\/shop","tool":"Claude Code"},{"memoryBytes":0,"tool":"Codex"}],)"
        R"("time":"2026-03-28T08:00:00Z"})"
        "\n";
    temp.makeDirectory("Data/Quorvel Vardle/History");
    temp.write("Data/Quorvel Vardle/History/2026-03-28.jsonl", written);
    const TimePoint now = utc("2026-03-28T12:00:00Z");

    const auto before = store.read(now);
    ASSERT_EQ(before.size(), 1U);
    ASSERT_EQ(before[0].ports.size(), 2U);
    EXPECT_EQ(before[0].ports[1].exposure, "This Mac only");
    EXPECT_EQ(before[0].jsonLine(), written);

    // Built from a port row, so the exposure text comes from the address class and not from the
    // record already in the file.
    const HistoryEntry next = HistoryEntry::make(
        utc("2026-03-28T09:00:00Z"), {portRow(5432, "postgres", AddressClass::thisMacOnly)}, {}, {});
    ASSERT_TRUE(store.append(next).has_value());
    const std::string nextLine = R"({"ports":[{"exposure":"This Mac only","port":5432,"process":"postgres"}],)"
                                 R"("sessions":[],"time":"2026-03-28T09:00:00Z"})"
                                 "\n";
    // The older bytes must stay as a prefix: an append adds to the end and does not rewrite the
    // day.
    EXPECT_EQ(TestSupport::fileContents(folder + "/2026-03-28.jsonl"), written + nextLine);
    const auto after = store.read(now);
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1].ports[0].exposure, "This Mac only");
}

TEST_F(HistoryStoreTest, AFolderThatIsALinkOrAFileIsRefused) {
    const std::string real = temp.makeDirectory("real");
    // Creates the parent alone, leaving the last name free for the link and later for the plain
    // file.
    temp.makeDirectory("Data/Quorvel Vardle");
    // Carries the same day as now, so a read that followed the folder link would return this
    // record instead of nothing.
    temp.write("real/2026-03-10.jsonl", line("2026-03-10T01:00:00Z"));
    const TimePoint now = utc("2026-03-10T12:00:00Z");

    ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0);
    auto result = store.append(entry("2026-03-10T12:00:00Z"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), HistoryStoreError::Code::fileWriteInvalidFileName);
    EXPECT_EQ(result.error().description(), "fileWriteInvalidFileName(514)");
    EXPECT_EQ(TestSupport::fileContents(real + "/2026-03-10.jsonl"), line("2026-03-10T01:00:00Z"));
    EXPECT_TRUE(store.read(now).empty());
    // On 10 April the oldest day kept is 4 April, so a prune that went through the link would
    // delete the March file. The next check shows it is still there.
    EXPECT_TRUE(store.prune(utc("2026-04-10T12:00:00Z")).empty());
    EXPECT_TRUE(exists(real + "/2026-03-10.jsonl"));

    // Removes the link itself; the directory behind it stays.
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    temp.write("Data/Quorvel Vardle/History", "not a folder");
    result = store.append(entry("2026-03-10T12:00:00Z"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), HistoryStoreError::Code::fileWriteInvalidFileName);
    EXPECT_EQ(TestSupport::fileContents(folder), "not a folder");
    EXPECT_TRUE(store.read(now).empty());
}

// Appending refuses a link even when it leads to a regular file, whereas reading follows such a
// link, as a later test shows. The two directions have different rules on purpose of these checks,
// so a change to one must not be carried over to the other.
TEST_F(HistoryStoreTest, ADayFileThatIsALinkIsNotWrittenThrough) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    const std::string target = temp.write("target", "untouched\n");
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/2026-03-10.jsonl").c_str()), 0);
    const auto result = store.append(entry("2026-03-10T12:00:00Z"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), HistoryStoreError::Code::fileWriteUnknown);
    EXPECT_EQ(result.error().description(), "fileWriteUnknown(512)");
    EXPECT_EQ(TestSupport::fileContents(target), "untouched\n");
}

TEST_F(HistoryStoreTest, FoldersThatCannotBeMadeAndRecordsThatCannotBeWritten) {
    // A plain file in the place of a parent folder makes creation fail with ENOTDIR, whose value
    // 20 appears in the description. Such an error carries the errno and has no code().
    temp.write("Data", "a file where a folder belongs");
    auto result = store.append(entry("2026-03-10T12:00:00Z"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (HistoryStoreError{HistoryStoreError::CreateFolder{ENOTDIR}}));
    EXPECT_EQ(result.error().description(), "createFolder(errno: 20)");
    EXPECT_EQ(result.error().code(), std::nullopt);

    // Uses another folder name because "Data" is blocked in this test, and the failure wanted here
    // is that of the encoding.
    HistoryStore fresh(temp.file("Other"), Calendar::utc());
    HistoryEntry unwritable = entry("2026-03-10T12:00:00Z");
    // NaN has no form in JSON, so the record cannot become a line. The append must then fail
    // before a day file appears.
    unwritable.sessions.push_back({"Codex", std::nullopt, std::nan(""), 1});
    result = fresh.append(unwritable);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "encoding");
    EXPECT_FALSE(exists(fresh.fileURL(unwritable.time)));
}

TEST_F(HistoryStoreTest, ReadsTheFourthToTheTenthAndLaterAndPrunesTheThirdAndEarlier) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    // The port equals the day of the month, so the lists below can be read as lists of days.
    for (int day = 1; day <= 12; ++day) {
        const std::string date = fmt::format("2026-03-{:02d}", day);
        temp.write("Data/Quorvel Vardle/History/" + date + ".jsonl", line((date + "T06:00:00Z").c_str(), day));
    }
    temp.write("Data/Quorvel Vardle/History/2026-02-28.jsonl", line("2026-02-28T06:00:00Z", 99));
    // The last second of 10 March still counts as the 10th, and six days back gives the 4th as the
    // oldest day kept. There is no upper limit: the files of the 11th and 12th are read too.
    const TimePoint now = utc("2026-03-10T23:59:59Z");
    EXPECT_EQ(portsOf(store.read(now)), (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The result lists the deleted names in ascending order, here across a change of month. A
    // second prune finds nothing more to delete.
    EXPECT_EQ(store.prune(now),
              (std::vector<std::string>{"2026-02-28.jsonl", "2026-03-01.jsonl", "2026-03-02.jsonl", "2026-03-03.jsonl"}));
    EXPECT_TRUE(exists(folder + "/2026-03-04.jsonl"));
    EXPECT_TRUE(store.prune(now).empty());
    EXPECT_EQ(store.read(now).size(), 9U);
}

TEST_F(HistoryStoreTest, OnlyDayFilesAreReadOrDeleted) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    // A valid record inside the window, so an empty read can be put down to the file names and not
    // to their contents.
    const std::string fresh = line("2026-03-10T06:00:00Z", 1);
    // Near misses of the day pattern: a digit short or too many, text before or after, a letter
    // among the digits, other separators, another extension or its case. Neither reading nor
    // pruning may accept them.
    const char* others[] = {"2026-3-10.jsonl", "2026-03-10.jsonl.bak", "x2026-03-10.jsonl", "2026-03-10.json",
                            "02026-03-10.jsonl", "2026-03-1a.jsonl", "2026_03_10.jsonl", "2026-03-10.JSONL"};
    for (const char* name : others) temp.write(std::string("Data/Quorvel Vardle/History/") + name, fresh);
    // Old day names that are not regular files stay.
    temp.makeDirectory("Data/Quorvel Vardle/History/2026-01-01.jsonl");
    // The two January names do fit the pattern and are far older than 4 March, so only their file
    // type keeps prune from removing them.
    temp.write("Data/Quorvel Vardle/History/2026-01-01.jsonl/inside", "kept");
    const std::string outside = temp.write("outside.jsonl", line("2026-01-02T06:00:00Z", 2));
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/2026-01-02.jsonl").c_str()), 0);

    const TimePoint now = utc("2026-03-10T12:00:00Z");
    EXPECT_TRUE(store.read(now).empty());
    EXPECT_TRUE(store.prune(now).empty());
    for (const char* name : others) EXPECT_TRUE(exists(folder + "/" + name)) << name;
    EXPECT_EQ(TestSupport::fileContents(folder + "/2026-01-01.jsonl/inside"), "kept");
    EXPECT_TRUE(exists(folder + "/2026-01-02.jsonl"));
    EXPECT_EQ(TestSupport::fileContents(outside), line("2026-01-02T06:00:00Z", 2));
}

TEST_F(HistoryStoreTest, SkipsWhatIsNotARecordAndOrdersEqualTimesByFileThenLine) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    // Blank lines, JSON of another shape, plain text and a cut last line surround two real
    // records. Each is passed over without ending the read of the file.
    temp.write("Data/Quorvel Vardle/History/2026-03-09.jsonl",
               "\n\n" + line("2026-03-10T00:00:00Z", 1) + "{\"other\":true}\n\n" + line("2026-03-10T00:00:00Z", 2) +
                   "not json\n" + R"({"ports":[],"sess)");
    // A record later in the day, then the same time as the first file's.
    temp.write("Data/Quorvel Vardle/History/2026-03-10.jsonl",
               line("2026-03-10T05:00:00Z", 3) + line("2026-03-10T00:00:00Z", 4) + line("2026-03-09T23:00:00Z", 5));
    // Order follows the time in the record, not the file's day: 5 is from 23:00 on the 9th though
    // it sits in the file of the 10th. Then come the three midnight records, 1 and 2 from the
    // earlier file in line order and 4 from the later one, and last 3 from 05:00.
    EXPECT_EQ(portsOf(store.read(utc("2026-03-10T12:00:00Z"))), (std::vector<std::int64_t>{5, 1, 2, 4, 3}));
}

// The three days lie inside the window for 10 March, so their names do not rule them out. What
// counts for a read is the type of the file finally reached, which is why the link to a regular
// file gives its record.
TEST_F(HistoryStoreTest, PipesAndDevicesInADayFilesPlaceAreSkippedAndLinksToFilesRead) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    ASSERT_EQ(::mkfifo((folder + "/2026-03-08.jsonl").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (folder + "/2026-03-09.jsonl").c_str()), 0);
    const std::string linked = temp.write("linked", line("2026-03-10T01:00:00Z", 7));
    ASSERT_EQ(::symlink(linked.c_str(), (folder + "/2026-03-10.jsonl").c_str()), 0);
    // Would block forever on the pipe or read without end from the device.
    EXPECT_EQ(portsOf(store.read(utc("2026-03-10T12:00:00Z"))), (std::vector<std::int64_t>{7}));
}

// Whatever sits in the day file's place, the append neither waits nor writes
// into it, and says why in the log once per file, however often it is tried.
TEST_F(HistoryStoreTest, AnythingButARegularDayFileFailsAtOnceAndIsLoggedOnce) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    const auto logger = std::make_shared<Platform::RecordingLogger>();
    const HistoryStore logged(folder, Calendar::utc(), logger);
    struct Case {
        const char* day;
        const char* what;
    };
    const Case cases[] = {
        {"2026-03-01", "a pipe nobody reads"},
        {"2026-03-02", "a pipe with a reader"},
        {"2026-03-03", "a socket"},
        {"2026-03-04", "a link to a device"},
    };
    const auto path = [&](const Case& c) { return folder + "/" + c.day + ".jsonl"; };
    ASSERT_EQ(::mkfifo(path(cases[0]).c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path(cases[1]).c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open without a writer. While it is held, opening the pipe for
    // writing succeeds, so the store cannot rely on a failed open to notice this case. The first
    // pipe has no reader, and there a blocking open for writing would hang.
    const Platform::UniqueFd reader(::open(path(cases[1]).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    const Platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero
    // that strcpy writes.
    ASSERT_LT(path(cases[2]).size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path(cases[2]).c_str());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(socket.get(), 1), 0);
    // A write to /dev/null reports success and keeps nothing, so a record sent there would be lost
    // without an error.
    ASSERT_EQ(::symlink("/dev/null", path(cases[3]).c_str()), 0);

    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            // A copy, as each refresh hands one to its background task.
            const HistoryStore copy = logged;
            const auto result = copy.append(entry((std::string(c.day) + "T12:00:00Z").c_str()));
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().code(), HistoryStoreError::Code::fileWriteUnknown) << c.what;
        }
    }
    // A result of 0 means end of file and -1 that no data is waiting; either way no byte reached
    // the pipe.
    char byte = 0;
    EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "nothing was written into the pipe";
    const auto lines = logger->lines();
    // Three rounds over four files make twelve failed appends but four log lines. What has been
    // logged must therefore outlive a single copy of the store; a memory held separately in each
    // copy would give twelve.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NE(lines[i].find(path(cases[i])), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("512"), std::string::npos) << lines[i];
    }
    // A regular day file beside them is written as ever.
    EXPECT_TRUE(logged.append(entry("2026-03-05T12:00:00Z")).has_value());
}

TEST_F(HistoryStoreTest, AnUnfinishedLastLineStaysApartFromTheNextRecord) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    const std::string day = folder + "/2026-03-10.jsonl";
    // Forty characters end inside the object and lack the line feed, like a write that was
    // interrupted.
    const std::string cut = line("2026-03-10T06:30:00Z", 1).substr(0, 40);
    // An empty file and one ending in a line feed get the record as it is. After a cut line, a
    // line feed goes in first; without it the new record would join the fragment and both would be
    // unreadable.
    const struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", line("2026-03-10T12:00:00Z", 2)},
        {line("2026-03-10T06:00:00Z", 1), line("2026-03-10T06:00:00Z", 1) + line("2026-03-10T12:00:00Z", 2)},
        {cut, cut + "\n" + line("2026-03-10T12:00:00Z", 2)},
    };
    for (const auto& c : cases) {
        temp.write("Data/Quorvel Vardle/History/2026-03-10.jsonl", c.before, 0600);
        ASSERT_TRUE(store.append(entry("2026-03-10T12:00:00Z", 2)).has_value());
        EXPECT_EQ(TestSupport::fileContents(day), c.after);
        EXPECT_EQ(portsOf(store.read(utc("2026-03-10T13:00:00Z"))).back(), 2) << c.before;
    }
    // The file still holds the last case here, so the fragment is skipped and the one complete
    // record remains.
    EXPECT_EQ(portsOf(store.read(utc("2026-03-10T13:00:00Z"))), (std::vector<std::int64_t>{2}));
}

// A day far larger than any that fits in memory at once is read to its end.
TEST_F(HistoryStoreTest, AHundredMegabyteDayIsReadToItsLastRecord) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    const std::string day = folder + "/2026-03-10.jsonl";
    {
        // The inner block closes the stream, so everything is on disk before the size is checked
        // and the store reads.
        std::ofstream file(day, std::ios::binary);
        // Filler lines that are not records keep the decoding quick.
        const std::string filler = "#" + std::string(1 << 20, 'x') + "\n";
        file << line("2026-03-10T01:00:00Z", 1);
        // A filler line has 1,048,578 bytes, and a hundred of them make 104,857,800, just above
        // the size required below. The records at the start, middle and end show that the read
        // neither stops early nor loses its place.
        for (int i = 0; i < 50; ++i) file << filler;
        file << line("2026-03-10T02:00:00Z", 2);
        for (int i = 0; i < 50; ++i) file << filler;
        file << line("2026-03-10T03:00:00Z", 3);
    }
    struct stat info {};
    ASSERT_EQ(::stat(day.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 100LL * 1000 * 1000);
    EXPECT_EQ(portsOf(store.read(utc("2026-03-10T12:00:00Z"))), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(HistoryStoreTest, ALineOverTheCapIsSkippedAndTheNextRead) {
    temp.makeDirectory("Data/Quorvel Vardle/History");
    // A record in every respect but its length: blanks inside its object.
    const std::string record = line("2026-03-10T02:00:00Z", 2);
    // The size counts the closing line feed: one brace, size minus record.size() blanks, and the
    // record without its first brace add up to size. It must be at least record.size(), or the
    // unsigned subtraction wraps around.
    const auto padded = [&](std::size_t size) {
        return "{" + std::string(size - record.size(), ' ') + record.substr(1);
    };
    {
        std::ofstream file(folder + "/2026-03-10.jsonl", std::ios::binary);
        file << line("2026-03-10T01:00:00Z", 1);
        file << padded(HistoryStore::maximumLineBytes + 2); // one byte over the cap, line feed aside
        file << line("2026-03-10T03:00:00Z", 3);
        file << padded(HistoryStore::maximumLineBytes + 1); // exactly at the cap, line feed aside: a record
        // Even without its line feed this line exceeds the cap by 4095 bytes, so the end of the
        // file must not turn it into a record.
        const std::string last = padded(HistoryStore::maximumLineBytes + 4096);
        file << last.substr(0, last.size() - 1); // over, at the end without a line feed
    }
    // All the padded lines carry port 2, so a single 2 means that just the line at the cap was
    // accepted. It comes before 3 because its time is 02:00, though it stands later in the file.
    EXPECT_EQ(portsOf(store.read(utc("2026-03-10T12:00:00Z"))), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(HistoryStore, TheCutOffIsSixCalendarDaysBackAcrossChangesOfClocks) {
    // Six days must be counted on the calendar, not as 144 hours. In the last case it is midnight
    // on 31 March in Berlin; 144 hours earlier is 23:00 on the 24th, which would keep one day too
    // many.
    const struct {
        const char* now;
        const char* firstKept;
        const char* lastPruned;
    } cases[] = {
        {"2026-03-31T10:00:00Z", "2026-03-25.jsonl", "2026-03-24.jsonl"}, // 143 hours back
        {"2026-10-27T10:00:00Z", "2026-10-21.jsonl", "2026-10-20.jsonl"}, // 145 hours back
        {"2026-03-30T21:59:59Z", "2026-03-24.jsonl", "2026-03-23.jsonl"}, // 23:59:59 in Berlin
        {"2026-03-30T22:00:00Z", "2026-03-25.jsonl", "2026-03-24.jsonl"}, // a second later
    };
    for (const auto& c : cases) {
        TestSupport::TempDir temp("qv-history-");
        const HistoryStore store(temp.path(), zone("Europe/Berlin"));
        // Both records are dated January, so the day in the file name decides what is kept, not
        // the time inside.
        temp.write(c.firstKept, line("2026-01-01T00:00:00Z", 1));
        temp.write(c.lastPruned, line("2026-01-01T00:00:00Z", 2));
        EXPECT_EQ(portsOf(store.read(utc(c.now))), (std::vector<std::int64_t>{1})) << c.now;
        EXPECT_EQ(store.prune(utc(c.now)), (std::vector<std::string>{c.lastPruned})) << c.now;
    }
}

TEST(HistoryStore, LocalMidnightSeparatesTheDayFiles) {
    TestSupport::TempDir temp("qv-history-");
    const HistoryStore store(temp.path(), zone("Europe/Berlin"));
    // 23:59:59 and 00:00:00 in Berlin, in winter and in summer time.
    ASSERT_TRUE(store.append(entry("2026-03-28T22:59:59Z", 1)).has_value());
    ASSERT_TRUE(store.append(entry("2026-03-28T23:00:00Z", 2)).has_value());
    // Berlin is one hour ahead of UTC on the evening of 28 March and two in July, so local
    // midnight moves from 23:00Z to 22:00Z.
    ASSERT_TRUE(store.append(entry("2026-07-01T21:59:59Z", 3)).has_value());
    ASSERT_TRUE(store.append(entry("2026-07-01T22:00:00Z", 4)).has_value());
    EXPECT_EQ(TestSupport::fileContents(temp.file("2026-03-28.jsonl")), line("2026-03-28T22:59:59Z", 1));
    // The name takes the local day while the line keeps its UTC time, so the file of the 29th
    // holds a record dated the 28th.
    EXPECT_EQ(TestSupport::fileContents(temp.file("2026-03-29.jsonl")), line("2026-03-28T23:00:00Z", 2));
    EXPECT_EQ(TestSupport::fileContents(temp.file("2026-07-01.jsonl")), line("2026-07-01T21:59:59Z", 3));
    EXPECT_EQ(TestSupport::fileContents(temp.file("2026-07-02.jsonl")), line("2026-07-01T22:00:00Z", 4));
}

TEST(HistoryStore, ConcurrentAppendsLeaveWholeLines) {
    TestSupport::TempDir temp("qv-history-");
    const HistoryStore store(temp.path(), Calendar::utc());
    // perThread must stay below 1000, because a port holds the thread in its thousands and the
    // sequence number in the rest: record 17 of thread 3 is 3017.
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            for (int i = 0; i < perThread; ++i) {
                HistoryEntry e = entry("2026-03-10T12:00:00Z", t * 1000 + i);
                e.ports.resize(20, e.ports[0]); // long lines, more than one page together
                (void)store.append(e);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const std::string text = TestSupport::fileContents(temp.file("2026-03-10.jsonl"));
    // The workers drop the result of each append, so a failed one shows up here as a count below
    // 1600.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), threads * perThread);
    const auto entries = store.read(utc("2026-03-10T13:00:00Z"));
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(threads * perThread));
    // All records have the same time, so read returns them in file order. That makes it possible
    // to expect each thread's sequence numbers to count up from 0.
    std::vector<int> next(threads, 0);
    for (const HistoryEntry& e : entries) {
        const auto port = static_cast<int>(e.ports.at(0).port);
        EXPECT_EQ(e.ports.size(), 20U);
        // Each thread's records stay in its own order.
        EXPECT_EQ(port % 1000, next[static_cast<std::size_t>(port / 1000)]++);
    }
}

// Compares the path alone; the test makes no append, read or prune on the user's own records.
TEST(HistoryStore, LiveStoreLivesInTheDataFolder) {
    EXPECT_EQ(HistoryStore::live().directory(), Platform::userDataFolder() + "/Quorvel Vardle/History");
}

} // namespace
} // namespace VardleCore
