// The notifier, through the live notification sender, against a fake
// notification server on a private bus that the test starts (a dbus-daemon of
// its own, with no service activation), and with no bus at all.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "Platform/Qt/NotificationSender.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelVardle/App/Notifier.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

using namespace AppTestSupport;
using QuorvelVardle::Notifier;

// The fake server: answers GetCapabilities and Notify as told, records what it
// was sent.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // The arguments of one Notify call that the tests look at; the replaced id, icon and actions
    // are dropped.
    struct Received {
        QString application;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
    };

    // Set this and the two flags below before a notifier call is made, since the slots read them
    // when a request arrives.
    QStringList capabilities{QStringLiteral("body")};
    bool refuseNotify = false;
    bool neverAnswer = false;
    std::vector<Received> received;

public slots:
    QStringList GetCapabilities() {
        // A delayed reply makes Qt ignore the return value, and no reply is sent later, so the
        // caller is left to its own time-out.
        if (neverAnswer) setDelayedReply(true);
        return capabilities;
    }
    // Qt derives the D-Bus signature from these parameter types. Unused ones stay in place without
    // a name, because leaving one out would stop the call from matching.
    uint Notify(const QString& application, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout) {
        if (refuseNotify) {
            // The error is the reply, so the 0 returned after it is not sent. A refused request is
            // not recorded either.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
            return 0;
        }
        received.push_back({application, summary, body, hints, timeout});
        // Ids are the count after the append, so they start at 1 and differ from each other.
        return static_cast<uint>(received.size());
    }
};

