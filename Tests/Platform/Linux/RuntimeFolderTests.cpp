// The private runtime folder, the instance lock and peer credentials on real
// folders, files and sockets. Folders of another user are made with chown
// (the tests run as root; elsewhere those cases skip).

#include "Platform/InstanceLock.h"
#include "Platform/PeerCredentials.h"
#include "Platform/RuntimeFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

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

// The refusal of the fallback folder "qv-test", or nothing when one is used.
std::optional<Platform::RuntimeFolderRefusal> refusalAsRoot() {
    const auto folder = RuntimeFolder::privateFolder("qv-test");
    if (folder) return std::nullopt;
    return folder.error();
}

// The same, asked by a child process running as user: its problem, owner,
// mode and path come back through a pipe.
std::optional<Platform::RuntimeFolderRefusal> refusalAs(std::pair<uid_t, gid_t> user) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.second) != 0 || ::setuid(user.first) != 0) ::_exit(2);
        const auto folder = RuntimeFolder::privateFolder("qv-test");
        const std::string answer = folder ? std::string("used")
                                          : fmt::format("{} {} {} {}", static_cast<int>(folder.error().problem),
                                                        folder.error().owner, folder.error().mode, folder.error().path);
        const bool written = ::write(pipeEnds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child as uid " << user.first << " did not answer (status " << status << ")";
        return std::nullopt;
    }
    if (answer == "used") return std::nullopt;
    Platform::RuntimeFolderRefusal refusal;
    std::istringstream words(answer);
    int problem = 0;
    words >> problem >> refusal.owner >> refusal.mode;
    words.get();
    std::getline(words, refusal.path);
    refusal.problem = static_cast<Problem>(problem);
    return refusal;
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
}

// A fallback folder made beforehand by another account is refused as theirs,
// whatever its mode, and left as it was: checked by root (who may open any
// folder) and by an ordinary account (who cannot open another's private
// folder at all, only see its owner).
TEST(RuntimeFolder, AFallbackFolderMadeByAnotherUserIsRefusedAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    struct Case {
        unsigned mode;
        bool checkedByRoot; // else by anotherUser, in a child process, on a folder of root's
    };
    const std::vector<Case> cases{{0700, true}, {0755, true}, {0777, true}, {0700, false}, {0755, false}};
    for (const Case& c : cases) {
        const std::string name = fmt::format("mode {:04o}, checked by {}", c.mode, c.checkedByRoot ? "root" : "nobody");
        const uid_t checker = c.checkedByRoot ? 0 : TestSupport::anotherUser.first;
        const uid_t owner = c.checkedByRoot ? TestSupport::anotherUser.first : 0;
        // In the shared temporary folder, where the other account can reach
        // the sandbox (this test's own temporary folder may be private).
        std::optional<Variable> shared;
        if (!c.checkedByRoot) shared.emplace("TMPDIR", "/tmp");
        TestSupport::TempDir sandbox("qv-runtime-");
        shared.reset();
        ASSERT_EQ(::chmod(sandbox.path().c_str(), 01777), 0) << name;
        const std::string folder = sandbox.makeDirectory("qv-test-" + std::to_string(checker), c.mode);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0) << name;
        if (owner != 0) giveAway(folder);
        const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
        const Variable temporary("TMPDIR", sandbox.path());

        const auto refusal = c.checkedByRoot ? refusalAsRoot() : refusalAs(TestSupport::anotherUser);
        ASSERT_TRUE(refusal) << name << ": the folder was used";
        EXPECT_EQ(refusal->problem, Problem::foreignOwner) << name;
        EXPECT_EQ(refusal->owner, owner) << name;
        EXPECT_EQ(refusal->description(), fmt::format("the folder {} belongs to another user (uid {})", folder, owner))
            << name;
        EXPECT_EQ(modeOf(folder), c.mode) << name << ": left as it was";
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
