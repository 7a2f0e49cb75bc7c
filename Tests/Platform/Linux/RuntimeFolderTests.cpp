// The private runtime folder, the instance lock and peer credentials on real
// folders, files and sockets. Folders of another user are made with chown
// (the tests run as root; elsewhere those cases skip).

#include "Platform/InstanceLock.h"
#include "Platform/PeerCredentials.h"
#include "Platform/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/ScopedVariable.h"

using Platform::InstanceLock;
using Platform::PeerCredentials;
using Platform::RuntimeFolder;
using Problem = Platform::RuntimeFolderRefusal::Problem;

namespace {

using Variable = TestSupport::ScopedVariable;

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void giveAway(const std::string& path) {
    ASSERT_EQ(::chown(path.c_str(), TestSupport::anotherUser.first, TestSupport::anotherUser.second), 0);
}

} // namespace

TEST(RuntimeFolder, TheSessionsFolderWhenItIsPrivateElseOneOfTheProgramsOwn) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // Prepares the sandbox; the value for XDG_RUNTIME_DIR (nothing: unset).
        std::optional<std::string> (*prepare)(const TestSupport::TempDir&);
        bool session; // the session's folder is used, else the fallback
        bool needsRoot;
    };
    const std::vector<Case> cases{
        {"private session folder", [](const TestSupport::TempDir& d) -> std::optional<std::string> { return d.makeDirectory("run", 0700); }, true, false},
        {"trailing slash", [](const TestSupport::TempDir& d) -> std::optional<std::string> { return d.makeDirectory("run", 0700) + "/"; }, true, false},
        {"unset", [](const TestSupport::TempDir&) -> std::optional<std::string> { return std::nullopt; }, false, false},
        {"empty", [](const TestSupport::TempDir&) -> std::optional<std::string> { return std::string(); }, false, false},
        {"relative", [](const TestSupport::TempDir&) -> std::optional<std::string> { return std::string("run"); }, false, false},
        {"missing", [](const TestSupport::TempDir& d) -> std::optional<std::string> { return d.file("nothing-here"); }, false, false},
        {"open to others", [](const TestSupport::TempDir& d) -> std::optional<std::string> { return d.makeDirectory("run", 0755); }, false, false},
        {"a link to a private folder", [](const TestSupport::TempDir& d) -> std::optional<std::string> {
             const std::string target = d.makeDirectory("real", 0700);
             if (::symlink(target.c_str(), d.file("run").c_str()) != 0) return std::nullopt;
             return d.file("run");
         }, false, false},
        {"another user's", [](const TestSupport::TempDir& d) -> std::optional<std::string> {
             const std::string path = d.makeDirectory("run", 0700);
             giveAway(path);
             return path;
         }, false, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) continue;
        TestSupport::TempDir sandbox("qv-runtime-");
        const std::string tmp = sandbox.makeDirectory("tmp", 01777);
        const auto session = c.prepare(sandbox);
        const Variable runtime("XDG_RUNTIME_DIR", session);
        const Variable temporary("TMPDIR", tmp);
        const auto folder = RuntimeFolder::privateFolder("qv-test");
        ASSERT_TRUE(folder) << c.name << ": " << folder.error().description();
        if (c.session) {
            EXPECT_EQ(*folder, sandbox.file("run")) << c.name;
        } else {
            EXPECT_EQ(*folder, tmp + "/qv-test-" + std::to_string(::getuid())) << c.name;
            EXPECT_EQ(modeOf(*folder), 0700u) << c.name;
        }
        EXPECT_TRUE(RuntimeFolder::check(*folder)) << c.name;
    }
}

TEST(RuntimeFolder, AFallbackFolderThatIsNotPrivateIsRefusedOrClosed) {
    const std::string suffix = "qv-test-" + std::to_string(::getuid());
    {
        // This user's, but open to others: closed to 0700 and used.
        TestSupport::TempDir sandbox("qv-runtime-");
        const std::string own = sandbox.makeDirectory(suffix, 0777);
        ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
        const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
        const Variable temporary("TMPDIR", sandbox.path());
        ASSERT_EQ(RuntimeFolder::privateFolder("qv-test"), own);
        EXPECT_EQ(modeOf(own), 0700u);
    }
    {
        // A link in its place, even to a private folder of this user: refused.
        TestSupport::TempDir sandbox("qv-runtime-");
        const std::string target = sandbox.makeDirectory("elsewhere", 0700);
        ASSERT_EQ(::symlink(target.c_str(), sandbox.file(suffix).c_str()), 0);
        const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
        const Variable temporary("TMPDIR", sandbox.path());
        const auto folder = RuntimeFolder::privateFolder("qv-test");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().problem, Problem::notAFolder);
    }
    if (::geteuid() == 0) {
        // Made by another user beforehand: refused, never closed or used.
        TestSupport::TempDir sandbox("qv-runtime-");
        const std::string foreign = sandbox.makeDirectory(suffix, 0777);
        ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
        giveAway(foreign);
        const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
        const Variable temporary("TMPDIR", sandbox.path());
        const auto folder = RuntimeFolder::privateFolder("qv-test");
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().problem, Problem::foreignOwner);
        EXPECT_EQ(folder.error().owner, TestSupport::anotherUser.first);
        EXPECT_EQ(modeOf(foreign), 0777u) << "left as it was";
        EXPECT_EQ(folder.error().description(), "the folder " + foreign + " belongs to another user (uid 65534)");
    }
}

