// The live desktop services on the real event loop: main-loop jobs and
// timers, inotify folder watches, open requests and the wake signal on a
// private message bus.

#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/AtomicFile.h"
#include "Platform/Qt/QtDesktop.h"
#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"
#include "QuorvelUI/Desktop/DesktopWaits.h"

using namespace Platform;
using TestSupport::TempDir;

using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;

namespace {


} // namespace

TEST(QtMainLoop, PostedJobsRunOnTheMainThreadFromAnyThread) {
    auto loop = qtMainLoop();
    std::atomic<bool> onMain{false};
    std::atomic<int> ran{0};
    std::thread worker([&] {
        loop->post([&] {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            ++ran;
        });
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ran == 1; }));
    EXPECT_TRUE(onMain);
}

TEST(QtMainLoop, DelayedJobsAndTimersRunUntilCancelled) {
    auto loop = qtMainLoop();
    int once = 0;
    int cancelled = 0;
    int ticks = 0;
    auto job = loop->schedule(0.02, [&] { ++once; });
    auto dropped = loop->schedule(0.02, [&] { ++cancelled; });
    dropped->cancel();
    Platform::CancelHandle timer;
    timer = loop->repeat(0.01, 0.001, [&] {
        if (++ticks == 3) timer.reset(); // cancelled from inside its own tick
    });
    ASSERT_TRUE(waitUntil([&] { return once == 1 && ticks == 3; }));
    spin(100);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(ticks, 3);
    // A handle that goes away cancels its job.
    { auto gone = loop->schedule(0.01, [&] { ++cancelled; }); }
    spin(60);
    EXPECT_EQ(cancelled, 0);
}

TEST(QtFolderWatcher, EntriesMadeRemovedOrReplacedInTheFolderAreReportedPerBurst) {
    TempDir dir;
    const std::string folder = dir.makeDirectory("glances", 0700);
    dir.write("glances/inplace.json", "old");
    int changes = 0;
    auto watch = qtFolderWatcher()->watch(folder, [&] { ++changes; });
    ASSERT_NE(watch, nullptr);

    // Several atomic writes at once: one report for the burst.
    for (const char* name : {"a.json", "b.json", "c.json"})
        ASSERT_TRUE(writeFileAtomically(folder + "/" + name, "{}").has_value());
    ASSERT_TRUE(waitUntil([&] { return changes >= 1; }));
    spin(100);
    EXPECT_EQ(changes, 1);

    // Removal counts; writing into an existing file in place and anything
    // beside the folder do not.
    changes = 0;
    ASSERT_EQ(::unlink((folder + "/a.json").c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    changes = 0;
    int fd = ::open((folder + "/inplace.json").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    dir.write("settings.json", "{}");
    ASSERT_TRUE(writeFileAtomically(dir.file("host.lock"), "").has_value());
    spin(150);
    EXPECT_EQ(changes, 0);

    // A cancelled watch reports nothing more.
    watch->cancel();
    ASSERT_TRUE(writeFileAtomically(folder + "/d.json", "{}").has_value());
    spin(150);
    EXPECT_EQ(changes, 0);
}

TEST(QtFolderWatcher, AFolderThatIsMissingOrAFileCannotBeWatched) {
    TempDir dir;
    EXPECT_EQ(qtFolderWatcher()->watch(dir.file("missing"), [] {}), nullptr);
    EXPECT_EQ(qtFolderWatcher()->watch(dir.write("file", ""), [] {}), nullptr);
}

TEST(SessionOpenRequestBus, ARequestReachesOnlyTheObserversOfTheNamedApp) {
    if (!QDBusConnection::sessionBus().isConnected()) QV_LIVE_UNAVAILABLE("no session bus");
    auto bus = sessionOpenRequestBus();
    int vardle = 0;
    int lorrin = 0;
    auto first = bus->observe("vardle", [&] { ++vardle; });
    auto second = bus->observe("lorrin", [&] { ++lorrin; });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    bus->post("vardle"); // this process's own request reaches its own observer
    ASSERT_TRUE(waitUntil([&] { return vardle == 1; }));
    spin(100);
    EXPECT_EQ(lorrin, 0);
    second.reset();
    bus->post("lorrin");
    bus->post("vardle");
    ASSERT_TRUE(waitUntil([&] { return vardle == 2; }));
    EXPECT_EQ(lorrin, 0);
}

TEST(QtSystemEvents, LogindsWakeSignalIsTheEndOfASleepOnly) {
    if (!QDBusConnection::systemBus().isConnected()) QV_LIVE_UNAVAILABLE("no system bus");
    // Stand in for logind on the private bus (its session bus too, see main).
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "fake-logind");
    ASSERT_TRUE(logind.isConnected());
    if (!logind.registerService("org.freedesktop.login1")) GTEST_SKIP() << "not a private bus";
    int woke = 0;
    auto observer = qtSystemEvents()->observeDidWake([&] { ++woke; });
    ASSERT_NE(observer, nullptr);
    spin(100); // the match is in place
    for (bool sleeping : {true, false}) {
        QDBusMessage message = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                          "org.freedesktop.login1.Manager", "PrepareForSleep");
        message << sleeping;
        ASSERT_TRUE(logind.send(message));
    }
    ASSERT_TRUE(waitUntil([&] { return woke == 1; }));
    spin(100);
    EXPECT_EQ(woke, 1);
    observer.reset();
    logind.unregisterService("org.freedesktop.login1");
    QDBusConnection::disconnectFromBus("fake-logind");
}
