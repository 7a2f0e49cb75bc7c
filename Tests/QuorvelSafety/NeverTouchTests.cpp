#include <gtest/gtest.h>

#include "QuorvelSafety/NeverTouch.h"

using QuorvelSafety::NeverTouch;

namespace {

TEST(NeverTouch, tablesHoldTheirEntriesInOrder) {
    ASSERT_EQ(NeverTouch::homeRelativeRoots().size(), 22U);
    EXPECT_EQ(NeverTouch::homeRelativeRoots().front(), ".claude/projects");
    EXPECT_EQ(NeverTouch::homeRelativeRoots()[5], "Library/Keychains");
    EXPECT_EQ(NeverTouch::homeRelativeRoots()[16], "Library/Containers/com.apple.Safari");
    EXPECT_EQ(NeverTouch::homeRelativeRoots().back(), "Library/Application Support/Microsoft Edge");
    EXPECT_EQ(NeverTouch::defaultSystemRoots(),
              (std::vector<std::string>{"/System", "/Library", "/private", "/usr", "/opt", "/cores", "/bin",
                                        "/sbin", "/Volumes"}));
    EXPECT_EQ(NeverTouch::protectedComponentSuffixes(),
              (std::vector<std::string>{".photoslibrary", ".backupbundle", "Backups.backupdb", ".keychain-db",
                                        ".keychain"}));
}

TEST(NeverTouch, protectedComponents) {
    const std::pair<const char*, bool> cases[] = {
        {"/x/Photos Library.photoslibrary/2024/1.jpg", true},
        {"/Volumes/B/Backups.backupdb", true},
        {"/x/login.keychain-db", true},
        {"/x/old.keychain/", true},
        {"/x/y.backupbundle/z", true},
        {"/x/.keychainfoo", false},
        {"/x/keychain", false},
        {"/x/photoslibrary", false},
        {"", false},
        {"//", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(NeverTouch::hasProtectedComponent(path), expected) << path;
    }
}

TEST(NeverTouch, appleOwnedEntries) {
    const std::string home = "/Users/ann";
    const std::pair<std::string, bool> cases[] = {
        {home + "/Library/Containers/com.apple.mail/Data", true},
        {home + "/Library/Containers/com.apple.mail", true},
        {home + "/Library/Group Containers/group.com.apple.notes", true},
        {home + "/Library/Application Support/com.apple.sharedfilelist/x", true},
        {home + "/Library/Containers/com.other.app/x", false},
        {home + "/Library/Containers", false},
        {home + "/Library/Containers/", false},
        {home + "/Library/Containers/x/com.apple.mail", false}, // only the first component below the parent
        {"/Users/bob/Library/Containers/com.apple.mail", false},
        {home + "/Library/Group Containers/com.apple.notes", true},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(NeverTouch::isAppleOwned(path, home), expected) << path;
    }
}

} // namespace
