/*
 * Checks how EngineClient turns engine answers into typed values or errors, and which requests it
 * sends to get them. Most tests script raw HTTP answers by request path through the Fixture, then
 * compare both the result and the recorded list of paths. A client without a version memo first
 * asks "/version" and builds the next path from the ApiVersion it reads, so an answer has to be
 * scripted under the versioned path before the call; an unscripted path gets a 404. The last test
 * sends the same kind of read through a Unix socket to a threaded server.
 */
#include "VardleCore/Containers/EngineClient.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "VardleCore/Containers/UnixSocketTransport.h"

namespace {

using namespace VardleCore;
using EngineTesting::httpAnswer;
using EngineTesting::ScriptedTransport;

// The query is the percent-encoded form of {"dangling":["true"]}, with the colon left as it is.
// The scripted transport looks paths up byte for byte, so an equivalent but different encoding
// would get a 404 and break the tests that use this string.
const std::string danglingPath = "/v1.43/images/json?filters=%7B%22dangling%22:%5B%22true%22%5D%7D";

// The transport is declared before the client because members are initialised in declaration order
// and the client is built from it.
struct Fixture {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    EngineClient client{transport};
    // Scripting "/version" after the client exists is early enough: answers are looked up when a
    // request is made, and building the client sends none.
    Fixture() { transport->engine("1.43"); }
};

// Unwraps the EngineError alternative of a failed result. It uses EXPECT rather than ASSERT
// because an ASSERT macro returns void and cannot stand in a function with a return value; a wrong
// outcome is recorded as a failure and a default EngineError goes back to the caller.
template <class T>
EngineError engineError(const EngineResult<T>& result) {
    EXPECT_FALSE(result.has_value());
    // Reading error() of a result that holds a value is undefined, so a success has to leave here.
    if (result) return {};
    // The failure holds one of several error types; the pointer is null when it is, for example, a
    // transport error.
    const auto* error = std::get_if<EngineError>(&result.error().error);
    EXPECT_NE(error, nullptr) << result.error().description();
    return error ? *error : EngineError{};
}

TEST(EngineClient, VersionedPathsOfEveryOperation) {
    Fixture f;
    f.transport->answer("/v1.43/containers/json?all=1", httpAnswer(200, "[]"));
    f.transport->answer("/v1.43/system/df", httpAnswer(200, "{}"));
    f.transport->answer(danglingPath, httpAnswer(200, "[]"));
    f.transport->answer("/v1.43/containers/abc/json", httpAnswer(200, R"({"State":{"Status":"exited"}})"));

    EXPECT_EQ(f.client.version().value(), (EngineVersion{"24.0.7", "1.43"}));
    EXPECT_TRUE(f.client.containers().value().empty());
    // An empty JSON object is enough for a disk usage answer: absent keys give the default values,
    // not an error.
    EXPECT_EQ(f.client.diskUsage().value(), DiskUsage{});
    EXPECT_TRUE(f.client.danglingImageIDs().value().empty());
    EXPECT_EQ(f.client.containerState("abc").value(), std::optional<std::string>("exited"));
    EXPECT_TRUE(f.client.containers().has_value());
    // Eleven requests: version() asks once, and the five reads after it take two each, 1 + 5 * 2.
    // The second containers() call asks "/version" again, which shows that nothing is remembered
    // without a memo.
    EXPECT_EQ(f.transport->paths(),
              (std::vector<std::string>{"/version", "/version", "/v1.43/containers/json?all=1", "/version",
                                        "/v1.43/system/df", "/version", danglingPath, "/version",
                                        "/v1.43/containers/abc/json", "/version", "/v1.43/containers/json?all=1"}));
}

// Clients that share a version memo (the two of one container service) learn
// the version once, from the header of "/_ping" where the engine sends one; a
// versioned request that fails makes the next read learn it again, so an
// engine replaced on the same socket is read at its own version.
TEST(EngineClient, ASharedVersionMemoLearnsTheVersionOnceUntilARequestFails) {
    Fixture f;
    const auto memo = std::make_shared<ApiVersionMemo>();
    const EngineClient counts(f.transport, memo);
    const EngineClient sizes(f.transport, memo);
    // Content-Length 2 matches the body "OK"; the version is carried by the header alone.
    const auto ping = [](const std::string& apiVersion) {
        return "HTTP/1.1 200 OK\r\nApi-Version: " + apiVersion + "\r\nContent-Length: 2\r\n\r\nOK";
    };
    f.transport->answer("/_ping", ping("1.43"));
    f.transport->answer("/v1.43/containers/json?all=1", httpAnswer(200, "[]"));
    f.transport->answer("/v1.43/system/df", httpAnswer(200, "{}"));
    EXPECT_TRUE(counts.containers().has_value());
    EXPECT_TRUE(counts.containers().has_value());
    EXPECT_TRUE(sizes.diskUsage().has_value());
    // Three reads through two clients cost one ping, as the second client finds the version the
    // first one stored.
    EXPECT_EQ(f.transport->paths(), (std::vector<std::string>{"/_ping", "/v1.43/containers/json?all=1",
                                                              "/v1.43/containers/json?all=1", "/v1.43/system/df"}));

    // The engine does not answer once, then another one speaks 1.44.
    f.transport->answer("/v1.43/containers/json?all=1", std::unexpected(TransportError::ioFailed(EAGAIN)));
    // Drops the earlier paths, so that the next comparison starts with the failing request.
    f.transport->clearPaths();
    // The request still goes out at the remembered 1.43. It is not repeated within the same call:
    // the failure is returned and the version is learnt again by the next read.
    EXPECT_FALSE(counts.containers().has_value());
    // The 1.43 path stays scripted to fail, so the following reads can succeed only at the new
    // version.
    f.transport->answer("/_ping", ping("1.44"));
    f.transport->answer("/v1.44/containers/json?all=1", httpAnswer(200, "[]"));
    EXPECT_TRUE(counts.containers().has_value());
    EXPECT_TRUE(counts.containers().has_value());
    EXPECT_EQ(f.transport->paths(),
              (std::vector<std::string>{"/v1.43/containers/json?all=1", "/_ping", "/v1.44/containers/json?all=1",
                                        "/v1.44/containers/json?all=1"}));

    // A ping without the header (or a refused one): "/version" tells, once.
    f.transport->answer("/v1.43/containers/json?all=1", httpAnswer(200, "[]"));
    // Neither answer carries an Api-Version header. The fixture's "/version" still says 1.43,
    // which is why the reads below go back to the 1.43 path after the 1.44 ones.
    for (const ScriptedTransport::Answer& bare :
         {ScriptedTransport::Answer(httpAnswer(200, "OK")), ScriptedTransport::Answer(httpAnswer(404, "{}"))}) {
        // The memo holds a version from the previous reads; without forgetting it no ping would be
        // sent and the fallback would not run.
        memo->forget();
        f.transport->answer("/_ping", bare);
        f.transport->clearPaths();
        EXPECT_TRUE(counts.containers().has_value());
        EXPECT_TRUE(counts.containers().has_value());
        // The version found through "/version" is stored like one from a ping, so the second read
        // sends a single request.
        EXPECT_EQ(f.transport->paths(), (std::vector<std::string>{"/_ping", "/version", "/v1.43/containers/json?all=1",
                                                                  "/v1.43/containers/json?all=1"}));
    }

    // A client without the memo asks "/version" before every read.
    f.transport->clearPaths();
    EXPECT_TRUE(f.client.containers().has_value());
    EXPECT_EQ(f.transport->paths(), (std::vector<std::string>{"/version", "/v1.43/containers/json?all=1"}));
}

// A read whose version step fails returns that step's error and sends nothing more.
TEST(EngineClient, VersionFailuresStopBeforeTheSecondRequest) {
    Fixture f;
    f.transport->answer("/version", httpAnswer(500, R"({"message":"boom"})"));
    EXPECT_EQ(engineError(f.client.containers()), EngineError::http(500));

    // The answer is valid JSON but lacks ApiVersion, without which no versioned path can be built.
    // The null below is treated like the missing key.
    f.transport->answer("/version", httpAnswer(200, R"({"Version":"24.0.7"})"));
    EXPECT_EQ(engineError(f.client.diskUsage()).kind, EngineError::Kind::decoding);

    f.transport->answer("/version", httpAnswer(200, R"({"Version":"24.0.7","ApiVersion":null})"));
    EXPECT_EQ(engineError(f.client.danglingImageIDs()).kind, EngineError::Kind::decoding);
    // Three failed reads leave three "/version" requests and no versioned path.
    EXPECT_EQ(f.transport->paths(), (std::vector<std::string>{"/version", "/version", "/version"}));
}

// What a user is told of a failure: a time-out in words, anything else by its
// text form.
TEST(EngineClient, FailureReasons) {
    // The numbers are the Linux errno values: 111 is ECONNREFUSED and 90 is EMSGSIZE. EAGAIN
    // counts as a time-out both while connecting and during input or output, so it must not appear
    // as a number.
    const std::vector<std::pair<EngineFailure, std::string>> cases = {
        {TransportError::ioFailed(EAGAIN), "it did not answer in time"},
        {TransportError::ioFailed(ETIMEDOUT), "it did not answer in time"},
        {TransportError::connectFailed(EAGAIN), "it did not answer in time"},
        {TransportError::connectFailed(ECONNREFUSED), "connectFailed(111)"},
        {TransportError::ioFailed(EMSGSIZE), "ioFailed(90)"},
        {TransportError::invalidPath(), "invalidPath"},
        {EngineError::http(500), "http(status: 500)"},
    };
    for (const auto& [failure, reason] : cases) EXPECT_EQ(failure.reason(), reason) << failure.description();
}

TEST(EngineClient, TransportAndHttpErrorsPassThroughUnchanged) {
    Fixture f;
    f.transport->answer("/version", std::unexpected(TransportError::connectFailed(ECONNREFUSED)));
    auto listed = f.client.containers();
    // Stops the test here on an unexpected success, since error() may not be read then.
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), EngineFailure(TransportError::connectFailed(ECONNREFUSED)));
    EXPECT_EQ(listed.error().description(), "connectFailed(111)");

    // Restores a good "/version" answer, so the next failures come from the second request and not
    // from the version step.
    f.transport->engine();
    // Announces 9 body bytes but carries 2, which must surface as the parser's own error and not
    // as a JSON decoding error.
    f.transport->answer("/v1.43/containers/json?all=1", std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n[]"));
    listed = f.client.containers();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), EngineFailure(HTTPError::incompleteBody()));

    f.transport->answer("/v1.43/containers/json?all=1", std::string("garbage"));
    EXPECT_EQ(f.client.containers().error().description(), "malformed(\"no header end\")");
}

