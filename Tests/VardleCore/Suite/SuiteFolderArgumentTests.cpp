/*
 * Pins down how the value of the suite folder option is accepted or refused, using real folders,
 * links and modes in temporary folders. The check runs in stages: resolve() picks the folder from
 * the arguments and compares it with the temporary and the real suite folder,
 * unsafeLocationProblem() examines the way to it before anything is made, and
 * unsafeFolderProblem() examines it once prepare() has run. A refusal from resolve() is a typed
 * Problem, while the two later checks return a message, or nullopt when they have no objection.
 */
#include "VardleCore/Suite/SuiteFolderArgument.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/TempDir.h"

namespace VardleCore {
namespace {

using Problem = SuiteFolderArgument::Problem;
using TestSupport::TempDir;

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The chosen folder, "<none>" without the option, or the refusal's message.
std::string outcome(const std::expected<std::optional<std::string>, Problem>& result) {
    if (!result) return "refused: " + result.error().description();
    return result->value_or("<none>");
}

// Builds fresh folders for each test, so links made by one test can't collide with those of
// another. Members are initialised in declaration order: temp has to stay above home and real,
// which are made inside it.
class SuiteFolderArgumentTest : public ::testing::Test {
protected:
    TempDir temp{"qv-suite-arg-"};
    TempDir outside{"qv-suite-outside-"};
    // A home folder inside the temporary folder, with its real suite folder.
    std::string home = temp.makeDirectory("home");
    // Because it lies inside temp, a path to it passes the temporary folder check, and only the
    // comparison with the real folder can refuse it.
    std::string real = temp.makeDirectory("home/.local/share/Quorvel/Suite");

