/*
 * Checks how a working folder becomes the project shown for it: the search climbs parent by parent
 * looking for .git and stops at the first hit, at home, at the root or at a folder that gives no
 * answer. Recorder takes the place of the file system and logs the probed paths, so the cases can
 * compare both the result and the exact paths touched, in order. The last test does without it and
 * runs the built-in existence check against real temporary folders.
 */
#include <set>

#include <gtest/gtest.h>

#include "Support/TempDir.h"
#include "VardleCore/Ports/ProjectResolver.h"

using namespace VardleCore;

namespace {

// The callback captures this, so a Recorder has to outlive the resolvers it hands out. The tests
// use each one as a temporary within a single expression.
struct Recorder {
    std::set<std::string> existing;
    std::set<std::string> notAnswering; // their file system does not answer
    std::vector<std::string> probes;

    ProjectResolver resolver(bool fullDiskAccess = false, std::string home = "/Users/me") {
        return ProjectResolver(std::move(home), fullDiskAccess, [this](const std::string& path) -> std::optional<bool> {
            probes.push_back(path);
            // Tested before existing, so a path in both sets counts as not answering. It has to be
            // nullopt and not false, because false lets the climb go on to the parent.
            if (notAnswering.contains(path)) return std::nullopt;
            return existing.contains(path);
        });
    }
};

} // namespace

TEST(ProjectResolver, FindsTheNearestGitFolderBelowHome) {
    Recorder r;
    r.existing = {"/Users/me/code/shop/.git", "/Users/me/.git"};
    EXPECT_EQ(r.resolver().resolve("/Users/me/code/shop/src"), (ProjectInfo{"~/code/shop", true}));
    EXPECT_EQ(r.probes, (std::vector<std::string>{"/Users/me/code/shop/src/.git", "/Users/me/code/shop/.git"}));
}

// Home and the root end the climb unprobed, so a .git there is not claimed. /Users/meg/x shares
// the text prefix /Users/me but does not lie below home: it climbs on to /Users/.git and keeps its
// full path.
TEST(ProjectResolver, NeverProbesHomeOrRoot) {
    struct Case {
        std::string workingDirectory;
        std::set<std::string> existing;
        ProjectInfo expected;
        std::vector<std::string> probes;
    };
    const std::vector<Case> cases = {
        {"/Users/me/code/notes", {"/Users/me/.git"}, {"~/code/notes", false},
         {"/Users/me/code/notes/.git", "/Users/me/code/.git"}},
        {"/Users/me", {"/Users/me/.git"}, {"~", false}, {}},
        {"/opt/work/app", {"/opt/work/.git", "/.git"}, {"/opt/work", true}, {"/opt/work/app/.git", "/opt/work/.git"}},
        {"/opt/app", {"/.git"}, {"/opt/app", false}, {"/opt/app/.git", "/opt/.git"}},
        {"/", {"/.git"}, {"/", false}, {}},
        {"/Users/meg/x", {}, {"/Users/meg/x", false}, {"/Users/meg/x/.git", "/Users/meg/.git", "/Users/.git"}},
        {"relative/dir", {}, {"relative/dir", false}, {"relative/dir/.git", "relative/.git"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.existing = c.existing;
        EXPECT_EQ(r.resolver().resolve(c.workingDirectory), c.expected) << c.workingDirectory;
        EXPECT_EQ(r.probes, c.probes) << c.workingDirectory;
    }
}

TEST(ProjectResolver, AFolderThatDoesNotAnswerEndsTheSearchWithTheWorkingFolder) {
    struct Case {
        std::string workingDirectory;
        std::set<std::string> notAnswering;
        ProjectInfo expected;
        std::vector<std::string> probes;
    };
    // A project above the folder that did not answer is not claimed either:
    // a nearer one may be there.
    const std::vector<Case> cases = {
        {"/net/shop/src", {"/net/shop/src/.git"}, {"/net/shop/src", false, true}, {"/net/shop/src/.git"}},
        {"/Users/me/mnt/app/src", {"/Users/me/mnt/app/.git"}, {"~/mnt/app/src", false, true},
         {"/Users/me/mnt/app/src/.git", "/Users/me/mnt/app/.git"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        // Both projects lie above the folder that gives no answer. For /net/shop/src a second
        // probe would hit /net/shop/.git, so a single logged probe shows that the climb stopped.
        r.existing = {"/net/shop/.git", "/Users/me/mnt/.git"};
        r.notAnswering = c.notAnswering;
        const ProjectInfo found = r.resolver().resolve(c.workingDirectory);
        EXPECT_EQ(found, c.expected) << c.workingDirectory;
        EXPECT_EQ(r.probes, c.probes) << c.workingDirectory;
        EXPECT_EQ(found.shownPath(), c.expected.path + " (folder not answering)");
    }
    EXPECT_EQ((ProjectInfo{"~/code/shop", true}).shownPath(), "~/code/shop");
}

TEST(ProjectResolver, PrivacyFoldersAreNotSearchedWithoutFullDiskAccess) {
    for (const char* folder : {"/Users/me/Documents/site", "/Users/me/Documents", "/Users/me/Desktop/a",
                               "/Users/me/Downloads", "/Users/me/Library/Mobile Documents/x",
                               "/Users/me/Library/CloudStorage/Drive/p"}) {
        Recorder r;
        // With .git planted in the folder itself, isGitProject would turn true if the search ran
        // at all.
        r.existing = {std::string(folder) + "/.git"};
        const auto info = r.resolver(false).resolve(folder);
        // /Users/me has 9 characters, so /Users/me/Documents/site is expected as ~/Documents/site.
        EXPECT_EQ(info.path, "~" + std::string(folder).substr(9)) << folder;
        EXPECT_FALSE(info.isGitProject) << folder;
        EXPECT_TRUE(r.probes.empty()) << folder;
    }
    // DocumentsOld only begins like Documents. The privacy rule goes by whole path components, so
    // this folder is still searched.
    Recorder near;
    near.existing = {"/Users/me/DocumentsOld/.git"};
    EXPECT_EQ(near.resolver(false).resolve("/Users/me/DocumentsOld"), (ProjectInfo{"~/DocumentsOld", true}));

    Recorder granted;
    granted.existing = {"/Users/me/Documents/site/.git"};
    EXPECT_EQ(granted.resolver(true).resolve("/Users/me/Documents/site/src"), (ProjectInfo{"~/Documents/site", true}));
}

TEST(ProjectResolver, DefaultExistenceTestSeesGitFilesAndFolders) {
    TestSupport::TempDir home;
    home.makeDirectory("repo/.git");
    home.makeDirectory("repo/src/deep");
    // A linked Git worktree has a regular file named .git, so the existence check has to accept
    // files as well as folders.
    home.write("worktree/.git", "gitdir: /elsewhere\n");
    home.makeDirectory("worktree/src");
    home.makeDirectory("plain/sub");
    const ProjectResolver resolver(home.path(), true);
    EXPECT_EQ(resolver.resolve(home.file("repo/src/deep")), (ProjectInfo{"~/repo", true}));
    EXPECT_EQ(resolver.resolve(home.file("worktree/src")), (ProjectInfo{"~/worktree", true}));
    EXPECT_EQ(resolver.resolve(home.file("plain/sub")), (ProjectInfo{"~/plain/sub", false}));
    // A path that is not there is a plain no and not a missing answer, so the result carries no
    // mark for a folder that did not answer.
    EXPECT_EQ(resolver.resolve(home.file("missing/x")), (ProjectInfo{"~/missing/x", false}));
}
