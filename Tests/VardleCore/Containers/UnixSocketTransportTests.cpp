/*
 * Pins down what UnixSocketTransport::get puts on the wire, what it hands back, and which
 * TransportError a failure carries. Most tests run a FakeEngineServer whose handler plays the peer
 * by sending, pausing or returning at once, then compare the raw result; the path and connect
 * tests use plain sockets, files or missing paths instead. One distinction runs through the cases:
 * a close by the peer ends the answer successfully, even when it is empty or cut short, while a
 * time-out, a deadline or the size cap gives an error.
 */
#include "VardleCore/Containers/UnixSocketTransport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "FakeEngine.h"

namespace {

using namespace VardleCore;
using EngineTesting::FakeEngineServer;
using EngineTesting::ShortTempDir;
using namespace std::chrono_literals;

// What follows the request target on the wire. It starts with the space after the target and ends
// with the blank line, so "GET " + path + this tail is a complete request.
constexpr std::string_view fixedRequestTail =
    " HTTP/1.1\r\nHost: docker\r\nAccept: application/json\r\nUser-Agent: QuorvelVardle\r\nConnection: close\r\n\r\n";

TEST(UnixSocketTransport, SendsExactlyTheRequestBytes) {
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        EngineTesting::sendAll(c.fd, EngineTesting::httpAnswer(200, "[]"));
    });
    ASSERT_TRUE(server.listening());
    const UnixSocketTransport transport(server.socketPath(), 5);

    const auto answer = transport.get("/containers/json?all=1");
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    // The whole answer is compared, status line and headers included: the transport does no HTTP
    // decoding.
    EXPECT_EQ(*answer, EngineTesting::httpAnswer(200, "[]"));

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "GET /containers/json?all=1 HTTP/1.1\r\n"
              "Host: docker\r\n"
              "Accept: application/json\r\n"
              "User-Agent: QuorvelVardle\r\n"
              "Connection: close\r\n"
              "\r\n");
    // The 4 stands for "GET ": 99 bytes of tail plus 4 make 103 fixed bytes, so the request for
    // "/x" is 105 bytes long.
    EXPECT_EQ(fixedRequestTail.size() + 4, 103u);
    EXPECT_EQ(UnixSocketTransport::requestBytes("/x"), std::string("GET /x") + std::string(fixedRequestTail));
}

TEST(UnixSocketTransport, SendsNonAsciiPathBytesUnchanged) {
    // The handler sends nothing, so get() succeeds with no answer bytes and only the recorded
    // request matters.
    FakeEngineServer server([](const FakeEngineServer::Connection&) {});
    ASSERT_TRUE(server.listening());
    // Holds a two-byte UTF-8 letter and an existing percent escape: the first must not be escaped,
    // nor the second decoded or escaped again.
    const std::string path = "/containers/caf\xC3\xA9/json?x=%7B";
    EXPECT_TRUE(UnixSocketTransport(server.socketPath(), 5).get(path).has_value());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET " + path + std::string(fixedRequestTail));
}

TEST(UnixSocketTransport, RefusesBadRequestPathsBeforeAnySocket) {
    // The socket path does not exist: a path check that came after the
    // connect would report connectFailed instead.
    const UnixSocketTransport transport("/nonexistent/engine.sock", 1);
    // A target must begin with a slash and hold no space, CR or LF. A space would end the target
    // early in the request line, and a line break could start another header.
    for (const std::string path : {"", "containers/json", "/x y", "/a\rb", "/a\nb", "/a\r\nb", " /x"}) {
        const auto answer = transport.get(path);
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), TransportError::invalidPath()) << path;
    }
}

TEST(UnixSocketTransport, SocketPathLengthLimit) {
    ShortTempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // A listening socket whose path is exactly 103 bytes long.
    std::string path = dir.path() + "/";
    // Pads the name to the limit whatever the folder's length: a 20-byte folder plus the slash
    // makes 21, so 82 letters are added.
    path += std::string(103 - path.size(), 's');
    ASSERT_EQ(path.size(), 103u);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy writes no terminating zero; the zero-initialised address supplies it, which is
    // why one byte is held back.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // accept() blocks until get() connects, so it needs its own thread. Closing without an answer
    // is what makes the expected result an empty string.
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0) ::close(fd);
    });
    const auto connected = UnixSocketTransport(path, 2).get("/_ping");
    // Joined before the assertion on the result: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    peer.join();
    ::close(listener);
    ASSERT_TRUE(connected.has_value()) << connected.error().description();
    EXPECT_EQ(*connected, "");

    // One byte more, 104, is refused, which fixes 103 as the last accepted length.
    EXPECT_EQ(UnixSocketTransport(path + "s", 1).get("/_ping").error(), TransportError::socketPathTooLong());
    // An empty socket path shares this error kind, although it is not too long.
    EXPECT_EQ(UnixSocketTransport("", 1).get("/_ping").error(), TransportError::socketPathTooLong());
}