namespace {

// A private bus: a dbus-daemon with its own configuration (no service files,
// so nothing is ever activated), ended with the test.
class PrivateBus {
public:
    // Writes the configuration, starts the daemon and waits up to 20 s for the address it prints.
    // If no line comes, address_ stays empty, which is what isUp() reports.
    PrivateBus() {
        const std::string socket = folder_.file("bus");
        const std::string config = folder_.write(
            "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                socket +
                "</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        TestSupport::ChildOptions options;
        // With --nofork the daemon stays the direct child, so terminate() reaches it. The 1 is the
        // descriptor to print to, standard output, which is piped to this process.
        options.argv = {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"};
        options.stdoutPipe = true;
        daemon_.emplace(options);
        if (const auto line = daemon_->readLine(std::chrono::seconds(20))) address_ = QString::fromStdString(*line);
    }
    ~PrivateBus() {
        // Qt keeps named connections in a table for the whole process, so each one is dropped by
        // name before its daemon ends. Otherwise a later test using the same name would get the
        // old connection.
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        if (daemon_) daemon_->terminate();
    }

    bool isUp() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared before daemon_ and so destroyed after it: the folder with the socket and
    // configuration outlasts the process using them.
    TestSupport::TempDir folder_{"qv-bus-"};
    std::optional<TestSupport::ChildProcess> daemon_;
    QString address_;
    std::vector<QString> names_;
};

class NotifierTest : public ::testing::Test {
protected:
    // The first member is destroyed last, so the bus outlives the server object and both
    // connection handles.
    PrivateBus bus;
    FakeNotificationServer server;
    std::optional<QDBusConnection> client;
    std::optional<QDBusConnection> serverConnection;

    void SetUp() override {
        ASSERT_TRUE(bus.isUp()) << "the private bus did not start";
        // Client and server have separate connections, so calls pass through the daemon as they
        // would between two programs.
        client = bus.connect(QStringLiteral("qv-notifier-client"));
        ASSERT_TRUE(client->isConnected());
    }

    // Puts the fake server on the bus. Tests that want nobody to answer leave this call out.
    void serve() {
        serverConnection = bus.connect(QStringLiteral("qv-notifier-server"));
        ASSERT_TRUE(serverConnection->isConnected());
        // The object is registered before the name, so whoever finds the name also finds something
        // there to answer.
        ASSERT_TRUE(serverConnection->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                                     QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverConnection->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    // The live sender on the test's bus.
    Notifier::Options options(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        Platform::NotificationSender::Options sending;
        // The lambda holds its own copy of the connection handle and does not depend on the
        // fixture's optional.
        const QDBusConnection connection = *client;
        sending.bus = [connection] { return std::optional<QDBusConnection>(connection); };
        sending.timeout = timeout;
        Notifier::Options result;
        result.sender = std::make_shared<Platform::NotificationSender>(sending);
        // A fixed time makes the identifier predictable; its text form ends the identifier as
        // "-1800000000.5".
        result.clock = [] { return 1800000000.5; };
        return result;
    }

    // Runs a notifier call to its end on the event loop.
    static std::optional<bool> run(QCoro::Task<bool> task) {
        auto answer = std::make_shared<std::optional<bool>>();
        whenDone(std::move(task), answer);
        // The result of the wait needs no check: after 20 s without an answer the optional is
        // still empty, which equals neither true nor false, so the caller's expectation fails.
        spinUntil([&] { return answer->has_value(); }, 20000);
        return *answer;
    }
};

TEST_F(NotifierTest, PostsTitleBodyAndIdentifier) {
    serve();
    Notifier notifier(options());
    EXPECT_EQ(run(notifier.post("runawaySession", "Codex is running away", "~/Code/shop <main> & more")), true);
    ASSERT_EQ(server.received.size(), 1u);
    const auto& got = server.received[0];
    EXPECT_EQ(got.application, "Quorvel Vardle");
    EXPECT_EQ(got.summary, "Codex is running away");
    // No body markup announced: the texts go as they are.
    EXPECT_EQ(got.body, "~/Code/shop <main> & more");
    EXPECT_EQ(got.hints.value(Platform::NotificationSender::identifierHint).toString(), "runawaySession-1800000000.5");
    // -1 leaves it to the server how long the notification is shown.
    EXPECT_EQ(got.timeout, -1);
}

TEST_F(NotifierTest, EscapesForServersWithMarkup) {
    server.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    serve();
    Notifier notifier(options());
    // The body ends in the byte ff, which is not valid UTF-8, and both texts hold characters that
    // markup would interpret.
    EXPECT_EQ(run(notifier.post("publicListener", "<b>nc</b> & co", "a<b>\xff")), true);
    ASSERT_EQ(server.received.size(), 1u);
    // The title is escaped as well as the body.
    EXPECT_EQ(server.received[0].summary, "&lt;b&gt;nc&lt;/b&gt; &amp; co");
    // Invalid UTF-8 is repaired before it is sent.
    EXPECT_EQ(server.received[0].body, QString::fromUtf8("a&lt;b&gt;\xef\xbf\xbd"));
}

TEST_F(NotifierTest, ARefusedRequestIsFalse) {
    server.refuseNotify = true;
    serve();
    Notifier notifier(options());
    // GetCapabilities still answers here and only Notify is refused, so post() fails while
    // requestPermission() succeeds.
    EXPECT_EQ(run(notifier.post("containerStorage", "t", "b")), false);
    // Permission only needs a server that answers.
    EXPECT_EQ(run(notifier.requestPermission()), true);
}

TEST_F(NotifierTest, NoServerAnswersFalseWithoutWaitingForTheTimeOut) {
    // The time-out is a minute; the bus answers at once that nobody owns the name.
    Notifier notifier(options(std::chrono::seconds(60)));
    // run() gives up after 20 s with an empty result, which is not false. Passing therefore shows
    // that the answer came well before the sender's 60 s.
    EXPECT_EQ(run(notifier.post("publicListener", "t", "b")), false);
    EXPECT_EQ(run(notifier.requestPermission()), false);
}

TEST_F(NotifierTest, AServerThatNeverAnswersTimesOut) {
    server.neverAnswer = true;
    serve();
    // A short time-out, far below the 20 s of run(), so that the sender gives up first and returns
    // false.
    Notifier notifier(options(std::chrono::milliseconds(300)));
    EXPECT_EQ(run(notifier.post("publicListener", "t", "b")), false);
    // The server holds back only its reply about capabilities. Nothing received means that Notify
    // is not sent when that question fails.
    EXPECT_TRUE(server.received.empty());
}

TEST_F(NotifierTest, ANotifierReleasedWhileItWaits) {
    serve();
    auto notifier = std::make_unique<Notifier>(options());
    auto task = notifier->post("publicListener", "t", "b");
    // The notifier is destroyed between the start of the request and its answer. The task has to
    // finish without it, so code in post() may not touch the object after a wait.
    notifier.reset();
    EXPECT_EQ(run(std::move(task)), true);
}

TEST(NotifierWithoutBus, NoSessionBusIsFalse) {
    // The test program runs with no session bus address and no bus socket in
    // its runtime folder.
    ASSERT_EQ(Platform::NotificationSender::sessionBus(), std::nullopt);
    Notifier notifier;
    auto posted = std::make_shared<std::optional<bool>>();
    whenDone(notifier.post("publicListener", "t", "b"), posted);
    ASSERT_TRUE(spinUntil([&] { return posted->has_value(); }));
    EXPECT_EQ(*posted, false);
    auto permitted = std::make_shared<std::optional<bool>>();
    whenDone(notifier.requestPermission(), permitted);
    ASSERT_TRUE(spinUntil([&] { return permitted->has_value(); }));
    EXPECT_EQ(*permitted, false);
}

TEST(NotifierIdentifier, KindCodeAndShortestSeconds) {
    // Seconds are written with the fewest digits that still identify the number: 0.1 stays "0.1",
    // and a whole number keeps one decimal, as in "1800000000.0".
    EXPECT_EQ(Notifier::identifier("publicListener", 1800000000.0), "publicListener-1800000000.0");
    EXPECT_EQ(Notifier::identifier("runawaySession", 1800000000.25), "runawaySession-1800000000.25");
    EXPECT_EQ(Notifier::identifier("containerStorage", 1765432109.123456), "containerStorage-1765432109.123456");
    EXPECT_EQ(Notifier::identifier("publicListener", 0.1), "publicListener-0.1");
    // Two notifications of one kind within the same second still get different identifiers.
    EXPECT_NE(Notifier::identifier("publicListener", 1800000000.25), Notifier::identifier("publicListener", 1800000000.5));
    // Only &, < and > are replaced; quotes stay. Each character is escaped once, so the & of a new
    // "&lt;" must not be escaped again into "&amp;lt;".
    EXPECT_EQ(Platform::NotificationSender::escapeMarkup("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d\"e'");
}

} // namespace

#include "NotifierTests.moc"
