/*
 * Runs the gate for deletions and restores against a real temporary home and the running Linux
 * system. The fixture creates protected folders and an ordinary file before it builds the gate,
 * since the gate must later know those folders by identity; tests then compare whole decisions,
 * reason text included. A recording rule takes the place of a caller's policy, and its log shows
 * whether the built-in tests answered first. Later tests use other homes, explicit system roots or
 * another canonicaliser to reach answers that the fixture's home would settle earlier.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Platform/FileFlags.h"
#include "Platform/SystemRoots.h"
#include "QuorvelSafety/NeverTouch.h"
#include "QuorvelSafety/RealPath.h"
#include "QuorvelSafety/SafetyGate.h"
#include "Support/TempDir.h"

using QuorvelProcess::FileIdentity;
using QuorvelSafety::AllowedRootRule;
using QuorvelSafety::FileStamp;
using QuorvelSafety::PathCanonicalizer;
using QuorvelSafety::SafetyContext;
using QuorvelSafety::SafetyDecision;
using QuorvelSafety::SafetyGate;
using TestSupport::TempDir;

namespace QuorvelSafety {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SafetyDecision and not move into the unnamed one below. Failed comparisons then show the
// description.
void PrintTo(const SafetyDecision& decision, std::ostream* out) {
    *out << decision.description();
}
} // namespace QuorvelSafety

namespace {

// Decisions are compared with their full text, so a change of wording in the gate has to be
// repeated here.
const std::string symbolicLinkRefusal = "Is a symbolic link; links are never followed for deletion";
const std::string changedRefusal = "Changed since the scan \u2014 scan again";

// A rule that lets everything through (or refuses everything with its text)
// and records what it was asked.
class RecordingRule : public AllowedRootRule {
  public:
    explicit RecordingRule(std::optional<std::string> refusal = std::nullopt) : refusal_(std::move(refusal)) {}

    std::optional<std::string> deletionRefusal(const std::string& realPath, bool isDirectory,
                                               const SafetyContext& context) const override {
        // Logged before the answer is given, so a refusing rule leaves a trace too. The line holds
        // the path as the gate passes it, the folder mark and the home from the context, so one
        // comparison covers all three.
        asked.push_back("delete " + realPath + (isDirectory ? " (folder)" : "") + " in " + context.homePath);
        return refusal_;
    }
    std::optional<std::string> restoreRefusal(const std::string& destination,
                                              const SafetyContext& context) const override {
        asked.push_back("restore " + destination + " in " + context.homePath);
        return refusal_;
    }

    // Mutable because both overrides are const. Entries pile up in call order for as long as the
    // rule lives, so a test compares the whole list or looks at the last entry.
    mutable std::vector<std::string> asked;

  private:
    std::optional<std::string> refusal_;
};

SafetyDecision refused(const std::string& reason) {
    return SafetyDecision::refused(reason);
}

// A temporary home folder with a few protected folders, and a gate for it
// with the default system roots of this system.
class SafetyGateTest : public ::testing::Test {
  protected:
    SafetyGateTest() {
        home = temp.makeDirectory("home");
        temp.makeDirectory("home/.ssh");
        temp.write("home/.ssh/id_x", "key");
        temp.makeDirectory("home/.gnupg");
        temp.makeDirectory("home/Library/Keychains");
        temp.makeDirectory("home/Library/Containers/com.apple.Safari");
        temp.makeDirectory("home/Library/Containers/com.apple.mail");
        file = temp.write("home/project/file.txt", "contents");
        // Built last, because a folder can be known by its identity only if it exists at this
        // point; the optional member lets construction wait until then. The one extra entry brings
        // the 22 table roots to 23.
        gate.emplace(home, std::vector<std::string>{"Projects/secret"});
    }

    SafetyDecision check(const std::string& path, std::optional<FileStamp> expected = std::nullopt) const {
        // The shared rule refuses nothing, so a refusal seen through this helper comes from the
        // gate itself, and an allowed call adds one line to the log.
        return gate->check(path, allowAll, expected);
    }
    // Builds the expected decision from the disk at the moment of the call. The entry must exist,
    // and the path must already be the resolved one, because it goes into the decision as given.
    SafetyDecision allowed(const std::string& path) const {
        return SafetyDecision::allowed(path, *FileStamp::of(path));
    }

    // Declared first and therefore destroyed after the gate, whose paths lie in it.
    TempDir temp{"qv-gate-"};
    std::string home;
    std::string file;
    std::optional<SafetyGate> gate;
    RecordingRule allowAll;
};

TEST_F(SafetyGateTest, construction) {
    EXPECT_EQ(gate->homePath(), home);
    EXPECT_EQ(gate->context().homePath, home);
    ASSERT_EQ(gate->neverTouchRoots().size(), 23U);
    EXPECT_EQ(gate->neverTouchRoots()[1], home + "/.ssh");
    // The extra entry follows the 22 table roots and is listed although its folder does not exist.
    EXPECT_EQ(gate->neverTouchRoots()[22], home + "/Projects/secret");

    // Built through a link to the home folder, everything is on the resolved home.
    ASSERT_EQ(::symlink(home.c_str(), temp.file("home-link").c_str()), 0);
    const SafetyGate linked(temp.file("home-link"), {});
    EXPECT_EQ(linked.homePath(), home);
    EXPECT_EQ(linked.neverTouchRoots()[1], home + "/.ssh");
    // The reason puts "~" in place of the resolved home, so the name of the link does not show up
    // in it.
    EXPECT_EQ(linked.protectionReason(home + "/.ssh/id_x", std::nullopt), "Protected: ~/.ssh");
}

TEST_F(SafetyGateTest, allowsAnOrdinaryEntryWithItsResolvedPathAndStamp) {
    EXPECT_EQ(check(file), allowed(file));
    EXPECT_EQ(check(temp.file("home/project")), allowed(temp.file("home/project")));
    // The folder mark on the second line shows that the gate tells the rule what kind of entry it
    // found.
    EXPECT_EQ(allowAll.asked, (std::vector<std::string>{"delete " + file + " in " + home,
                                                        "delete " + temp.file("home/project") + " (folder) in " + home}));

    // Reached through a parent folder that is a link: allowed under the resolved path.
    ASSERT_EQ(::symlink(temp.file("home/project").c_str(), temp.file("alias").c_str()), 0);
    // Here the link is a parent and the last component is an ordinary file; a link as the last
    // component is refused, as the next test shows. The decision carries the resolved path, so a
    // caller can act on that and not on the alias.
    EXPECT_EQ(check(temp.file("alias/file.txt")), allowed(file));
    EXPECT_EQ(check(temp.file("home/project/../project/./file.txt")), allowed(file));
}

TEST_F(SafetyGateTest, refusesLinksMissingAndUnresolvableEntries) {
    const std::string link = temp.file("home/project/link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(check(link), refused(symbolicLinkRefusal)) << "even to an entry that would be allowed";
    ASSERT_EQ(::symlink("/nonexistent", temp.file("home/dangling").c_str()), 0);
    // The link is examined before its target. Looking up the target first would give "Already
    // gone", as for the missing entries below.
    EXPECT_EQ(check(temp.file("home/dangling")), refused(symbolicLinkRefusal));

    EXPECT_EQ(check(temp.file("home/project/missing")), refused("Already gone"));
    // With a stamp passed in, the answer is still "Already gone" and not "Changed since the scan",
    // so existence is tested before the stamp.
    EXPECT_EQ(check(temp.file("home/project/missing"), FileStamp::of(file)), refused("Already gone"));
    // The system reports a path that runs through a file with a different error than a missing
    // name, and both must count as gone.
    EXPECT_EQ(check(file + "/below-a-file"), refused("Already gone"));

    // An entry that exists but whose real path cannot be found: the working
    // folder after it was removed (checked in a child, which may change its folder).
    const std::string doomed = temp.makeDirectory("home/doomed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // After its removal the folder can still be examined as ".", because the process holds it
        // as its working folder, but it no longer has a path to resolve. Exit code 2 means the
        // setup failed, 1 a wrong decision and 0 the expected one.
        if (::chdir(doomed.c_str()) != 0 || ::rmdir(doomed.c_str()) != 0) {
            ::_exit(2);
        }
        // The child leaves through _exit, so it does not run destructors such as that of the
        // TempDir, which the parent still needs.
        const bool refusedRightly = gate->check(".", allowAll) == refused("Could not resolve the real path");
        ::_exit(refusedRightly ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so WIFEXITED must be tested before WEXITSTATUS
    // is read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child had its own copy of the rule, so this log covers the calls made in the parent.
    EXPECT_TRUE(allowAll.asked.empty()) << "the rule is never asked when a built-in test refuses";
}

TEST_F(SafetyGateTest, expectedStampMustStillMatch) {
    const FileStamp scanned = *FileStamp::of(file);
    EXPECT_EQ(check(file, scanned), allowed(file));

    // Moved to another name: the same entry, still allowed.
    const std::string moved = temp.file("home/project/moved.txt");
    // A rename within one file system keeps the inode and the content, so the stamp taken under
    // the old name still describes this entry.
    ASSERT_EQ(::rename(file.c_str(), moved.c_str()), 0);
    EXPECT_EQ(check(moved, scanned), allowed(moved));

    // Replaced under the same name: refused, though size and content agree.
    const std::string replacement = temp.write("home/project/new.tmp", "contents");
    ASSERT_EQ(::rename(replacement.c_str(), moved.c_str()), 0);
    EXPECT_EQ(check(moved, scanned), refused(changedRefusal));
    EXPECT_EQ(check(moved), allowed(moved)) << "without a stamp a changed entry is not refused for the change";

    // A folder whose size alone changed is unchanged; another inode is not.
    const std::string folder = temp.file("home/project");
    // Editing the stamp imitates a change without touching the folder: first the size alone
    // differs by 4096, then the inode differs by 1 as well.
    FileStamp folderStamp = *FileStamp::of(folder);
    folderStamp.size += 4096;
    EXPECT_EQ(check(folder, folderStamp), allowed(folder));
    folderStamp.identity.inode += 1;
    EXPECT_EQ(check(folder, folderStamp), refused(changedRefusal));
}

TEST_F(SafetyGateTest, refusesRootHomeAndOtherVolumes) {
    EXPECT_EQ(check(home), refused("Refusing to delete the root or home folder"));
    // A trailing slash must not hide the home folder from the comparison.
    EXPECT_EQ(check(home + "/"), refused("Refusing to delete the root or home folder"));
    // On Linux /proc is a mount of its own, so its device differs from that of the home. The
    // volume is tested before the location: the gate without a home names /proc as a system
    // location for this same path.
    EXPECT_EQ(check("/proc/version"), refused("On another volume"));

    // Without a home folder the volume is unknown: the location decides.
    const SafetyGate homeless(temp.file("missing-home"), {});
    EXPECT_EQ(homeless.check("/proc/version", allowAll), refused("Protected: system location /proc"));
    EXPECT_EQ(homeless.check("/", allowAll), refused("Refusing to delete the root or home folder"));
}

TEST_F(SafetyGateTest, protectedRootsAndTheirAncestors) {
    EXPECT_EQ(check(home + "/.ssh/id_x"), refused("Protected: ~/.ssh"));
    EXPECT_EQ(check(home + "/.ssh"), refused("Protected: ~/.ssh"));
    // Library is not a root itself but holds several. The reason names the first in table order,
    // here Keychains at index 5 before the Safari container at index 16.
    EXPECT_EQ(check(home + "/Library"), refused("Contains protected data: ~/Library/Keychains"));
    EXPECT_EQ(check(temp.path()), refused("Contains protected data: ~/.claude/projects"))
        << "the first root of the list, whether it exists or not";
    // The Safari container is a root of the table and is named in full. The mail container is not,
    // and falls to the general test for Apple data that comes after the roots.
    EXPECT_EQ(check(home + "/Library/Containers/com.apple.Safari"),
              refused("Protected: ~/Library/Containers/com.apple.Safari"));
    EXPECT_EQ(check(home + "/Library/Containers/com.apple.mail"), refused("Protected: Apple app data"));
    temp.makeDirectory("home/Desktop/Trip.photoslibrary");
    // The folder was made after the gate was built and lies below no root, so the ending of its
    // name is what protects it.
    EXPECT_EQ(check(home + "/Desktop/Trip.photoslibrary"), refused("Protected library or backup"));
    temp.write("home/Projects/secret/plan.txt", "x");
    // Projects/secret did not exist when the gate was built, so it had no identity to remember and
    // is matched by its path.
    EXPECT_EQ(check(home + "/Projects/secret/plan.txt"), refused("Protected: ~/Projects/secret"));
    EXPECT_EQ(check(home + "/Projects"), refused("Contains protected data: ~/Projects/secret"));

    // A path that escapes through a link into a protected folder is judged where it lands.
    ASSERT_EQ(::symlink((home + "/.ssh").c_str(), (home + "/project/escape").c_str()), 0);
    EXPECT_EQ(check(home + "/project/escape/id_x"), refused("Protected: ~/.ssh"));
    EXPECT_TRUE(allowAll.asked.empty());
}

TEST_F(SafetyGateTest, protectedFoldersAreKnownUnderAnotherName) {
    // Folders renamed after the gate was built: their identities still tell.
    ASSERT_EQ(::rename((home + "/.ssh").c_str(), (home + "/keys").c_str()), 0);
    EXPECT_EQ(check(home + "/keys"), refused("Protected: ~/.ssh"));
    EXPECT_EQ(check(home + "/keys/id_x"), refused("Protected: ~/.ssh")) << "through an ancestor";
    ASSERT_EQ(::rename((home + "/Library").c_str(), (home + "/Stuff").c_str()), 0);
    // The folders above a protected root are remembered too. Without that, the renamed Library
    // would look like an ordinary folder and could be deleted together with the keychains in it.
    EXPECT_EQ(check(home + "/Stuff"), refused("Contains protected data: ~/Library/Keychains"));
    EXPECT_EQ(check(home + "/Stuff/Keychains"), refused("Protected: ~/Library/Keychains"));
    EXPECT_EQ(check(home + "/Stuff/Containers/com.apple.mail"), allowed(home + "/Stuff/Containers/com.apple.mail"))
        << "Apple data is recognised by its path only";
    EXPECT_EQ(check(file), allowed(file));
}

TEST_F(SafetyGateTest, protectedRootOutsideTheHomeFolder) {
    // A table folder that is a link elsewhere is protected where it points, and shown unchanged.
    const std::string pictures = temp.makeDirectory("elsewhere/pics");
    temp.write("elsewhere/pics/a.jpg", "x");
    ASSERT_EQ(::symlink(pictures.c_str(), (home + "/Pictures").c_str()), 0);
    // The fixture's gate was built before the Pictures link existed, so a new one is needed to
    // resolve that root to its target.
    const SafetyGate withPictures(home, {});
    EXPECT_EQ(withPictures.check(pictures + "/a.jpg", allowAll), refused("Protected: " + pictures));
    EXPECT_EQ(withPictures.check(temp.file("elsewhere"), allowAll), refused("Contains protected data: " + pictures));
}

TEST_F(SafetyGateTest, ruleIsAskedLast) {
    const RecordingRule refuseAll("managed by the project");
    EXPECT_EQ(gate->check(file, refuseAll), refused("managed by the project"));
    EXPECT_EQ(gate->check(home + "/.ssh/id_x", refuseAll), refused("Protected: ~/.ssh"));
    // For a deletion the rule's text is the whole reason; for a restore it follows a fixed
    // introduction.
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/project/back.txt", refuseAll),
              "Cannot restore there: managed by the project");
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/.ssh/config", refuseAll),
              "Cannot restore to a protected location (Protected: ~/.ssh)");
    // Four questions leave two entries: both .ssh paths were settled before the rule had its turn.
    EXPECT_EQ(refuseAll.asked, (std::vector<std::string>{"delete " + file + " in " + home,
                                                         "restore " + home + "/project/back.txt in " + home}));
}

TEST_F(SafetyGateTest, restoreDestinations) {
    // The destination itself does not exist yet and need not; the folder it goes into must.
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/project/new.txt", allowAll), std::nullopt);
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/gone/file.txt", allowAll),
              "The original folder no longer exists or moved");
    // A relative destination gets the same answer as a missing folder and is not looked up in the
    // working folder.
    EXPECT_EQ(gate->restoreDestinationRefusal("relative.txt", allowAll),
              "The original folder no longer exists or moved");
    EXPECT_EQ(gate->restoreDestinationRefusal(home, allowAll), "Cannot restore to the root or home folder");
    EXPECT_EQ(gate->restoreDestinationRefusal("/", allowAll), "Cannot restore to the root or home folder");
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/.ssh/config", allowAll),
              "Cannot restore to a protected location (Protected: ~/.ssh)");
    EXPECT_EQ(gate->restoreDestinationRefusal(home + "/Library", allowAll),
              "Cannot restore to a protected location (Contains protected data: ~/Library/Keychains)");
    // The parent of /Library is the root folder, which exists, so the answer comes from the
    // location. Roots of the portable table hold on Linux as well.
    EXPECT_EQ(gate->restoreDestinationRefusal("/Library", allowAll),
              "Cannot restore to a protected location (Protected: system location /Library)");

    // The rule sees the target under its resolved parent.
    ASSERT_EQ(::symlink((home + "/project").c_str(), temp.file("alias").c_str()), 0);
    EXPECT_EQ(gate->restoreDestinationRefusal(temp.file("alias/back.txt"), allowAll), std::nullopt);
    EXPECT_EQ(allowAll.asked.back(), "restore " + home + "/project/back.txt in " + home);
}

TEST_F(SafetyGateTest, systemLocationsOfThisSystem) {
    // The portable roots and the Linux system folders, for existing and missing entries alike.
    for (const std::string path : {"/etc/x", "/var/x", "/usr/x", "/usr/local/x", "/lib64/x", "/root/.bashrc",
                                    "/proc/1/environ", "/sys/x", "/dev/null", "/run/x", "/boot/x", "/media/x"}) {
        // Takes the first component: in "/usr/local/x" the second slash is at index 4, so 3
        // characters from index 1 give "usr" and the root becomes "/usr".
        const std::string root = "/" + path.substr(1, path.find('/', 1) - 1);
        EXPECT_EQ(gate->protectionReason(path, std::nullopt), "Protected: system location " + root) << path;
    }
    for (const std::string& root : Platform::systemFolders()) {
        EXPECT_EQ(gate->protectionReason(root, std::nullopt), "Protected: system location " + root);
    }
    // The folder /etc exists, so this refusal is due to the location and not to a missing parent.
    EXPECT_EQ(gate->restoreDestinationRefusal("/etc/x", allowAll),
              "Cannot restore to a protected location (Protected: system location /etc)");
    EXPECT_EQ(gate->restoreDestinationRefusal("/var/x", allowAll),
              "Cannot restore to a protected location (Protected: system location /var)");
    EXPECT_EQ(gate->restoreDestinationRefusal("/usr/x", allowAll),
              "Cannot restore to a protected location (Protected: system location /usr)");
    const std::vector<std::string> defaults = SafetyGate::defaultSystemRoots(home);
    for (const std::string& other : Platform::otherUsersHomeFolders(home)) {
        // Another user's home may lie below a wider root such as /var, and the reason then names
        // that root. The expected text therefore comes from the first root in the list that
        // contains the home.
        const auto covering = std::find_if(defaults.begin(), defaults.end(), [&](const std::string& root) {
            return QuorvelSafety::RealPath::isInside(other, root);
        });
        // Must stop the test on failure, because the next line dereferences the iterator.
        ASSERT_NE(covering, defaults.end()) << other;
        EXPECT_EQ(gate->protectionReason(other + "/x", std::nullopt), "Protected: system location " + *covering);
    }
    // The temporary folder and the user's own home stay open.
    EXPECT_EQ(gate->protectionReason("/tmp/x", std::nullopt), std::nullopt);
    EXPECT_EQ(gate->protectionReason(home + "/project", std::nullopt), std::nullopt);

    // Existing system entries, also reached through a link, with no volume to decide first.
    ASSERT_EQ(::symlink("/etc", temp.file("etc-link").c_str()), 0);
    const SafetyGate homeless(temp.file("missing-home"), {});
    EXPECT_EQ(homeless.check("/etc/passwd", allowAll), refused("Protected: system location /etc"));
    // The link lies in an open folder, but the resolved path is /etc/passwd, and that is the one
    // judged.
    EXPECT_EQ(homeless.check(temp.file("etc-link/passwd"), allowAll), refused("Protected: system location /etc"));
    EXPECT_EQ(homeless.check("/usr/bin", allowAll), refused("Protected: system location /usr"));
    EXPECT_EQ(homeless.check("/var/lib", allowAll), refused("Protected: system location /var"));
    EXPECT_TRUE(allowAll.asked.empty());
}

TEST_F(SafetyGateTest, explicitSystemRootsAndCanonicalizer) {
    // System roots are used as passed; the canonicaliser brings data-volume paths to their visible form.
    const SafetyGate custom(home, {}, {temp.file("home/project")}, PathCanonicalizer("/Users\tUsers\n"));
    EXPECT_EQ(custom.check(file, allowAll), refused("Protected: system location " + temp.file("home/project")));
    EXPECT_EQ(custom.protectionReason("/etc/x", std::nullopt), std::nullopt);
    // The context a rule receives converts paths with the gate's own canonicaliser, so rule and
    // gate see the same form.
    EXPECT_EQ(custom.context().visiblePath("/System/Volumes/Data/Users/ann"), "/Users/ann");
    EXPECT_EQ(custom.context().canonical(temp.file("home/./project")), temp.file("home/project"));
}

TEST(SafetyGateDefaults, otherUsersHomesLeaveTheUsersOwnHomeOpen) {
    // This home lies in none of the system folders, so none of them is left out and the whole list
    // can be checked.
    const std::vector<std::string> roots = SafetyGate::defaultSystemRoots("/nowhere");
    ASSERT_GE(roots.size(), QuorvelSafety::NeverTouch::defaultSystemRoots().size());
    // The portable roots must come first and in their own order. std::equal gets no end for the
    // second list, so the size assertion above keeps it within bounds.
    EXPECT_TRUE(std::equal(QuorvelSafety::NeverTouch::defaultSystemRoots().begin(),
                           QuorvelSafety::NeverTouch::defaultSystemRoots().end(), roots.begin()));
    for (const std::string& root : Platform::systemFolders()) {
        // Exactly one, so a folder must be neither lost nor listed twice when the portable and the
        // Linux lists are joined.
        EXPECT_EQ(std::count(roots.begin(), roots.end(), root), 1) << root;
    }
    // A root of "/" would contain every absolute path, and with it the user's own home.
    EXPECT_EQ(std::count(roots.begin(), roots.end(), "/"), 0);
    EXPECT_EQ(std::count(roots.begin(), roots.end(), "/tmp"), 0);
    for (const std::string& other : Platform::otherUsersHomeFolders("/nowhere")) {
        EXPECT_TRUE(other.starts_with('/') && other != "/") << other;
        // Asks again for a home below the other user's folder. That folder is then an ancestor of
        // the home, and protecting it would close the user's own entries.
        const std::vector<std::string> below = Platform::otherUsersHomeFolders(other + "/sub");
        EXPECT_EQ(std::count(below.begin(), below.end(), other), 0) << "an ancestor of the home folder: " << other;
    }
}

TEST(SafetyGateDefaults, systemFoldersThatHoldTheHomeFolderAreLeftOut) {
    // root's home, and service accounts' homes under /var and /srv: the user's own
    // entries stay open, every other system folder stays protected.
    const RecordingRule allowAll;
    // The second text is the system folder that must be missing from the list. For
    // /var/lib/builder the whole of /var is dropped, not just the part that leads to the home.
    for (const auto& [home, dropped] : std::vector<std::pair<std::string, std::string>>{
             {"/root", "/root"}, {"/var/lib/builder", "/var"}, {"/srv/site", "/srv"}}) {
        const std::vector<std::string> roots = SafetyGate::defaultSystemRoots(home);
        EXPECT_EQ(std::count(roots.begin(), roots.end(), dropped), 0) << home;
        EXPECT_EQ(std::count(roots.begin(), roots.end(), "/etc"), 1) << home;
        // Uses the list under test as it is, with an empty firmlink table so that no path is
        // converted on the way.
        const SafetyGate gate(home, {}, roots, PathCanonicalizer(""));
        EXPECT_EQ(gate.protectionReason(home + "/project/build", std::nullopt), std::nullopt) << home;
        EXPECT_EQ(gate.restoreDestinationRefusal(home + "/nowhere/x", allowAll),
                  "The original folder no longer exists or moved") << home;
        // Leaving out the system folder opens ordinary entries alone; the protected folders of the
        // home itself still apply.
        EXPECT_EQ(gate.protectionReason(home + "/.ssh/id_x", std::nullopt), "Protected: ~/.ssh") << home;
        EXPECT_EQ(gate.protectionReason("/etc/x", std::nullopt), "Protected: system location /etc") << home;
    }
    // The portable constructor builds the same roots for root's home.
    const SafetyGate rootGate("/root", {});
    EXPECT_EQ(rootGate.protectionReason("/root/project/build", std::nullopt), std::nullopt);
    EXPECT_EQ(rootGate.protectionReason("/usr/x", std::nullopt), "Protected: system location /usr");
}

TEST(SafetyGateDefaults, homeFolderTextsWithoutAnythingAboveThemStillBuild) {
    // The walk up from each protected root ends at the root folder.
    const RecordingRule allowAll;
    // These homes leave no folder above them at which a climb could stop. The constructor has to
    // return all the same, and with the full table of 22 roots.
    for (const char* home : {"", "/"}) {
        const SafetyGate gate(home, {}, {}, PathCanonicalizer(""));
        EXPECT_EQ(gate.neverTouchRoots().size(), 22U) << home;
        EXPECT_EQ(gate.check("/", allowAll), refused("Refusing to delete the root or home folder")) << home;
    }
}

TEST(FileFlags, linuxSetsNoFlags) {
    // Zero means the entry was examined and carries no flags, while an empty result means there
    // was nothing to examine; a caller has to keep the two apart.
    EXPECT_EQ(Platform::fileFlags("/"), 0U);
    EXPECT_EQ(Platform::fileFlags("/nonexistent/entry"), std::nullopt);
}

} // namespace
