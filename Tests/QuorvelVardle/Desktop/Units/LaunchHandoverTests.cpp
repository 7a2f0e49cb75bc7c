// The hand-over of a second launch: which launches hand over, the window asked
// for reaching the running instance, answered by a listening instance, refused
// with none, a stale socket file replaced, a live one never taken over, a
// line that is no request left unanswered.

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "QuorvelVardle/Desktop/LaunchHandover.h"
#include "Support/TempDir.h"

using QuorvelVardle::LaunchHandover;

namespace {

// Hands over from another thread while this one runs the event loop.
bool handOverWhileServing(const QString& path, LaunchHandover::Request request = {}) {
    QFuture<bool> result =
        QtConcurrent::run([path, request] { return LaunchHandover::handOver(request, path, 10000); });
    while (!result.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result.result();
}

} // namespace

TEST(LaunchHandover, ListeningInstanceReopensForEveryLaunch) {
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/handover");
    int reopened = 0;
    LaunchHandover running;
    ASSERT_TRUE(running.listen([&](const LaunchHandover::Request&) { ++reopened; }, path));
    EXPECT_TRUE(handOverWhileServing(path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 2, 10000);
}

TEST(LaunchHandover, NoInstanceMeansNoHandover) {
    TestSupport::TempDir folder;
    EXPECT_FALSE(LaunchHandover::handOver({}, QString::fromStdString(folder.path() + "/handover"), 1000));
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
    ASSERT_TRUE(second.listen([&](const LaunchHandover::Request&) { ++reopened; }, path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 1, 10000);

    // A second listener on a live socket refuses rather than steal it.
    LaunchHandover third;
    EXPECT_FALSE(third.listen(nullptr, path));
    EXPECT_TRUE(handOverWhileServing(path));
    QTRY_COMPARE_WITH_TIMEOUT(reopened, 2, 10000);
}

TEST(LaunchHandover, OnlyLaunchesAskingForAWindowHandOver) {
    using Request = LaunchHandover::Request;
    struct Case {
        QStringList arguments;
        std::optional<Request> expected;
    };
    const QString program = QStringLiteral("/opt/quorvel-vardle");
    const QString tooLong(static_cast<qsizetype>(LaunchHandover::maxOpenLength + 1), QLatin1Char('x'));
    const std::vector<Case> cases{
        {{program}, Request{}},
        {{}, Request{}},
        {{program, "--open"}, Request{std::string()}},
        {{program, "--open", "settings"}, Request{"settings"}},
        {{program, "--open", "history"}, Request{"history"}},
        {{program, "--open", "no such window"}, Request{"no such window"}},
        {{program, "--open", ""}, Request{std::string()}},
        {{program, "--open", "settings", "--quit-after", "5"}, std::nullopt},
        {{program, "--snapshot", "/tmp/a.png"}, std::nullopt},
        {{program, "--diagnostics", "/tmp/d.json"}, std::nullopt},
        {{program, "--quit-after", "1"}, std::nullopt},
        {{program, "--suite-folder", "/tmp/suite"}, std::nullopt},
        {{program, "--appearance", "dark"}, std::nullopt},
        {{program, "--open", "ports", "--open", "history"}, std::nullopt},
        {{program, "settings"}, std::nullopt},
        {{program, "--open", "a\nb"}, std::nullopt},
        {{program, "--open", tooLong}, std::nullopt},
        {{program, "--open", tooLong.left(static_cast<qsizetype>(LaunchHandover::maxOpenLength))},
         Request{tooLong.left(static_cast<qsizetype>(LaunchHandover::maxOpenLength)).toStdString()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaunchHandover::requestFor(c.arguments), c.expected) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(LaunchHandover, TheWindowAskedForReachesTheRunningInstance) {
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/handover");
    std::vector<LaunchHandover::Request> received;
    LaunchHandover running;
    ASSERT_TRUE(running.listen([&](const LaunchHandover::Request& request) { received.push_back(request); }, path));
    const std::vector<LaunchHandover::Request> sent{
        {"settings"}, {}, {std::string()}, {"history"}, {"Einstellungen ü"}};
    for (const auto& request : sent) EXPECT_TRUE(handOverWhileServing(path, request));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    EXPECT_EQ(received, sent);
}

TEST(LaunchHandover, ALineThatIsNoRequestIsLeftUnanswered) {
    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/handover");
    int requests = 0;
    LaunchHandover running;
    ASSERT_TRUE(running.listen([&](const LaunchHandover::Request&) { ++requests; }, path));
    for (const QByteArray& line : {QByteArrayLiteral("close everything\n"), QByteArrayLiteral("reopen\nreopen\n"),
                                   QByteArray(4096, 'r')}) {
        QFuture<QByteArray> answer = QtConcurrent::run([path, line] {
            QLocalSocket socket;
            socket.connectToServer(path);
            if (!socket.waitForConnected(10000)) return QByteArrayLiteral("no connection");
            socket.write(line);
            socket.waitForBytesWritten(10000);
            QByteArray got;
            while (socket.waitForReadyRead(3000)) got += socket.readAll();
            return got;
        });
        while (!answer.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(answer.result(), QByteArray()) << line.left(40).toStdString();
    }
    EXPECT_TRUE(handOverWhileServing(path)) << "the instance still answers real requests";
    QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 10000);
}
