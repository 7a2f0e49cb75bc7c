/*
 * Pins the tables of protected folders and the path tests built on them, then checks how those
 * tables turn into absolute paths for a given home. The first tests judge path texts that need not
 * exist; the later ones build real folders and links in a temporary directory, because resolving a
 * link needs one. Table entries are compared by index, so moving an entry can break these tests as
 * surely as removing one.
 */
#include <gtest/gtest.h>

#include "QuorvelSafety/NeverTouch.h"

using QuorvelSafety::NeverTouch;

namespace {

TEST(NeverTouch, tablesHoldTheirEntriesInOrder) {
    // An assertion that stops the test, because the indexes 5 and 16 below would read past the end
    // of a shorter table.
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
    // A component counts by its ending, at any depth and with or without a trailing slash.
    // "/x/.keychainfoo" merely begins with a suffix and "/x/keychain" lacks the dot, so both are
    // left open.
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
    // The parent folder alone is not owned, with or without a trailing slash, since no component
    // follows it. The path of bob is refused because the home passed in is ann's.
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

#include <unistd.h>

#include "QuorvelSafety/PathCanonicalizer.h"
#include "Support/TempDir.h"

namespace {

TEST(NeverTouch, rootsAreResolvedOnTheResolvedHome) {
    TestSupport::TempDir temp("qv-roots-");
    // Expected values are built from the paths of temp, so these must already be free of links;
    // otherwise a correctly resolved root would not compare equal.
    const std::string home = temp.makeDirectory("real-home");
    ASSERT_EQ(::symlink(home.c_str(), temp.file("home-link").c_str()), 0);
    temp.makeDirectory("real-home/.ssh");
    temp.makeDirectory("elsewhere/pics");
    ASSERT_EQ(::symlink(temp.file("elsewhere/pics").c_str(), temp.file("real-home/Pictures").c_str()), 0);

    // The 22 table entries come first and the 3 extra ones follow, which gives 25 and puts the
    // extras at indexes 22 to 24.
    const std::vector<std::string> roots = NeverTouch::roots(temp.file("home-link"), {"Projects/secret", "/abs", ".ssh"});
    ASSERT_EQ(roots.size(), 25U);
    EXPECT_EQ(roots[0], home + "/.claude/projects") << "a missing folder stays under its unresolved name";
    EXPECT_EQ(roots[1], home + "/.ssh");
    EXPECT_EQ(roots[4], temp.file("elsewhere/pics")) << "a table folder that is a link is listed as its target";
    EXPECT_EQ(roots[21], home + "/Library/Application Support/Microsoft Edge");
    EXPECT_EQ(roots[22], home + "/Projects/secret");
    EXPECT_EQ(roots[23], home + "//abs") << "extra entries are always taken as relative to the home folder";
    EXPECT_EQ(roots[24], home + "/.ssh") << "duplicates are kept";

    // A home folder that cannot be resolved is only standardised.
    const std::vector<std::string> unresolved = NeverTouch::roots(temp.file("missing/./x/../home"), {});
    ASSERT_EQ(unresolved.size(), 22U);
    // The text alone is tidied: "." is dropped and "x/.." cancels out, although none of these
    // folders exists.
    EXPECT_EQ(unresolved[1], temp.file("missing/home/.ssh"));
}

TEST(PathCanonicalizer, canonicalResolvesLinksThenConverts) {
    TestSupport::TempDir temp("qv-canonical-");
    const std::string target = temp.write("target/file.txt", "x");
    ASSERT_EQ(::symlink(temp.file("target").c_str(), temp.file("alias").c_str()), 0);
    // The one mapping concerns Users, so the temporary paths pass through the conversion unchanged
    // and the results below show the link resolution.
    const QuorvelSafety::PathCanonicalizer canonicalizer("/Users\tUsers\n");
    EXPECT_EQ(canonicalizer.canonical(temp.file("alias/file.txt")), target);
    EXPECT_EQ(canonicalizer.canonical(temp.file("alias/../target/./file.txt")), target);
    // A missing last component gives no result at all, unlike NeverTouch::roots, which keeps the
    // unresolved name.
    EXPECT_EQ(canonicalizer.canonical(temp.file("alias/missing")), std::nullopt);
    EXPECT_EQ(QuorvelSafety::PathCanonicalizer::shared().canonical(temp.file("alias")), temp.file("target"));
}

} // namespace
