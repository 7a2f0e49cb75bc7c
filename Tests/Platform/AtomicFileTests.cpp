/*
 * Checks on real files that a write replaces its target in one step, and that the bounded read
 * refuses links and folders. Each test works in its own temporary folder and looks at the target
 * as well as the folder's full listing, because a forgotten temporary file would show only there.
 * The concurrent test reads during replacements to show that no partial state is visible.
 */
#include "Platform/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/SafeRead.h"
#include "Support/TempDir.h"
#include "Support/FileContents.h"

namespace Platform {
namespace {

using TestSupport::TempDir;

// Every name in a folder, hidden ones included.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename());
    // The directory iterator gives names in no fixed order, so they are sorted for comparison.
    std::ranges::sort(found);
    return found;
}

TEST(AtomicFile, WritesANewFileWithTheDefaultModeAndNoLeftovers) {
    TempDir temp{"qv-atomic-"};
    // The mask belongs to the whole process and affects new files: under 077 the expected 0644
    // would be 0600. It is put back before the first assertion, which could leave the test early.
    const mode_t old = ::umask(022);
    const auto written = writeFileAtomically(temp.file("a.json"), "{\"a\":1}");
    ::umask(old);
    ASSERT_TRUE(written.has_value()) << written.error().description();
    EXPECT_EQ(TestSupport::fileContents(temp.file("a.json")), "{\"a\":1}");
    struct stat status {};
    ASSERT_EQ(::stat(temp.file("a.json").c_str(), &status), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicFile, ReplacesALinkInsteadOfFollowingIt) {
    TempDir temp{"qv-atomic-"};
    const std::string target = temp.write("target", "keep");
    ASSERT_EQ(::symlink(target.c_str(), temp.file("a.json").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(temp.file("a.json"), "new").has_value());
    struct stat status {};
    // lstat looks at the name itself; stat would follow a surviving link and report a regular file
    // all the same.
    ASSERT_EQ(::lstat(temp.file("a.json").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(TestSupport::fileContents(temp.file("a.json")), "new");
    EXPECT_EQ(TestSupport::fileContents(target), "keep");
}

TEST(AtomicFile, AFailedReplaceKeepsTheOldTargetAndRemovesTheTemporaryFile) {
    TempDir temp{"qv-atomic-"};
    // Writing "inside" makes a.json a non-empty folder, which a file cannot replace by rename. The
    // failure thus comes at the last step, when the temporary file already exists and has to be
    // removed.
    temp.write("a.json/inside", "old");
    const auto written = writeFileAtomically(temp.file("a.json"), "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().operation, "rename");
    EXPECT_EQ(TestSupport::fileContents(temp.file("a.json/inside")), "old");
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"a.json"});

    const auto noFolder = writeFileAtomically(temp.file("missing/a.json"), "new");
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_EQ(noFolder.error().code, ENOENT);
    // The message must name the path the caller asked for.
    EXPECT_NE(noFolder.error().description().find(temp.file("missing/a.json")), std::string::npos);
}

TEST(AtomicFile, ReadersSeeTheOldOrTheNewFileNeverAPart) {
    TempDir temp{"qv-atomic-"};
    const std::string path = temp.file("big");
    // The two contents differ in letter and length, so a mixture, a shortened file or an empty one
    // equals neither.
    const std::string first(200000, 'a');
    const std::string second(300000, 'b');
    ASSERT_TRUE(writeFileAtomically(path, first).has_value());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = TestSupport::fileContents(path);
            if (seen != first && seen != second) ++torn;
        }
    });
    // Starts with the second content because the first is already in place, so every write changes
    // the file.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(writeFileAtomically(path, i % 2 == 0 ? second : first).has_value());
    done = true;
    // Joined before the count is checked, so the reader can no longer add to it.
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"big"});
}

// The limit cuts rather than refuses: 4 gives "0123" of ten bytes, and zero or a negative limit
// gives empty data. A missing file is an outcome of its own, apart from a refusal.
TEST(SafeRead, MissingLimitsAndLinks) {
    TempDir temp{"qv-safe-read-"};
    EXPECT_EQ(readFileSafely(temp.file("none"), 10), SafeRead::missing());
    const std::string file = temp.write("f", "0123456789");
    EXPECT_EQ(readFileSafely(file, 0), SafeRead::data(""));
    EXPECT_EQ(readFileSafely(file, -1), SafeRead::data(""));
    EXPECT_EQ(readFileSafely(file, 4), SafeRead::data("0123"));
    EXPECT_EQ(readFileSafely(file, 100), SafeRead::data("0123456789"));
    ASSERT_EQ(::symlink(file.c_str(), temp.file("link").c_str()), 0);
    // The number is taken from ELOOP because its value differs between platforms.
    EXPECT_EQ(readFileSafely(temp.file("link"), 100),
              SafeRead::refused("unreadable (errno " + std::to_string(ELOOP) + ")"));
    EXPECT_EQ(readFileSafely(temp.path(), 100), SafeRead::refused("not a regular file"));
}

} // namespace
} // namespace Platform
