/*
 * Checks how access is judged from two places below a home folder, a database file and a Safari
 * folder, with an answer that may be true, false or absent. The tests build such a home in a
 * temporary folder and vary what stands at each place: the database decides if it is there, then
 * the folder, and with neither there is no answer. Cases that rest on permission bits run in a
 * forked child without root rights, because root is not held back by them. The last tests cover
 * the answer on systems without protected folders and the settings address.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "Platform/PrivacyFolders.h"
#include "QuorvelSafety/FullDiskAccess.h"
#include "Support/TempDir.h"

using QuorvelSafety::FullDiskAccess;
using TestSupport::TempDir;

namespace {

// Both paths are relative to the temporary folder; its "home" subfolder is what the probe is
// given.
const char* const database = "home/Library/Application Support/com.apple.TCC/TCC.db";
const char* const safari = "home/Library/Safari";

// A Unix-domain socket file: it exists, and no one can open it for reading.
void makeSocketFile(const std::string& path) {
    // Opening a socket file fails with ENXIO even for root, so this stands for a locked database
    // without depending on the user who runs the test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the copy below includes.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding creates the file, and it stays on disk after the descriptor is closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::close(fd);
}

// The answer encoded as 0 (false), 1 (true), 2 (absent).
int encoded(std::optional<bool> answer) {
    return answer ? (*answer ? 1 : 0) : 2;
}

// Runs the probe as the unprivileged user 65534 in a forked child, where
// permissions are enforced (this test may run as root).
std::optional<bool> probeAsNobody(const std::string& home) {
    // The child leaves through _exit, so it runs neither the rest of the tests nor the destructors
    // that belong to the parent's objects.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first and the user ID last, because the right to change the others is lost
        // with it. Without root the probe simply runs as the current user.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(9);
        }
        ::_exit(encoded(FullDiskAccess::probe(home)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // Exit status 9, from a failed change of user, lands in the default branch and fails the test,
    // so it cannot pass for an absent answer.
    switch (WEXITSTATUS(status)) {
    case 0: return false;
    case 1: return true;
    case 2: return std::nullopt;
    default: ADD_FAILURE() << "probe child failed: " << status; return std::nullopt;
    }
}

TEST(FullDiskAccess, homeWithoutEitherLocationCannotTell) {
    TempDir temp("qv-fda-");
    const std::string home = temp.makeDirectory("home");
    EXPECT_EQ(FullDiskAccess::probe(home), std::nullopt);
    EXPECT_EQ(FullDiskAccess::probe(home + "/"), std::nullopt);
    temp.makeDirectory("home/Library/Application Support/com.apple.TCC");
    // The link itself exists but opening it finds no target, so it counts as a missing database
    // and the question passes on to the Safari folder, which is missing too.
    ASSERT_EQ(::symlink("/nonexistent/TCC.db", temp.file(database).c_str()), 0);
    EXPECT_EQ(FullDiskAccess::probe(home), std::nullopt) << "a dangling link is no database";
    EXPECT_EQ(FullDiskAccess::probe(temp.file("missing")), std::nullopt);
}

TEST(FullDiskAccess, openableDatabaseGrantsWithoutLookingAtSafari) {
    TempDir temp("qv-fda-");
    temp.write(database, "");
    // On its own this file would make the answer false, so a true result shows that the database
    // was asked first.
    temp.write(safari, "not a folder: listing it would fail");
    EXPECT_EQ(FullDiskAccess::probe(temp.file("home")), true);
}

TEST(FullDiskAccess, databaseThatCannotBeOpenedDeniesWhateverSafariAllows) {
    TempDir temp("qv-fda-");
    temp.makeDirectory("home/Library/Application Support/com.apple.TCC");
    makeSocketFile(temp.file(database));
    // A folder that lists would by itself give true; the false below must come from the database.
    temp.makeDirectory(safari);
    EXPECT_EQ(FullDiskAccess::probe(temp.file("home")), false);
}

TEST(FullDiskAccess, safariFolderDecidesWithoutDatabase) {
    TempDir temp("qv-fda-");
    temp.makeDirectory(safari);
    EXPECT_EQ(FullDiskAccess::probe(temp.file("home")), true) << "an empty folder lists";
    temp.write(std::string(safari) + "/History.db", "x");
    EXPECT_EQ(FullDiskAccess::probe(temp.file("home")), true);

    TempDir other("qv-fda-");
    other.write(safari, "a file where the folder should be");
    EXPECT_EQ(FullDiskAccess::probe(other.file("home")), false);
}

TEST(FullDiskAccess, locationsDeniedByPermissionsAnswerFalse) {
    TempDir temp("qv-fda-");
    // Other users must be able to pass through the temporary folder, or the probe would fail on
    // the way and not at the place under test.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    temp.makeDirectory("home/Library/Application Support/com.apple.TCC");
    temp.makeDirectory(safari, 0000);
    EXPECT_EQ(probeAsNobody(temp.file("home")), false) << "a folder that cannot be listed";

    temp.write(database, "", 0000);
    EXPECT_EQ(probeAsNobody(temp.file("home")), false) << "a database that cannot be opened";
    // The Safari folder is still locked here, so true again comes from the database alone.
    ASSERT_EQ(::chmod(temp.file(database).c_str(), 0644), 0);
    EXPECT_EQ(probeAsNobody(temp.file("home")), true);
    // An ordinary owner cannot list a folder of mode 0000, which a recursive removal needs to do.
    ASSERT_EQ(::chmod(temp.file(safari).c_str(), 0755), 0);
}

// Without privacy-protected folders nothing keeps the program out of a
// folder the user can read: access counts as granted, whatever the probe
// locations say.
TEST(FullDiskAccess, grantedWhereNoFolderIsProtected) {
    if (Platform::hasPrivacyProtectedFolders()) {
        GTEST_SKIP() << "this system protects folders: the probe decides";
    }
    TempDir temp("qv-fda-");
    const std::string home = temp.makeDirectory("home");
    EXPECT_EQ(FullDiskAccess::isGranted(home), true) << "no probe location";
    temp.makeDirectory("home/Library/Application Support/com.apple.TCC");
    temp.write(database, "", 0000);
    EXPECT_EQ(FullDiskAccess::isGranted(home), true) << "a locked database";
    EXPECT_EQ(FullDiskAccess::isGranted(temp.file("missing")), true);
}

TEST(FullDiskAccess, settingsAddress) {
    EXPECT_EQ(FullDiskAccess::settingsURL(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
    // The same address twice means that one stored string is returned by reference, not a new one
    // for each call.
    EXPECT_EQ(&FullDiskAccess::settingsURL(), &FullDiskAccess::settingsURL());
}

} // namespace
