// The hand-over of a second launch: answered by a listening instance, refused
// with none, a stale socket file replaced, a live one never taken over.

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuorvelVardle/Services/LaunchHandover.h"
#include "Support/TempDir.h"

using QuorvelVardle::LaunchHandover;

namespace {

// Hands over from another thread while this one runs the event loop.
bool handOverWhileServing(const QString& path) {
    QFuture<bool> result = QtConcurrent::run([path] { return LaunchHandover::handOver(path, 10000); });
    while (!result.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result.result();
}

} // namespace

TEST(LaunchHandover, ListeningInstanceReopensForEveryLaunch) {
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/handover");
    int reopened = 0;
    LaunchHandover running;
    ASSERT_TRUE(running.listen([&] { ++reopened; }, path));
    EXPECT_TRUE(handOverWhileServing(path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 2, 10000);
}

TEST(LaunchHandover, NoInstanceMeansNoHandover) {
    TestSupport::TempDir folder;
    EXPECT_FALSE(LaunchHandover::handOver(QString::fromStdString(folder.path() + "/handover"), 1000));
}

TEST(LaunchHandover, StaleSocketIsReplacedLiveOneKept) {
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/handover");
    {
        // A socket file whose listener has gone: bound, never listened, closed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        ASSERT_LT(static_cast<std::size_t>(native.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        ASSERT_TRUE(QFile::exists(path));
    }
    int reopened = 0;
    LaunchHandover second;
    ASSERT_TRUE(second.listen([&] { ++reopened; }, path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 1, 10000);

    // A second listener on a live socket refuses rather than steal it.
    LaunchHandover third;
    EXPECT_FALSE(third.listen(nullptr, path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 2, 10000);
}