TEST(EngineClient, StatusesOtherThan200AreErrors) {
    Fixture f;
    // 201 and 204 are success codes in HTTP, yet they are refused too: a read accepts exactly 200.
    for (int status : {201, 204, 404, 500}) {
        f.transport->answer("/v1.43/system/df", httpAnswer(status, "{}"));
        EXPECT_EQ(engineError(f.client.diskUsage()), EngineError::http(status));
    }
    EXPECT_EQ(EngineError::http(404).description(), "http(status: 404)");
    EXPECT_EQ(EngineError::decoding("x").description(), "decoding(\"x\")");
    // Raw engine bytes in a reader's message: quotes balanced, controls escaped, UTF-8 repaired.
    EXPECT_EQ(EngineError::decoding("bad \"key\"\n\xff").description(), "decoding(\"bad \\\"key\\\"\\n\xEF\xBF\xBD\")");
}

TEST(EngineClient, BodiesThatDoNotReadAreDecodingErrors) {
    Fixture f;
    // The cases cover an empty body, text that is not JSON, a wrong top-level type, a wrong
    // element type, a missing Id, a string for Names, a public port above 65535, a port without
    // Type and a number for Image. The last body nests 600 arrays, which must end in an ordinary
    // error and not exhaust the stack.
    for (const std::string& body : std::vector<std::string>{"", "not json", "{}", "[1]", R"([{"Names":[]}])", R"([{"Id":"a","Names":"/a"}])",
                                   R"([{"Id":"a","Ports":[{"PrivatePort":80,"Type":"tcp","PublicPort":70000}]}])",
                                   R"([{"Id":"a","Ports":[{"PrivatePort":80}]}])", R"([{"Id":"a","Image":7}])",
                                   std::string(600, '[') + std::string(600, ']')}) {
        f.transport->answer("/v1.43/containers/json?all=1", httpAnswer(200, body));
        EXPECT_EQ(engineError(f.client.containers()).kind, EngineError::Kind::decoding) << body;
    }
}