TEST(UnixSocketTransport, ConnectFailuresCarryTheSystemErrorNumber) {
    ShortTempDir dir;
    EXPECT_EQ(UnixSocketTransport(dir.path() + "/missing.sock", 1).get("/_ping").error(),
              TransportError::connectFailed(ENOENT));

    // A socket file that nobody listens on any more.
    const std::string stale = dir.path() + "/stale.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    stale.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // Closing the descriptor did not remove the file, so connect finds the name but no listener:
    // ECONNREFUSED, not ENOENT.
    EXPECT_EQ(UnixSocketTransport(stale, 1).get("/_ping").error(), TransportError::connectFailed(ECONNREFUSED));

    // A plain file is not a socket.
    const std::string plain = dir.path() + "/plain";
    // The temporary stream closes at the end of this statement, so the file exists before the
    // connect.
    std::ofstream(plain) << "x";
    EXPECT_EQ(UnixSocketTransport(plain, 1).get("/_ping").error(), TransportError::connectFailed(ECONNREFUSED));
}

TEST(UnixSocketTransport, GathersALargeAnswerSentInPieces) {
    std::string body(200000, '\0');
    // The alphabet repeats every 26 bytes and 7001 leaves a remainder of 7, so a lost piece in the
    // middle shifts the letters after it and the comparison fails.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    FakeEngineServer server([&body](const FakeEngineServer::Connection& c) {
        // Makes 29 sends: 28 of 7001 bytes and a last one of 3972, which substr shortens by
        // itself.
        for (std::size_t at = 0; at < body.size(); at += 7001) {
            EngineTesting::sendAll(c.fd, std::string_view(body).substr(at, 7001));
            // 70010 is ten pieces, so the pauses fall after the pieces at 0, 70010 and 140020, and
            // the reader has to cope with gaps in the stream.
            if (at % 70010 == 0) c.pause(2ms);
        }
    });
    const auto answer = UnixSocketTransport(server.socketPath(), 5).get("/big");
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_EQ(*answer, body);
}

TEST(UnixSocketTransport, PeerThatClosesAtOnceGivesEmptyData) {
    FakeEngineServer server([](const FakeEngineServer::Connection&) {}, /*readRequest=*/false);
    const auto answer = UnixSocketTransport(server.socketPath(), 2).get("/_ping");
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_EQ(*answer, "");
}

TEST(UnixSocketTransport, PeerThatClosesBeforeTakingTheRequestGivesEmptyData) {
    // A request far larger than the socket buffer cannot be taken whole by a
    // peer that never reads: the send meets the closed end (EPIPE or a reset),
    // which is the peer's close, not a failed write.
    FakeEngineServer server([](const FakeEngineServer::Connection&) {}, /*readRequest=*/false);
    // 4 << 20 is 4,194,304 letters after the slash.
    const auto answer = UnixSocketTransport(server.socketPath(), 2).get("/" + std::string(4 << 20, 'a'));
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_EQ(*answer, "");
}

TEST(UnixSocketTransport, EarlyCloseInTheMiddleOfAnAnswerGivesThePartialBytes) {
    // The transport does not look at lengths: a cut answer is returned as it
    // came, and the parser then reports it incomplete.
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        // Announces 10 body bytes but sends only 4 before the close.
        EngineTesting::sendAll(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
    });
    const auto answer = UnixSocketTransport(server.socketPath(), 2).get("/version");
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_EQ(*answer, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
}

TEST(UnixSocketTransport, SilentPeerTimesOutAndDropsThePartialAnswer) {
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        EngineTesting::sendAll(c.fd, "HTTP/1.1 200 OK\r\n");
        // Longer than the 1 s read time-out, so the transport gives up while the connection is
        // still open.
        c.pause(5s);
    });
    // A long exchange deadline, so that the 1 s read time-out is what ends it.
    const UnixSocketTransport transport(server.socketPath(), 1, {60s, UnixSocketTransport::defaultMaxResponseBytes});
    const auto answer = transport.get("/version");
    ASSERT_FALSE(answer.has_value());
    // EAGAIN is what a socket read reports when its receive time-out runs out. The status line
    // already received is not handed over.
    EXPECT_EQ(answer.error(), TransportError::ioFailed(EAGAIN));
}