    // The arguments after the program path.
    std::expected<std::optional<std::string>, Problem> resolve(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all;
        all.reserve(arguments.size() + 1);
        all.emplace_back("/usr/bin/quorvel-vardle");
        for (const std::string& argument : arguments) all.push_back(argument);
        return SuiteFolderArgument::resolve(all, temp.path(), real);
    }
};

// Each refusal carries the path as typed: the trailing slash and "/x/../.." survive in the
// Problem, although the decision rests on the resolved path. The real folder is compared
// regardless of letter case and in both directions, so "/.local" above it is refused as well as
// "/inner" below it. When the option is repeated, a good second value doesn't rescue a bad first
// one.
TEST_F(SuiteFolderArgumentTest, Refusals) {
    // By their text these links lie inside temp, but they lead outside it and onto the real
    // folder; only resolving them shows that.
    ASSERT_EQ(::symlink(outside.path().c_str(), temp.file("out").c_str()), 0);
    ASSERT_EQ(::symlink(real.c_str(), temp.file("toReal").c_str()), 0);
    const std::string flag(SuiteFolderArgument::flag);
    const struct {
        std::vector<std::string> arguments;
        Problem problem;
        const char* message; // with <T> for the temporary folder
    } cases[] = {
        {{flag}, Problem::missingValue(), "--suite-folder needs a path"},
        {{"--open", "settings", flag, "--open"}, Problem::missingValue(), "--suite-folder needs a path"},
        {{flag, "relative/dir"}, Problem::notAbsolute("relative/dir"),
         "--suite-folder must be an absolute path: relative/dir"},
        {{flag, ""}, Problem::notAbsolute(""), "--suite-folder must be an absolute path: "},
        {{flag, temp.path()}, Problem::outsideTemporaryFolder(temp.path()),
         "--suite-folder must be inside the temporary folder: <T>"},
        {{flag, temp.path() + "/"}, Problem::outsideTemporaryFolder(temp.path() + "/"),
         "--suite-folder must be inside the temporary folder: <T>/"},
        {{flag, temp.path() + "/x/../.."}, Problem::outsideTemporaryFolder(temp.path() + "/x/../.."),
         "--suite-folder must be inside the temporary folder: <T>/x/../.."},
        {{flag, temp.path() + "/out/Suite"}, Problem::outsideTemporaryFolder(temp.path() + "/out/Suite"),
         "--suite-folder must be inside the temporary folder: <T>/out/Suite"},
        // The temporary folder's file system tells cases apart: another case is another folder.
        {{flag, upper(temp.path()) + "/Suite"}, Problem::outsideTemporaryFolder(upper(temp.path()) + "/Suite"), nullptr},
        {{flag, real}, Problem::realSuiteFolder(real), "--suite-folder must not be the real suite folder: <T>/home/.local/share/Quorvel/Suite"},
        {{flag, real + "/inner"}, Problem::realSuiteFolder(real + "/inner"), nullptr},
        {{flag, home + "/.local"}, Problem::realSuiteFolder(home + "/.local"), nullptr},
        {{flag, home + "/.local/share/quorvel/SUITE"}, Problem::realSuiteFolder(home + "/.local/share/quorvel/SUITE"),
         nullptr},
        {{flag, temp.path() + "/toReal"}, Problem::realSuiteFolder(temp.path() + "/toReal"), nullptr},
        {{flag, "/a", flag, temp.path() + "/ok"}, Problem::outsideTemporaryFolder("/a"),
         "--suite-folder must be inside the temporary folder: /a"},
    };
    // A null message leaves the wording unchecked; the Problem itself is compared in every case.
    for (const auto& test : cases) {
        const auto result = resolve(test.arguments);
        ASSERT_FALSE(result.has_value()) << test.problem.description();
        EXPECT_EQ(result.error(), test.problem);
        if (test.message != nullptr) {
            std::string message = test.message;
            if (const auto at = message.find("<T>"); at != std::string::npos) message.replace(at, 3, temp.path());
            EXPECT_EQ(result.error().description(), message);
        }
    }
}

TEST_F(SuiteFolderArgumentTest, Acceptances) {
    EXPECT_EQ(outcome(resolve({"--open", "main"})), "<none>");
    // Missing components are kept after the resolved existing part.
    EXPECT_EQ(outcome(resolve({"--suite-folder", temp.path() + "/new/Suite"})), temp.path() + "/new/Suite");
    // Dots and doubled slashes are folded even in missing parts: a, ., b, .., c becomes a/c, and
    // the trailing slash goes.
    EXPECT_EQ(outcome(resolve({"--suite-folder", temp.path() + "//a/./b/../c/"})), temp.path() + "/a/c");
    // A link inside the temporary folder to another folder inside it.
    const std::string target = temp.makeDirectory("target");
    ASSERT_EQ(::symlink(target.c_str(), temp.file("link").c_str()), 0);
    EXPECT_EQ(outcome(resolve({"--suite-folder", temp.path() + "/link/Suite"})), target + "/Suite");
    // A dangling link counts as missing and stays as it is written.
    ASSERT_EQ(::symlink("/nonexistent/qv", temp.file("dangling").c_str()), 0);
    // resolve() lets this path through; unsafeLocationProblem() is the check that refuses a
    // dangling link on the way.
    EXPECT_EQ(outcome(resolve({"--suite-folder", temp.path() + "/dangling/x"})), temp.path() + "/dangling/x");
    // A temporary folder given through a link resolves the same way.
    ASSERT_EQ(::symlink(temp.path().c_str(), outside.file("tmp").c_str()), 0);
    // The option stands at index 0 here, without a program path, so the lookup must not skip the
    // first argument.
    EXPECT_EQ(outcome(SuiteFolderArgument::resolve({"--suite-folder", temp.path() + "/s"}, outside.file("tmp"), real)),
              temp.path() + "/s");
}

// The third argument asks for strictly inside: with true a folder isn't inside itself, with false
// it is. Whole components are compared, so "/tmpx/a" isn't inside "/tmp" despite the shared
// prefix. Letter case is ignored unless Case::sensitive is passed, and that reaches beyond ASCII,
// as Ä and ä show.
TEST(SuiteFolderArgument, IsInsideByComponents) {
    using Case = SuiteFolderArgument::LetterCase;
    EXPECT_TRUE(SuiteFolderArgument::isInside("/tmp/a", "/tmp", true));
    EXPECT_FALSE(SuiteFolderArgument::isInside("/tmp", "/tmp", true));
    EXPECT_TRUE(SuiteFolderArgument::isInside("/tmp", "/tmp", false));
    EXPECT_FALSE(SuiteFolderArgument::isInside("/tmpx/a", "/tmp", false));
    EXPECT_FALSE(SuiteFolderArgument::isInside("/", "/tmp", false));
    EXPECT_TRUE(SuiteFolderArgument::isInside("/anything", "/", true));
    EXPECT_TRUE(SuiteFolderArgument::isInside("/TMP/Ä", "/tmp/ä", false));
    EXPECT_FALSE(SuiteFolderArgument::isInside("/TMP/a", "/tmp", true, Case::sensitive));
}

TEST(SuiteFolderArgument, RealSuiteFolderIsBelowTheRealHome) {
    EXPECT_EQ(SuiteFolderArgument::realSuiteFolder(),
              QuorvelSuite::SuiteFolder::realHome() + "/.local/share/Quorvel/Suite");
}

// unsafeLocationProblem() has to judge a path that may not exist yet, so missing folders are no
// problem. The wording tells whether the trouble lies above the suite folder or within it, and
// names the folder concerned, such as "made/Suite/glances". The root itself is refused because the
// suite folder must be strictly below it.
TEST(SuiteFolderArgument, TheWayToAFolderIsCheckedBeforeAnythingIsMade) {
    TempDir temp{"qv-suite-arg-"};
    const std::string root = temp.path();
    ASSERT_EQ(::symlink("/nonexistent/qv", temp.file("dangling").c_str()), 0);
    ASSERT_EQ(::chmod(temp.makeDirectory("open").c_str(), 0777), 0);
    // The sticky bit stops other users from renaming or removing entries they don't own, so such a
    // folder may stand above the suite folder although everyone can write to it.
    ASSERT_EQ(::chmod(temp.makeDirectory("sticky").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(temp.makeDirectory("made/Suite/glances").c_str(), 0777), 0);
    const struct {
        std::string folder;
        std::optional<std::string> problem;
    } cases[] = {
        {root + "/new/deeper/Suite", std::nullopt},
        {root + "/sticky/new/Suite", std::nullopt},
        {root + "/open/Suite", "folder above the suite folder is writable by other users: " + root + "/open"},
        {root + "/dangling/Suite", "folder above the suite folder is a symbolic link: " + root + "/dangling"},
        {root + "/made/Suite", "suite folder is writable by other users: " + root + "/made/Suite/glances"},
        {root, "suite folder is outside the temporary folder: " + root},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuiteFolderArgument::unsafeLocationProblem(QuorvelSuite::SuiteFolder(c.folder), root), c.problem)
            << c.folder;
    }
    // Looking made nothing.
    struct stat status {};
    EXPECT_NE(::lstat(temp.file("new").c_str(), &status), 0);
    EXPECT_NE(::lstat(temp.file("sticky/new").c_str(), &status), 0);
    EXPECT_NE(::lstat(temp.file("open/Suite").c_str(), &status), 0);
}

TEST(SuiteFolderArgument, OnlyPrivateFoldersOfThisUserAreUsed) {
    TempDir temp{"qv-suite-arg-"};
    const QuorvelSuite::SuiteFolder folder(temp.path() + "/Suite");
    ASSERT_TRUE(folder.prepare().has_value());
    EXPECT_EQ(SuiteFolderArgument::unsafeFolderProblem(folder), std::nullopt);
    ASSERT_EQ(::chmod(folder.url.c_str(), 0755), 0);
    EXPECT_EQ(SuiteFolderArgument::unsafeFolderProblem(folder), std::nullopt);

    // 0775 sets the write bit for the group but not for others, and 0757 the reverse, so each bit
    // is tested alone. 01777 shows that the sticky bit doesn't excuse the suite's own folders,
    // unlike those above it.
    const struct {
        mode_t mode;
        const char* problem;
    } modes[] = {{0775, "writable by other users"}, {0757, "writable by other users"}, {01777, "writable by other users"}};
    for (const auto& test : modes) {
        ASSERT_EQ(::chmod(folder.glancesURL().c_str(), test.mode), 0);
        const auto problem = SuiteFolderArgument::unsafeFolderProblem(folder);
        ASSERT_TRUE(problem.has_value()) << test.mode;
        EXPECT_NE(problem->find(test.problem), std::string::npos) << *problem;
        EXPECT_NE(problem->find(folder.glancesURL()), std::string::npos) << *problem;
    }
    ASSERT_EQ(::chmod(folder.glancesURL().c_str(), 0700), 0);

    // A "glances" link to a folder prepared in advance is refused.
    const std::string prepared = temp.makeDirectory("prepared", 0700);
    ASSERT_EQ(::rmdir(folder.glancesURL().c_str()), 0);
    ASSERT_EQ(::symlink(prepared.c_str(), folder.glancesURL().c_str()), 0);
    // prepare() accepts the link as an existing folder, so the check after it has to catch it. The
    // target is private, which leaves the link itself as the reason for refusal.
    ASSERT_TRUE(folder.prepare().has_value());
    const auto linked = SuiteFolderArgument::unsafeFolderProblem(folder);
    ASSERT_TRUE(linked.has_value());
    EXPECT_NE(linked->find("symbolic link"), std::string::npos) << *linked;

    // Giving a folder to another user normally needs root, so the ownership refusal is tested only
    // when the tests run as root.
    if (::geteuid() == 0) {
        const QuorvelSuite::SuiteFolder foreign(temp.path() + "/Foreign");
        ASSERT_TRUE(foreign.prepare().has_value());
        ASSERT_EQ(::chown(foreign.url.c_str(), 65534, 65534), 0);
        const auto problem = SuiteFolderArgument::unsafeFolderProblem(foreign);
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find("not owned by this user"), std::string::npos) << *problem;
    }
}

} // namespace
} // namespace VardleCore
