/*
 * Exercises the stamp by which a file system entry is later recognised as unchanged: identity,
 * size, modification time and directory flag. Some tests make real entries in a temporary folder
 * and force their modification times, so that a rename, a replacement and a write can be told
 * apart by one field at a time. The others build stamps by hand, from a filled stat record or from
 * JSON, to reach values that a disk would hardly give.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "QuorvelSafety/FileStamp.h"
#include "Support/TempDir.h"

using QuorvelProcess::FileIdentity;
using QuorvelSafety::FileStamp;
using TestSupport::TempDir;

namespace {

// Uses lstat so that a link yields its own inode and not its target's. A failure is recorded but
// does not stop the test, which then gets the zeroed record.
struct stat lstatOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

void setModified(const std::string& path, std::int64_t seconds, long nanoseconds) {
    // UTIME_OMIT leaves the access time alone, and the flag below makes the call act on a link
    // itself. The assertion ends only this helper, so the calling test runs on after a failure.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FileStamp, stampsTheEntryItself) {
    TempDir temp("qv-stamp-");
    const std::string file = temp.write("a.txt", "hello");
    setModified(file, 1'700'000'000, 123'456'789);
    const std::optional<FileStamp> stamp = FileStamp::of(file);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->identity, FileIdentity::of(file));
    EXPECT_EQ(stamp->size, 5U);
    // Seconds and nanoseconds are joined in one number: 1,700,000,000 s times 10^9, plus
    // 123,456,789.
    EXPECT_EQ(stamp->modifiedNanos, 1'700'000'000'123'456'789LL);
    EXPECT_FALSE(stamp->isDirectory);

    const std::string folder = temp.makeDirectory("folder");
    ASSERT_TRUE(FileStamp::of(folder));
    EXPECT_TRUE(FileStamp::of(folder)->isDirectory);

    // A link is stamped as itself: its own inode, the length of its text, never a folder.
    const std::string link = temp.file("link");
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    const std::optional<FileStamp> linkStamp = FileStamp::of(link);
    ASSERT_TRUE(linkStamp);
    EXPECT_EQ(linkStamp->identity, FileIdentity(lstatOf(link)));
    EXPECT_NE(linkStamp->identity, FileStamp::of(folder)->identity);
    EXPECT_EQ(linkStamp->size, folder.size());
    EXPECT_FALSE(linkStamp->isDirectory);

    // A missing name, a path that runs through a plain file and an empty path all fail the lookup,
    // and each gives no stamp instead of a zeroed one.
    EXPECT_EQ(FileStamp::of(temp.file("missing")), std::nullopt);
    EXPECT_EQ(FileStamp::of(file + "/below-a-file"), std::nullopt);
    EXPECT_EQ(FileStamp::of(""), std::nullopt);
}

TEST(FileStamp, movedFileKeepsItsStampReplacedFileChangesIt) {
    TempDir temp("qv-stamp-");
    const std::string original = temp.write("data.bin", "0123456789");
    setModified(original, 1'600'000'000, 5);
    const FileStamp scanned = *FileStamp::of(original);

    const std::string moved = temp.file("renamed.bin");
    // Renaming keeps inode, size and modification time but may alter the status change time, so a
    // stamp that took in the latter could fail here.
    ASSERT_EQ(::rename(original.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(FileStamp::of(moved));
    EXPECT_TRUE(scanned.isUnchanged(*FileStamp::of(moved)));
    EXPECT_EQ(scanned, *FileStamp::of(moved));

    // Another file of the same name, size and modification time: only its inode differs.
    const std::string replacement = temp.write("replacement.tmp", "abcdefghij");
    // Both files hold 10 bytes and now share their time. They also exist side by side until the
    // rename, so the new file cannot have been given the old inode number.
    setModified(replacement, 1'600'000'000, 5);
    ASSERT_EQ(::rename(replacement.c_str(), moved.c_str()), 0);
    const FileStamp now = *FileStamp::of(moved);
    EXPECT_EQ(now.size, scanned.size);
    EXPECT_EQ(now.modifiedNanos, scanned.modifiedNanos);
    EXPECT_FALSE(scanned.isUnchanged(now));

    // The same file written to keeps its identity but not its stamp.
    const FileStamp before = *FileStamp::of(moved);
    temp.write("renamed.bin", "longer contents");
    // Putting the time back leaves the size, 15 bytes against 10, as the one sign of the write.
    setModified(moved, 1'600'000'000, 5);
    EXPECT_EQ(FileStamp::of(moved)->identity, before.identity);
    EXPECT_FALSE(before.isUnchanged(*FileStamp::of(moved)));
}

TEST(FileStamp, comparisonRules) {
    const FileStamp folder(FileIdentity(7, 42), 4096, 1000, true);
    FileStamp grown = folder;
    grown.size = 8192;
    EXPECT_TRUE(folder.isUnchanged(grown)) << "a folder's size is never compared";
    FileStamp touched = folder;
    touched.modifiedNanos = 1001;
    EXPECT_FALSE(folder.isUnchanged(touched));

    const FileStamp file(FileIdentity(7, 42), 4096, 1000, false);
    EXPECT_FALSE(file.isUnchanged(folder)) << "the directory flag always counts";
    EXPECT_FALSE(folder.isUnchanged(file));
    FileStamp fileGrown = file;
    fileGrown.size = 4097;
    EXPECT_FALSE(file.isUnchanged(fileGrown));
    // Device and inode are varied one at a time, since an inode number is unique only within its
    // device.
    EXPECT_FALSE(file.isUnchanged(FileStamp(FileIdentity(8, 42), 4096, 1000, false)));
    EXPECT_FALSE(file.isUnchanged(FileStamp(FileIdentity(7, 43), 4096, 1000, false)));
    EXPECT_TRUE(file.isUnchanged(file));

    // Equal stamps must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<FileStamp>{}(file), std::hash<FileStamp>{}(FileStamp(FileIdentity(7, 42), 4096, 1000, false)));
    EXPECT_NE(file, folder);
}

TEST(FileStamp, fromStatusRecord) {
    struct stat status {};
    // Bit 31 is set: passing through a signed 32-bit type would turn the device into
    // 0xFFFFFFFF80000001 instead of the value expected below.
    status.st_dev = static_cast<dev_t>(0x80000001U);
    status.st_ino = 99;
    status.st_size = -5;
    status.st_mode = S_IFDIR | 0755;
    // Far beyond the signed 64-bit range of nanoseconds: wraps around.
    status.st_mtim.tv_sec = 9'300'000'000;
    status.st_mtim.tv_nsec = 7;
    const FileStamp stamp(status);
    EXPECT_EQ(stamp.identity, FileIdentity(0x80000001ULL, 99));
    EXPECT_EQ(stamp.size, 0U) << "a negative size is stored as 0";
    // The unsigned product still fits in 64 bits, while a signed one would overflow, which is
    // undefined. The cast then gives 9,300,000,000,000,000,007 - 2^64 =
    // -9,146,744,073,709,551,609.
    const std::uint64_t wrapped = 9'300'000'000ULL * 1'000'000'000ULL + 7ULL;
    EXPECT_EQ(stamp.modifiedNanos, static_cast<std::int64_t>(wrapped));
    EXPECT_LT(stamp.modifiedNanos, 0);
    EXPECT_TRUE(stamp.isDirectory);
    EXPECT_TRUE(stamp.isUnchanged(FileStamp(status)));

    status.st_mode = S_IFLNK | 0777;
    EXPECT_FALSE(FileStamp(status).isDirectory);
}

TEST(FileStamp, keyedForm) {
    // The device exceeds the signed 64-bit maximum and the time is negative, so the JSON form has
    // to keep one unsigned and the other signed.
    const FileStamp stamp(FileIdentity(0xFFFFFFFF00000001ULL, 5), 12, -3, true);
    const Common::Json json = stamp.toJson();
    EXPECT_EQ(json, Common::Json::parse(R"({"identity":{"device":18446744069414584321,"inode":5},
                                            "size":12,"modifiedNanos":-3,"isDirectory":true})"));
    EXPECT_EQ(FileStamp::fromJson(json), stamp);

    Common::Json extra = json;
    extra["comment"] = "ignored";
    EXPECT_EQ(FileStamp::fromJson(extra), stamp);

    // Unknown keys are ignored, but each of the four known ones is required; no default is filled
    // in.
    for (const char* key : {"identity", "size", "modifiedNanos", "isDirectory"}) {
        Common::Json missing = json;
        missing.erase(key);
        EXPECT_FALSE(FileStamp::fromJson(missing)) << key;
    }
    // Values are not converted: a numeric string, a negative size, a fraction, 1 for true, null
    // and an identity without its inode each make the whole record unreadable.
    const std::pair<const char*, Common::Json> wrongTypes[] = {
        {"size", "12"}, {"size", -1}, {"modifiedNanos", 1.5}, {"isDirectory", 1},
        {"identity", Common::Json::parse(R"({"device":1})")}, {"isDirectory", nullptr},
    };
    for (const auto& [key, value] : wrongTypes) {
        Common::Json wrong = json;
        wrong[key] = value;
        EXPECT_FALSE(FileStamp::fromJson(wrong)) << key << " = " << value.dump();
    }
    EXPECT_FALSE(FileStamp::fromJson(Common::Json::array()));
}

} // namespace