TEST(UnixSocketTransport, SlowDripIsCutOffByTheExchangeDeadline) {
    // One byte every 20 ms never trips the 1 s read time-out; the deadline of
    // the whole exchange ends it.
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        // Ends once a send fails, as it does after the transport has hung up, or when the pause
        // returns false.
        while (EngineTesting::sendAll(c.fd, "x") && c.pause(20ms)) {
        }
    });
    const UnixSocketTransport transport(server.socketPath(), 1, {600ms, UnixSocketTransport::defaultMaxResponseBytes});
    const auto started = std::chrono::steady_clock::now();
    const auto answer = transport.get("/version");
    ASSERT_FALSE(answer.has_value());
    // ETIMEDOUT marks the deadline of the whole exchange, so a caller can tell it from the EAGAIN
    // of a single silent read.
    EXPECT_EQ(answer.error(), TransportError::ioFailed(ETIMEDOUT));
    // Far above the 600 ms deadline: this catches an exchange that runs on, and does not measure
    // how exact the cut-off is.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(UnixSocketTransport, DefaultDeadlineIsTwiceTheTimeout) {
    EXPECT_EQ(UnixSocketTransport("/x", 5).limits().deadline, 10s);
    // Doubling zero would leave no time at all; the deadline is 1 s here instead.
    EXPECT_EQ(UnixSocketTransport("/x", 0).limits().deadline, 1s);
    EXPECT_EQ(UnixSocketTransport("/x", 30).limits().maxResponseBytes, UnixSocketTransport::defaultMaxResponseBytes);
}

TEST(UnixSocketTransport, EndlessStreamIsCutOffBySizeCap) {
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        const std::string block(65536, 'y');
        // Stops on the server's stop flag as well as on a failed send, so the handler does not
        // outlive the test.
        while (!c.stopping->load() && EngineTesting::sendAll(c.fd, block)) {
        }
    });
    // The cap equals 16 blocks of 65536 bytes. With a 60 s deadline and a peer that keeps sending,
    // the cap is what ends the exchange, reported as EMSGSIZE.
    const UnixSocketTransport transport(server.socketPath(), 5, {60s, 1024 * 1024});
    const auto answer = transport.get("/events");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), TransportError::ioFailed(EMSGSIZE));
}

// The cap is inclusive: 1000 bytes under a cap of 1000 pass, so reaching the cap must not count as
// exceeding it before the peer's close is seen.
TEST(UnixSocketTransport, AnswerOfExactlyTheCapIsAccepted) {
    FakeEngineServer server([](const FakeEngineServer::Connection& c) {
        EngineTesting::sendAll(c.fd, std::string(1000, 'z'));
    });
    const UnixSocketTransport transport(server.socketPath(), 5, {60s, 1000});
    const auto answer = transport.get("/x");
    ASSERT_TRUE(answer.has_value()) << answer.error().description();
    EXPECT_EQ(answer->size(), 1000u);
}

TEST(UnixSocketTransport, PeerGoneBeforeTheRequestRaisesNoSignal) {
    // The peer closes without reading: writing may fail with EPIPE, which must
    // come back as an error (or an empty answer), never as SIGPIPE.
    FakeEngineServer server([](const FakeEngineServer::Connection&) {}, /*readRequest=*/false);
    // Whether the close or the write comes first can differ from one attempt to the next, so
    // repeating gives both orders a chance. An unhandled SIGPIPE would kill the process, so
    // getting through the loop is itself part of the check.
    for (int i = 0; i < 20; ++i) {
        const auto answer = UnixSocketTransport(server.socketPath(), 2).get("/" + std::string(4000, 'p'));
        if (!answer) {
            // Only the kind is compared; the error number is left open.
            EXPECT_EQ(answer.error().kind, TransportError::Kind::ioFailed);
        }
    }
}

TEST(TransportError, TextForms) {
    EXPECT_EQ(TransportError::connectFailed(111).description(), "connectFailed(111)");
    EXPECT_EQ(TransportError::ioFailed(11).description(), "ioFailed(11)");
    EXPECT_EQ(TransportError::invalidPath().description(), "invalidPath");
    EXPECT_EQ(TransportError::socketPathTooLong().description(), "socketPathTooLong");
    // Equality takes in both parts: this pair differs only in the number, the next one only in the
    // kind.
    EXPECT_NE(TransportError::ioFailed(11), TransportError::ioFailed(35));
    EXPECT_NE(TransportError::ioFailed(11), TransportError::connectFailed(11));
}

} // namespace