TEST(EngineClient, ReadsContainersWithTheirPorts) {
    Fixture f;
    // The body is sent in chunks of 64 bytes, so the JSON is cut at arbitrary places. The later
    // entries have null or absent fields: both are accepted, unlike the wrongly typed ones of the
    // previous test.
    f.transport->answer(
        "/v1.43/containers/json?all=1",
        httpAnswer(200, R"([
          {"Id":"0123456789abcdef","Names":["/web"],"Image":"nginx","State":"running","Status":"Up 2 hours",
           "Ports":[{"IP":"0.0.0.0","PrivatePort":80,"PublicPort":8080,"Type":"tcp"},{"PrivatePort":443,"Type":"tcp"}],
           "Labels":{"x":"y"}},
          {"Id":"fedcba9876543210ff","Names":null,"Image":null,"State":"exited","Ports":null},
          {"Id":"short","Names":["//double"]},
          {"Id":"empty","Names":[""]}
        ])", 64));
    const auto listed = f.client.containers();
    ASSERT_TRUE(listed.has_value()) << listed.error().description();
    ASSERT_EQ(listed->size(), 4u);
    const ContainerInfo& web = (*listed)[0];
    // The second port has no IP and no PublicPort, and both stay nullopt instead of becoming an
    // empty string or 0.
    EXPECT_EQ(web, (ContainerInfo{"0123456789abcdef",
                                  {"/web"},
                                  "nginx",
                                  "running",
                                  "Up 2 hours",
                                  {{"0.0.0.0", 80, 8080, "tcp"}, {std::nullopt, 443, std::nullopt, "tcp"}}}));
    EXPECT_EQ(web.name(), "web");
    EXPECT_TRUE(web.isRunning());
    EXPECT_FALSE(web.isStopped());
    // Names is null here, so the name falls back to the first 12 characters of the id.
    EXPECT_EQ((*listed)[1].name(), "fedcba987654");
    EXPECT_TRUE((*listed)[1].isStopped());
    // Just one leading slash is removed, so "//double" keeps its second one.
    EXPECT_EQ((*listed)[2].name(), "/double");
    // An empty name still counts as a name; the id "empty" is not used in its place.
    EXPECT_EQ((*listed)[3].name(), "");
    // An id without names is cut at 12 characters, never inside one.
    const ContainerInfo accented{"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", {}, "", "", "", {}};
    // The id has 13 letters of two UTF-8 bytes each. Keeping 12 characters keeps 24 bytes, where a
    // cut at 12 bytes would leave 6 letters.
    EXPECT_EQ(accented.name(), "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
}

TEST(EngineClient, StateWords) {
    struct Case {
        const char* state;
        bool running;
        bool stopped;
    };
    // Running and stopped are not opposites: "paused" is neither, and so is an unknown or empty
    // word. The match is case-sensitive, so "Running" is not running.
    for (const Case& c : {Case{"running", true, false}, Case{"exited", false, true}, Case{"created", false, true},
                          Case{"dead", false, true}, Case{"paused", false, false}, Case{"Running", false, false},
                          Case{"", false, false}}) {
        ContainerInfo info{"id", {}, "", c.state, "", {}};
        EXPECT_EQ(info.isRunning(), c.running) << c.state;
        EXPECT_EQ(info.isStopped(), c.stopped) << c.state;
    }
    // An id shorter than 12 characters is returned whole.
    EXPECT_EQ((ContainerInfo{"abc", {}, "", "", "", {}}).name(), "abc");
}

TEST(EngineClient, DanglingImageIdsInTheEngineOrder) {
    Fixture f;
    f.transport->answer(danglingPath, httpAnswer(200, R"([{"Id":"sha256:b","RepoTags":["<none>:<none>"]},{"Id":"sha256:a"},{"Id":"sha256:b"}])"));
    // The repeated id stays, and the order is not sorted.
    EXPECT_EQ(f.client.danglingImageIDs().value(), (std::vector<std::string>{"sha256:b", "sha256:a", "sha256:b"}));
    // One entry without an Id fails the whole list; the readable entry before it is not returned.
    f.transport->answer(danglingPath, httpAnswer(200, R"([{"Id":"sha256:b"},{"RepoTags":[]}])"));
    EXPECT_EQ(engineError(f.client.danglingImageIDs()).kind, EngineError::Kind::decoding);
    EXPECT_EQ(EngineClient::danglingFilterQuery(), "filters=%7B%22dangling%22:%5B%22true%22%5D%7D");
}

TEST(EngineClient, ContainerState) {
    Fixture f;
    // A 404 for a container is a successful answer with no state, so callers can tell a container
    // that is gone from an engine that failed.
    EXPECT_EQ(f.client.containerState("gone").value(), std::nullopt);  // the scripted engine answers 404

    f.transport->answer("/v1.43/containers/busy/json", httpAnswer(409, "{}"));
    EXPECT_EQ(engineError(f.client.containerState("busy")), EngineError::http(409));

    // State is present but has no Status. The failure holds a JsonError, not an EngineError, so
    // engineError() would not fit here.
    f.transport->answer("/v1.43/containers/odd/json", httpAnswer(200, R"({"State":{"Running":false}})"));
    const auto odd = f.client.containerState("odd");
    ASSERT_FALSE(odd.has_value());
    EXPECT_TRUE(std::holds_alternative<Common::JsonError>(odd.error().error)) << odd.error().description();
}

TEST(EngineClient, OverARealSocket) {
    // The handler runs on a server thread for each connection, and the connection closes when it
    // returns. A request that matches neither branch gets no bytes at all.
    EngineTesting::FakeEngineServer server([](const EngineTesting::FakeEngineServer::Connection& c) {
        // The blank after the path makes the prefix match the complete path and not a longer one.
        if (c.request.starts_with("GET /version ")) {
            // Version 1.41 differs from the fixture's 1.43, so the list is found only if the
            // client uses what this engine reports.
            EngineTesting::sendAll(c.fd, httpAnswer(200, R"({"Version":"20.10.24","ApiVersion":"1.41"})"));
        } else if (c.request.starts_with("GET /v1.41/containers/json?all=1 ")) {
            // Chunks cut in the middle of JSON tokens, as a second engine does.
            EngineTesting::sendAll(c.fd, httpAnswer(200, R"([{"Id":"abcdef","Names":["/x"],"State":"running"}])", 5));
        }
    });
    const EngineClient client(server.socketPath(), 5);
    const auto listed = client.containers();
    ASSERT_TRUE(listed.has_value()) << listed.error().description();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name(), "x");
}

} // namespace