TEST(RuntimeFolder, AFolderWithNoRoomForTheSocketIsPassedOver) {
    const std::string socketName = "quorvel-vardle.handover";
    TestSupport::TempDir sandbox("qv-runtime-");
    const std::string tmp = sandbox.makeDirectory("tmp", 01777);
    const std::string fallback = tmp + "/qv-test-" + std::to_string(::getuid());
    // A private session folder of 120 characters: a socket in it cannot be named.
    const std::string longRun = sandbox.makeDirectory(std::string(120 - sandbox.path().size() - 1, 'r'), 0700);
    ASSERT_EQ(longRun.size(), 120u);
    {
        const Variable runtime("XDG_RUNTIME_DIR", longRun);
        const Variable temporary("TMPDIR", tmp);
        EXPECT_EQ(RuntimeFolder::privateFolder("qv-test"), longRun) << "without a socket it serves";
        EXPECT_EQ(RuntimeFolder::privateFolder("qv-test", socketName), fallback);
        EXPECT_EQ(modeOf(fallback), 0700u);
    }
    {
        // Just long enough: the socket's path is 107 bytes, the most an address holds.
        const std::string edge = sandbox.makeDirectory(std::string(107 - socketName.size() - 1 - sandbox.path().size() - 1, 'e'), 0700);
        ASSERT_EQ((edge + "/" + socketName).size(), 107u);
        const Variable runtime("XDG_RUNTIME_DIR", edge);
        const Variable temporary("TMPDIR", tmp);
        EXPECT_EQ(RuntimeFolder::privateFolder("qv-test", socketName), edge);
        const Variable longer("XDG_RUNTIME_DIR", edge + "e");
        ASSERT_EQ(::mkdir((edge + "e").c_str(), 0700), 0);
        EXPECT_EQ(RuntimeFolder::privateFolder("qv-test", socketName), fallback);
    }
    {
        // The fallback too long as well: refused, and nothing is made.
        const Variable runtime("XDG_RUNTIME_DIR", longRun);
        const Variable temporary("TMPDIR", longRun);
        const auto folder = RuntimeFolder::privateFolder("qv-test", socketName);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().problem, Problem::tooLong);
        EXPECT_EQ(folder.error().path, longRun + "/qv-test-" + std::to_string(::getuid()));
        EXPECT_NE(::access(folder.error().path.c_str(), F_OK), 0);
        EXPECT_EQ(folder.error().description(),
                  "the path of the folder " + folder.error().path + " is too long for a socket in it");
    }
}

TEST(InstanceLock, OneHolderAtATimeNamedByItsProcessId) {
    TestSupport::TempDir folder("qv-lock-");
    const std::string path = folder.file("instance.lock");
    EXPECT_EQ(InstanceLock::holder(path), std::nullopt) << "no file yet";
    {
        auto first = InstanceLock::take(path);
        ASSERT_TRUE(first);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(InstanceLock::holder(path), static_cast<std::int32_t>(::getpid()));
        // Another open of the same file (as another launch makes) finds it held.
        const auto second = InstanceLock::take(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), InstanceLock::Problem::held);
    }
    EXPECT_TRUE(InstanceLock::take(path)) << "released with its holder";

    // Never through a link.
    ASSERT_EQ(::symlink(path.c_str(), folder.file("link.lock").c_str()), 0);
    const auto linked = InstanceLock::take(folder.file("link.lock"));
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), InstanceLock::Problem::unavailable);
}

TEST(PeerCredentials, TheKernelsWordForTheOtherEnd) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto peer = PeerCredentials::of(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(PeerCredentials::currentUser(), ::getuid());
    EXPECT_EQ(PeerCredentials::of(-1), std::nullopt);
}
