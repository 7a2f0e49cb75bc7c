// The host lock on real files in temporary folders. Retries are shortened to
// a few milliseconds; each test waits for conditions, never for fixed times.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UniqueFd.h"
#include "QuorvelSuite/HostLock.h"
#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"

using namespace QuorvelSuite;
using namespace std::chrono_literals;
using TestSupport::TempDir;

namespace {

// Retry pause handed to HostLock::make. The log lines these tests expect still say "retrying every
// 5 s", so that text does not follow this value.
constexpr auto quick = 20ms;

// Checks the condition before it looks at the clock, so a condition that already holds returns at
// once and the limit matters just for failures. The condition runs on the test's thread every 5
// ms, so it may read only state that is safe to share with the lock's thread.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether another open of path could take the lock right now (and gives it back).
bool lockableNow(const std::string& path) {
    // A fresh open is essential: flock belongs to the open file, not the process, so this
    // descriptor competes even with a lock held by the same test. Without O_CREAT a missing file
    // gives false instead of being created. Closing the descriptor on return drops the lock again.
    Platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// One lock together with what its callback reports. The counters are shared pointers because the
// callback keeps its own copies, which stay valid even if it outlives this object.
struct Started {
    std::shared_ptr<HostLock> lock;
    std::shared_ptr<Platform::RecordingLogger> log = std::make_shared<Platform::RecordingLogger>();
    std::shared_ptr<std::atomic<int>> acquired = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> heldInCallback = std::make_shared<std::atomic<bool>>(false);

    explicit Started(std::vector<std::string> paths, bool start = true) {
        lock = HostLock::make(std::move(paths), log, quick);
        if (start) this->start();
    }
    void start() {
        // The callback gets a weak pointer, since a strong one stored inside the lock would keep
        // the lock alive through itself. It stores the held flag before raising the count, so a
        // test that has seen a count of 1 can read the flag without a race.
        lock->start([lock = std::weak_ptr<HostLock>(lock), acquired = acquired, held = heldInCallback] {
            if (auto strong = lock.lock()) held->store(strong->isHeld());
            acquired->fetch_add(1);
        });
    }
    // Runs also when an ASSERT leaves the test early, so no lock stays held or waited for after
    // its test.
    ~Started() { lock->release(); }
};

} // namespace

TEST(HostLock, PathsAreStandardisedWithoutDuplicatesInByteOrder) {
    // The last three paths all reduce to /a/host.lock, which leaves two entries. One common order
    // keeps two holders of the same files from each waiting for the file the other already has.
    auto lock = HostLock::make({"/b/host.lock", "/a/x/../host.lock", "/a/./host.lock", "/a/host.lock"});
    EXPECT_EQ(lock->urls(), (std::vector<std::string>{"/a/host.lock", "/b/host.lock"}));
}

TEST(HostLock, NoLockFileStartsNothing) {
    Started empty({});
    // The constructor has already started it, so this is a second start on an empty list.
    empty.start();
    // That nothing happens cannot be polled for, so the pause gives a wrong callback time to show
    // up.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(empty.lock->isHeld());
    EXPECT_EQ(empty.acquired->load(), 0);
}

TEST(HostLock, AMissingFileIsCreatedPrivateAndEmptyAndLockedOnce) {
    TempDir dir;
    const std::string path = dir.file("host.lock");
    // Two spellings of one file. Were both opened and locked, the second open would wait for the
    // first for good, because flock conflicts between two opens of one file.
    Started first({dir.file("./host.lock"), path});
    ASSERT_TRUE(eventually([&] { return first.acquired->load() == 1; }));
    EXPECT_TRUE(first.heldInCallback->load());
    EXPECT_TRUE(first.lock->isHeld());
    first.start(); // a second start does nothing
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_FALSE(lockableNow(path));
    // Creating the missing file is the normal first run and must not be logged as a problem.
    EXPECT_TRUE(first.log->lines().empty());
}

TEST(HostLock, ASecondLockInTheSameProcessWaitsForTheFirstRelease) {
    TempDir a;
    TempDir b;
    std::vector<std::string> paths{b.file("host.lock"), a.file("host.lock")};
    Started first(paths);
    ASSERT_TRUE(eventually([&] { return first.lock->isHeld(); }));
    Started second(paths);
    // Five retry pauses of 20 ms, enough for the second lock to try while the first still holds
    // both files.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second.lock->isHeld());
    EXPECT_EQ(second.acquired->load(), 0);

    first.lock->release();
    // A descriptor number closed twice could by then belong to another open file, such as one of
    // the second lock's.
    first.lock->release(); // the second release closes nothing
    EXPECT_FALSE(first.lock->isHeld());
    ASSERT_TRUE(eventually([&] { return second.acquired->load() == 1; }));
    EXPECT_TRUE(second.lock->isHeld());
    EXPECT_FALSE(lockableNow(a.file("host.lock")));
    EXPECT_FALSE(lockableNow(b.file("host.lock")));
    EXPECT_TRUE(first.log->lines().empty());
    EXPECT_TRUE(second.log->lines().empty());

    second.lock->release();
    // Checked without polling: release() of a held lock must have closed the files by the time it
    // returns.
    EXPECT_TRUE(lockableNow(a.file("host.lock")));
    EXPECT_TRUE(lockableNow(b.file("host.lock")));
}

TEST(HostLock, AReplacedLockFileIsLockedAgainWithoutAMessage) {
    TempDir dir;
    const std::string path = dir.file("host.lock");
    Started first({path});
    ASSERT_TRUE(eventually([&] { return first.lock->isHeld(); }));
    Started second({path});
    std::this_thread::sleep_for(100ms); // the second is (most likely) blocked on the old file
    // The rename puts a new file under the path while the first lock still holds the old one. A
    // waiter that then gets the old file's lock holds a file no other process can reach by name,
    // so it has to notice the change and open the path again.
    const std::string fresh = dir.write("fresh", "", 0600);
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    first.lock->release();

    ASSERT_TRUE(eventually([&] { return second.lock->isHeld(); }));
    EXPECT_FALSE(lockableNow(path)); // the lock is on the file the path names now
    EXPECT_TRUE(second.log->lines().empty());
}

TEST(HostLock, ALinkAsLockFileIsRefusedAndLoggedOnce) {
    TempDir dir;
    const std::string target = dir.write("target", "", 0600);
    const std::string path = dir.file("host.lock");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    Started linked({path});
    ASSERT_TRUE(eventually([&] { return !linked.log->lines().empty(); }));
    std::this_thread::sleep_for(10 * quick); // several more attempts
    // ELOOP is what open reports for a link when told not to follow it. Comparing the whole list
    // shows that the repeated attempts during the 200 ms added no second line.
    EXPECT_EQ(linked.log->lines(),
              std::vector<std::string>{"cannot open " + path + ": errno " + std::to_string(ELOOP) +
                                       "; retrying every 5 s"});
    EXPECT_FALSE(linked.lock->isHeld());
    // The link's target must stay unlocked, which shows that the link was not followed.
    EXPECT_TRUE(lockableNow(target));
}

TEST(HostLock, AMissingFolderIsLoggedOnceAndTheLockTakenOnceItExists) {
    TempDir dir;
    const std::string path = dir.file("later/host.lock");
    // Creating the lock file does not create its folder, so each attempt ends in ENOENT until the
    // folder appears.
    Started waiting({path});
    ASSERT_TRUE(eventually([&] { return !waiting.log->lines().empty(); }));
    std::this_thread::sleep_for(5 * quick);
    EXPECT_FALSE(waiting.lock->isHeld());
    dir.makeDirectory("later", 0700);
    ASSERT_TRUE(eventually([&] { return waiting.acquired->load() == 1; }));
    EXPECT_EQ(waiting.log->lines(),
              std::vector<std::string>{"cannot open " + path + ": errno " + std::to_string(ENOENT) +
                                       "; retrying every 5 s"});
}

TEST(HostLock, ReleaseWhileWaitingForTheSecondFileGivesEverythingUp) {
    TempDir dir;
    const std::string first = dir.file("a/host.lock");
    const std::string second = dir.file("b/host.lock");
    dir.write("a/host.lock", "", 0600);
    dir.makeDirectory("b", 0700);
    // This test holds the second file itself.
    Platform::UniqueFd blocker(::open(second.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(blocker.get(), LOCK_EX), 0);

    // The paths are given in reverse, yet a/host.lock is locked first because the list is sorted.
    // The thread then holds that one and waits for b/host.lock, which the test has locked.
    Started waiting({second, first});
    ASSERT_TRUE(eventually([&] { return !lockableNow(first); }));
    waiting.lock->release();
    // Closed by release(), or by the thread itself when it had not yet noted it.
    EXPECT_TRUE(eventually([&] { return lockableNow(first); }));
    blocker.reset(); // the thread now gets the second lock and must close it
    ASSERT_TRUE(eventually([&] { return lockableNow(second); }));
    // The check above can succeed before the thread has had its turn at the second file, so this
    // leaves time for a late callback to be counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiting.acquired->load(), 0);
    EXPECT_FALSE(waiting.lock->isHeld());
}

TEST(HostLock, ReleaseBeforeStartEndsAtOnce) {
    TempDir dir;
    // Passing false holds back the start, so that release() comes first.
    Started never({dir.file("host.lock")}, false);
    never.lock->release();
    never.start();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(never.acquired->load(), 0);
    EXPECT_FALSE(never.lock->isHeld());
    // Either outcome is fine: the file was not created, or it exists and nobody holds it.
    EXPECT_TRUE(lockableNow(dir.file("host.lock")) || ::access(dir.file("host.lock").c_str(), F_OK) != 0);
}

TEST(HostLock, ALockFileOfAnotherUserIsNeverTakenAsTheHostLock) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("needs root to give a file to another user");
    TempDir dir;
    const std::string path = dir.write("host.lock", "", 0666);
    // Root may open the file whatever its owner, so the refusal has to come from comparing the
    // owner, not from a failed open.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    Started foreign({path});
    ASSERT_TRUE(eventually([&] { return !foreign.log->lines().empty(); }));
    std::this_thread::sleep_for(10 * quick);
    EXPECT_FALSE(foreign.lock->isHeld());
    EXPECT_EQ(foreign.log->lines(),
              std::vector<std::string>{"cannot lock " + path + ": not owned by this user; retrying every 5 s"});
    // Once the file is the user's own again, the next attempt takes it.
    ASSERT_EQ(::chown(path.c_str(), ::getuid(), ::getgid()), 0);
    // No new start is needed: the same waiting thread keeps retrying after a refusal.
    ASSERT_TRUE(eventually([&] { return foreign.lock->isHeld(); }));
}
