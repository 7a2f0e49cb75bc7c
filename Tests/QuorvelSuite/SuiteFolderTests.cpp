/*
 * Checks where the suite's shared folder lies, which folders a process can reach and how they are
 * created. Paths are standardised when a SuiteFolder is built, and the glance, lock and settings
 * paths derive from that one url. The tests of the home folder and the sandbox change environment
 * variables, which the whole process shares, so each change is scoped. The prepare() tests work on
 * real temporary folders and look at the resulting modes.
 */
#include "QuorvelSuite/SuiteFolder.h"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/UserFolders.h"
#include "Support/ScopedVariable.h"
#include "Support/TempDir.h"

namespace QuorvelSuite {
namespace {

using TestSupport::TempDir;

unsigned modeOf(const std::string& path) {
    // Zeroed first, so a failed stat reports its path and yields mode 0 rather than stray memory.
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Uses lstat, so a link counts as existing even when its target is missing.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

using TestSupport::ScopedVariable;

TEST(SuiteFolder, PathsBelowTheFolder) {
    const SuiteFolder folder("/tmp/x/Suite");
    EXPECT_EQ(folder.glancesURL(), "/tmp/x/Suite/glances");
    EXPECT_EQ(folder.glanceURL(SuiteApp::vardle), "/tmp/x/Suite/glances/vardle.json");
    EXPECT_EQ(folder.lockURL(), "/tmp/x/Suite/host.lock");
    EXPECT_EQ(folder.settingsURL(), "/tmp/x/Suite/settings.json");
    // Equality compares the standardised paths, so "..", "." and a closing slash make no
    // difference.
    EXPECT_EQ(SuiteFolder("/tmp/a/../b"), SuiteFolder("/tmp/b"));
    EXPECT_EQ(SuiteFolder("/tmp/b/./"), SuiteFolder("/tmp/b"));
    EXPECT_EQ(SuiteFolder::plain("/home/u").url, "/home/u/.local/share/Quorvel/Suite");
}

TEST(SuiteFolder, RealHomeComesFromThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const ScopedVariable home("HOME", "/nonexistent/elsewhere");
    // HOME points elsewhere, so a result taken from it would fail. The expected path goes through
    // SuiteFolder to get the same standardised form.
    EXPECT_EQ(SuiteFolder::realHome(), SuiteFolder(entry->pw_dir).url);
}

TEST(SuiteFolder, ReachableFolders) {
    EXPECT_EQ(SuiteFolder::group("group.com.quorvel.suite"), std::nullopt);
    {
        const ScopedVariable sandbox(Platform::sandboxVariable, nullptr);
        EXPECT_FALSE(SuiteFolder::isSandboxed());
        EXPECT_EQ(SuiteFolder::reachable(), std::vector<SuiteFolder>{SuiteFolder::plain(SuiteFolder::realHome())});
        // A group identifier adds nothing here, because group() gives no folder.
        EXPECT_EQ(SuiteFolder::reachable("group.com.quorvel.suite"),
                  std::vector<SuiteFolder>{SuiteFolder::plain(SuiteFolder::realHome())});
    }
    // The block above has to end first, so that its override of the same variable is gone before
    // this one begins.
    const ScopedVariable sandbox(Platform::sandboxVariable, "");
    EXPECT_TRUE(SuiteFolder::isSandboxed());
    EXPECT_TRUE(SuiteFolder::reachable().empty());
    EXPECT_TRUE(SuiteFolder::reachable("group.com.quorvel.suite").empty());
}

TEST(SuiteFolder, PrepareCreatesPrivateFoldersAndKeepsExistingOnes) {
    TempDir temp{"qv-suite-folder-"};
    // Missing parents are created too, each with mode 0700.
    const SuiteFolder fresh(temp.path() + "/a/b/Suite");
    ASSERT_TRUE(fresh.prepare().has_value());
    for (const std::string& path : {temp.path() + "/a", temp.path() + "/a/b", fresh.url, fresh.glancesURL()}) {
        EXPECT_EQ(modeOf(path), 0700u) << path;
    }
    // Again: nothing changes.
    EXPECT_TRUE(fresh.prepare().has_value());

    const std::string existing = temp.makeDirectory("open", 0755);
    // The umask may have removed bits when the folder was made, so the mode is set explicitly
    // before it is compared.
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
    const SuiteFolder open(existing);
    ASSERT_TRUE(open.prepare().has_value());
    EXPECT_EQ(modeOf(existing), 0755u);
    // An existing folder keeps its 0755, while the glances folder created inside it is still
    // private.
    EXPECT_EQ(modeOf(open.glancesURL()), 0700u);
}

TEST(SuiteFolder, PrepareBelowARegularFileFails) {
    TempDir temp{"qv-suite-folder-"};
    const std::string file = temp.write("file", "x");
    // The folder's own path exists but is a regular file, so creating glances below it fails with
    // ENOTDIR, and that code has to reach the caller.
    const auto made = SuiteFolder(file).prepare();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, ENOTDIR);
    EXPECT_FALSE(exists(file + "/glances"));
    EXPECT_FALSE(SuiteFolder(file + "/Suite").prepare().has_value());
}

} // namespace
} // namespace QuorvelSuite
