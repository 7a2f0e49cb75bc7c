// Container actions: command lines, validators, display text, and perform()
// over a recording runner and a scripted engine transport.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Containers/RuntimeDetector.h"

namespace VardleCore {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the building of commands apart from their execution. The first group only turns actions
// into arguments, errors and display text. The second calls perform() with a runner that records
// instead of launching, a transport that answers from a script, and counters in place of the disk
// meter and the sleep, so polling takes no real time. A test there sets the script and the
// runner's result first, performs, and then reads the report together with what the fakes
// recorded.
const std::string docker = "/usr/local/bin/docker";
const std::string socket = "/tmp/engine/docker.sock";
// Twelve and 64 hex digits are the shortest and longest container ids accepted; the cases below
// step one past each end.
const std::string id12 = "0123456789ab";
const std::string id64 = std::string(64, 'f');
// The sha256: prefix is accepted for images and refused for containers.
const std::string sha = "sha256:" + std::string(64, 'a');

// Gives actions without an engine, for the tests that build commands but never call perform().
ContainerActions makeActions(std::string dockerPath = docker, std::string socketPath = socket) {
    auto actions = ContainerActions::create(std::move(dockerPath), std::move(socketPath), std::nullopt, nullptr,
                                            "/home/me");
    EXPECT_TRUE(actions.has_value());
    return std::move(actions).value();
}

// Returns an empty list when the action is refused, so the caller's matcher fails along with the
// check here.
std::vector<std::string> argumentsFor(const ContainerAction& action) {
    const auto command = makeActions().command(action);
    EXPECT_TRUE(command.has_value()) << (command ? "" : command.error().description());
    return command ? command->arguments : std::vector<std::string>{};
}

// An action wrongly accepted yields noTargets as a filler. A case that expects noTargets still
// fails then, through the EXPECT_FALSE above the return.
ActionError errorFor(const ContainerAction& action) {
    const auto command = makeActions().command(action);
    EXPECT_FALSE(command.has_value());
    return command ? ActionError::noTargets() : command.error();
}

// ---- command lines

TEST(ContainerActionsCommandTest, EveryActionHasItsExactCommandLine) {
    EXPECT_THAT(argumentsFor(ContainerAction::stopContainer(id12)),
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "kill", "--signal=TERM", id12));
    // Order and duplicates are passed on as given: id12 is listed twice and appears twice.
    EXPECT_THAT(argumentsFor(ContainerAction::removeStoppedContainers({id64, id12, id12})),
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "rm", id64, id12, id12));
    // Full and short ids can be mixed in one request, and each keeps the form it was given in.
    EXPECT_THAT(argumentsFor(ContainerAction::removeDanglingImages({sha, id12})),
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "image", "rm", sha, id12));
    EXPECT_THAT(argumentsFor(ContainerAction::removeVolume("cache_1")),
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "volume", "rm", "cache_1"));
    // The -f answers the tool's confirmation prompt, which nobody could answer here.
    EXPECT_THAT(argumentsFor(ContainerAction::clearBuildCache()),
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "builder", "prune", "-f"));
    EXPECT_EQ(makeActions().command(ContainerAction::clearBuildCache())->executable, docker);
}

// A refused value comes back unchanged inside the error, including its blanks and line feeds. Each
// case has one reason to fail: wrong length, an upper-case digit, a leading dash, a stray blank or
// a prefix that does not belong.
TEST(ContainerActionsCommandTest, ValidatorsRefuseWhatCouldPassAnOptionOrHoldBlanks) {
    struct Case {
        ContainerAction action;
        ActionError expected;
    };
    const std::string id11(11, 'a');
    const std::string id65(65, 'a');
    // One letter and 254 more make 255 characters, the longest volume name accepted; the last case
    // adds one more and is refused.
    const std::string name255 = "v" + std::string(254, 'x');
    // In a list the first bad entry is the one reported: id12, "-f", "zz" gives the error for
    // "-f". A trailing line feed has its own cases because a pattern match that stops at the end
    // of the line would let it through.
    const std::vector<Case> cases{
        {ContainerAction::stopContainer(id11), ActionError::invalidID(id11)},
        {ContainerAction::stopContainer(id65), ActionError::invalidID(id65)},
        {ContainerAction::stopContainer("0123456789aB"), ActionError::invalidID("0123456789aB")},
        {ContainerAction::stopContainer("--help" + id12), ActionError::invalidID("--help" + id12)},
        {ContainerAction::stopContainer(id12 + "\n"), ActionError::invalidID(id12 + "\n")},
        {ContainerAction::stopContainer(" " + id12), ActionError::invalidID(" " + id12)},
        {ContainerAction::stopContainer(""), ActionError::invalidID("")},
        {ContainerAction::stopContainer(sha), ActionError::invalidID(sha)},
        {ContainerAction::removeStoppedContainers({}), ActionError::noTargets()},
        {ContainerAction::removeStoppedContainers({id12, "-f", "zz"}), ActionError::invalidID("-f")},
        {ContainerAction::removeStoppedContainers({sha}), ActionError::invalidID(sha)},
        {ContainerAction::removeDanglingImages({}), ActionError::noTargets()},
        {ContainerAction::removeDanglingImages({sha, "sha256:" + id11, id12}), ActionError::invalidID("sha256:" + id11)},
        {ContainerAction::removeDanglingImages({"SHA256:" + id12}), ActionError::invalidID("SHA256:" + id12)},
        {ContainerAction::removeDanglingImages({"sha256:" + id12 + "\n"}), ActionError::invalidID("sha256:" + id12 + "\n")},
        {ContainerAction::removeVolume(""), ActionError::invalidVolumeName("")},
        {ContainerAction::removeVolume("_cache"), ActionError::invalidVolumeName("_cache")},
        {ContainerAction::removeVolume(".cache"), ActionError::invalidVolumeName(".cache")},
        {ContainerAction::removeVolume("-f"), ActionError::invalidVolumeName("-f")},
        {ContainerAction::removeVolume("my cache"), ActionError::invalidVolumeName("my cache")},
        {ContainerAction::removeVolume("cache\n"), ActionError::invalidVolumeName("cache\n")},
        {ContainerAction::removeVolume("café"), ActionError::invalidVolumeName("café")},
        {ContainerAction::removeVolume("a/b"), ActionError::invalidVolumeName("a/b")},
        {ContainerAction::removeVolume(name255 + "x"), ActionError::invalidVolumeName(name255 + "x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorFor(c.action), c.expected) << c.action.description();
    }
    // The limits themselves are accepted.
    EXPECT_THAT(argumentsFor(ContainerAction::stopContainer(id64)), ::testing::Contains(id64));
    EXPECT_THAT(argumentsFor(ContainerAction::removeVolume(name255)), ::testing::Contains(name255));
    // A dot, underscore or dash is allowed after the first character, though the cases above
    // refuse each of them in front.
    EXPECT_THAT(argumentsFor(ContainerAction::removeVolume("0.a_b-c")), ::testing::Contains("0.a_b-c"));
    // A single letter is a complete name, and upper case is allowed here, unlike in ids.
    EXPECT_THAT(argumentsFor(ContainerAction::removeVolume("V")), ::testing::Contains("V"));
}

TEST(ContainerActionsCommandTest, CreationWantsAbsolutePathsAndASocketWithoutLineFeed) {
    const auto attempt = [](std::string dockerPath, std::string socketPath) {
        return ContainerActions::create(std::move(dockerPath), std::move(socketPath), std::nullopt, nullptr, "/h");
    };
    // A relative or empty tool path gives the same error as a bad socket path, so callers cannot
    // tell from it which of the two was wrong.
    EXPECT_EQ(attempt("docker", socket).error(), ActionError::invalidSocket());
    EXPECT_EQ(attempt(docker, "run/docker.sock").error(), ActionError::invalidSocket());
    EXPECT_EQ(attempt(docker, "/tmp/a\n/docker.sock").error(), ActionError::invalidSocket());
    EXPECT_EQ(attempt("", socket).error(), ActionError::invalidSocket());
    EXPECT_TRUE(attempt("/missing/docker", "/missing/docker.sock").has_value()); // nothing is examined on disk
}

TEST(ContainerActionsCommandTest, TheToolSeesOnlyHomeAndAFixedPath) {
    const auto actions = makeActions();
    // The whole map is compared, so a variable inherited from the calling process would fail the
    // test. HOME is the folder handed to create().
    EXPECT_EQ(actions.environment(),
              (std::map<std::string, std::string>{
                  {"HOME", "/home/me"}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin"}}));
}

TEST(ContainerActionsCommandTest, DisplayQuotesOnlyWordsThatNeedIt) {
    EXPECT_EQ(makeActions().command(ContainerAction::stopContainer(id12))->display(),
              "/usr/local/bin/docker -H unix:///tmp/engine/docker.sock kill --signal=TERM " + id12);
    EXPECT_EQ(makeActions(docker, "/tmp/my runtime/docker.sock")
                  .command(ContainerAction::removeVolume("cache_1"))
                  ->display(),
              "/usr/local/bin/docker -H 'unix:///tmp/my runtime/docker.sock' volume rm cache_1");
    // A single quote cannot be escaped inside single quotes, so the text closes the quotes, adds
    // an escaped quote and opens them again: it's becomes 'it'\''s'. Only the display changes; the
    // argument is handed over raw.
    const auto quoted = makeActions(docker, "/tmp/it's/docker.sock").command(ContainerAction::clearBuildCache());
    EXPECT_EQ(quoted->arguments[1], "unix:///tmp/it's/docker.sock"); // the argument itself is unchanged
    EXPECT_EQ(quoted->display(), "/usr/local/bin/docker -H 'unix:///tmp/it'\\''s/docker.sock' builder prune -f");
    // Letters outside ASCII count as plain letters and do not cause quoting.
    EXPECT_EQ(makeActions("/opt/é/docker", "/tmp/café/ünï.sock").command(ContainerAction::clearBuildCache())->display(),
              "/opt/é/docker -H unix:///tmp/café/ünï.sock builder prune -f");
    // Decomposed é (e + combining accent) is one letter as well; digits of other scripts are numbers.
    EXPECT_EQ((DockerCommand{"/e\xCC\x81/\xD9\xA3", {}}).display(), "/e\xCC\x81/\xD9\xA3");
    // A dollar sign, an asterisk and a tab each cause quoting, while an at sign and an equals sign
    // do not.
    EXPECT_EQ((DockerCommand{"/bin/x", {"a$b", "a*", "", "tab\there", "@home=1"}}).display(),
              "/bin/x 'a$b' 'a*'  'tab\there' @home=1");
}

TEST(ContainerActionsCommandTest, TextForms) {
    EXPECT_EQ(ContainerAction::stopContainer("abc").description(), R"(stopContainer(id: "abc"))");
    EXPECT_EQ(ContainerAction::removeStoppedContainers({"a", "b"}).description(),
              R"(removeStoppedContainers(ids: ["a", "b"]))");
    EXPECT_EQ(ContainerAction::removeDanglingImages({}).description(), "removeDanglingImages(ids: [])");
    EXPECT_EQ(ContainerAction::removeVolume("v").description(), R"(removeVolume(name: "v"))");
    EXPECT_EQ(ContainerAction::clearBuildCache().description(), "clearBuildCache");
    // Text inside a description is escaped, so x"y appears as x\"y between its quotes.
    EXPECT_EQ(ActionError::invalidID("x\"y").description(), R"(invalidID("x\"y"))");
    EXPECT_EQ(ActionError::invalidVolumeName("-f").description(), R"(invalidVolumeName("-f"))");
    EXPECT_EQ(ActionError::noTargets().description(), "noTargets");
    EXPECT_EQ(ActionError::invalidSocket().description(), "invalidSocket");
    // A PerformError adds nothing of its own around the error it carries.
    EXPECT_EQ(PerformError(ActionError::noTargets()).description(), "noTargets");
}

// ---- perform

// Records every run and answers from a script.
class RecordingRunner final : public ActionProcessRunner {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };

    // Every call gets the same result until the test assigns another one. Calls pile up over
    // several performs, so a test that counts them again has to clear the list first.
    std::expected<ProcessResult, LaunchError> run(const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 const std::map<std::string, std::string>& environment) const override {
        calls.push_back({executable, arguments, environment});
        return result;
    }

    // Mutable because run() is const in the interface but still has to record.
    mutable std::vector<Call> calls;
    std::expected<ProcessResult, LaunchError> result = ProcessResult{0, "", ""};
};

// An engine on API 1.41 whose answers for one path are taken in turn (the
// last one repeats); every requested path is recorded.
class ScriptedTransport final : public EngineTransport {
public:
    using Answer = std::expected<std::string, TransportError>;

    // Builds a complete raw response with a Content-Length that matches the body: a body of "{}"
    // gives length 2. A length that disagreed could leave a reader with a cut or unfinished body.
    static std::string http(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    static Answer state(const std::string& word) { return http(200, R"({"State":{"Status":")" + word + R"("}})"); }

    // The version request has a fixed answer, which lets the client settle on API 1.41 without a
    // script. Any other path without answers gets a 500, so a request the test did not foresee
    // shows up as an engine error, not as an empty success.
    std::expected<std::string, TransportError> get(const std::string& path) const override {
        std::lock_guard lock(mutex);
        requests.push_back(path);
        if (path == "/version") return http(200, R"({"Version":"20.10.24","ApiVersion":"1.41"})");
        auto found = answers.find(path);
        if (found == answers.end() || found->second.empty()) return http(500, "{}");
        // The answer is copied before the pop, which destroys the front element.
        Answer answer = found->second.front();
        // The last answer stays in the queue. With running, running, exited the third read and all
        // later ones give exited; a single answer repeats forever.
        if (found->second.size() > 1) found->second.pop_front();
        return answer;
    }

    // Counts requests for exactly this path, so the version request does not disturb the number of
    // reads.
    std::size_t count(const std::string& path) const {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), path));
    }

    // Guards the recording and the queues inside get() and count(). Tests fill answers and read
    // requests directly, before or after a perform, without taking it.
    mutable std::mutex mutex;
    mutable std::vector<std::string> requests;
    mutable std::map<std::string, std::deque<Answer>> answers;
};

// The version in both paths has to match the ApiVersion that the transport reports; otherwise the
// lookups miss and the client sees a 500.
const std::string statePath = "/v1.41/containers/" + id12 + "/json";
// This is the filter {"dangling":["true"]} with its braces, brackets and quotes percent-encoded
// and the colon left plain. Answers are found by the exact path, so the encoding must match the
// client's character for character.
const std::string danglingPath = "/v1.41/images/json?filters=%7B%22dangling%22:%5B%22true%22%5D%7D";

class PerformTest : public ::testing::Test {
protected:
    // Shared with the actions under test, so the test can change the result and read the calls
    // afterwards.
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::vector<double> sleeps;
    // Readings are numbered from this counter, so a test that expects 1000 and 2000 after an
    // earlier perform must set it back to 0.
    int diskReads = 0;
    bool inVM = true;

    // Takes the current transport, runner and inVM at the moment of the call, so changes to those
    // members themselves count only for objects made later. The callbacks hold this, so the
    // returned object must not outlive the fixture.
    ContainerActions actions(bool withEngine = true) {
        auto made = ContainerActions::create(
            docker, socket, withEngine ? std::optional(EngineClient(transport)) : std::nullopt, runner,
            [this]() -> std::optional<std::uint64_t> {
                ++diskReads;
                // The first reading is 1000 and the second 2000, so a report that swapped them or
                // reused one for both would be noticed.
                return 1000u * static_cast<std::uint64_t>(diskReads);
            },
            [this](double seconds) { sleeps.push_back(seconds); }, "/home/me", inVM);
        EXPECT_TRUE(made.has_value());
        return std::move(made).value();
    }

    // Builds new actions each time, so a transport or inVM replaced between two calls takes
    // effect.
    ActionReport perform(const ContainerAction& action, bool withEngine = true) {
        auto report = actions(withEngine).perform(action);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().description());
        return report.value_or(ActionReport{});
    }
};

TEST_F(PerformTest, AStopFollowsTheContainerUntilItIsNoLongerRunning) {
    transport->answers[statePath] = {ScriptedTransport::state("running"), ScriptedTransport::state("running"),
                                     ScriptedTransport::state("exited")};

    const auto report = perform(ContainerAction::stopContainer(id12));

    // A stop carries no note even though inVM is true here: the note belongs to clean-ups.
    EXPECT_EQ(report, (ActionReport{*actions().command(ContainerAction::stopContainer(id12)), true, "", "",
                                    StopOutcome::stopped, 1000u, 2000u, std::nullopt}));
    EXPECT_EQ(transport->count(statePath), 3u);
    // Three reads have two waits between them, and there is no wait before the first read or after
    // the last.
    EXPECT_THAT(sleeps, ElementsAre(0.5, 0.5));
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].executable, docker);
    EXPECT_THAT(runner->calls[0].arguments,
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "kill", "--signal=TERM", id12));
    EXPECT_EQ(runner->calls[0].environment, actions().environment());
}

TEST_F(PerformTest, StopOutcomesOfThePoll) {
    struct Case {
        const char* name;
        std::deque<ScriptedTransport::Answer> answers;
        StopOutcome expected;
        // How many state reads the poll should make; it must be at least 1, since the expected
        // number of waits is one less.
        std::size_t reads;
    };
    // Any state other than running counts as stopped, while a missing container or a failed read
    // gives unknown at once, without a retry. A container that keeps running is read 20 times with
    // 19 waits of 0.5 s, so the poll gives up after 9.5 s of waiting.
    const std::vector<Case> cases{
        {"paused counts as stopped", {ScriptedTransport::state("paused")}, StopOutcome::stopped, 1},
        {"gone is unknown", {ScriptedTransport::http(404, R"({"message":"No such container"})")}, StopOutcome::unknown, 1},
        {"a failing read ends the poll",
         {ScriptedTransport::state("running"), std::unexpected(TransportError::ioFailed(EAGAIN))},
         StopOutcome::unknown, 2},
        {"a server error is unknown", {ScriptedTransport::http(500, "{}")}, StopOutcome::unknown, 1},
        {"always running", {ScriptedTransport::state("running")}, StopOutcome::stillRunning, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transport starts with no recorded requests, so the reads of the previous case
        // are not counted again.
        transport = std::make_shared<ScriptedTransport>();
        transport->answers[statePath] = c.answers;
        sleeps.clear();
        const auto report = perform(ContainerAction::stopContainer(id12));
        EXPECT_EQ(report.stopOutcome, c.expected);
        EXPECT_EQ(transport->count(statePath), c.reads);
        EXPECT_EQ(sleeps, std::vector<double>(c.reads - 1, 0.5));
        EXPECT_EQ(report.note, std::nullopt);
    }
}

TEST_F(PerformTest, AFailedStopOrOneWithoutEngineAsksNoEngine) {
    runner->result = ProcessResult{1, "", "Error response from daemon: No such container\n"};
    auto report = perform(ContainerAction::stopContainer(id12));
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.stopOutcome, std::nullopt);
    EXPECT_EQ(report.error, "Error response from daemon: No such container");
    // After a failed command not even the version is asked for.
    EXPECT_TRUE(transport->requests.empty());

    runner->result = ProcessResult{0, id12 + "\n", ""};
    // Without an engine the command can still succeed, but nothing can confirm its effect, so the
    // outcome is unknown rather than empty as it is after a failure.
    report = perform(ContainerAction::stopContainer(id12), /*withEngine=*/false);
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.stopOutcome, StopOutcome::unknown);
    EXPECT_EQ(report.output, id12);
    // Covers both halves of the test: neither the failed stop nor the one without an engine waits.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(PerformTest, CleanUpsCarryTheNoteOnlyWhenTheySucceed) {
    for (const auto& action : {ContainerAction::removeVolume("v1"), ContainerAction::removeStoppedContainers({id12}),
                               ContainerAction::clearBuildCache()}) {
        SCOPED_TRACE(action.description());
        // U+2028 is a line separator outside ASCII, so trimming has to know Unicode blanks and not
        // just spaces and line feeds.
        runner->result = ProcessResult{0, "\n  Total reclaimed space: 0B \u2028\n", ""};
        diskReads = 0;
        auto report = perform(action);
        EXPECT_TRUE(report.succeeded);
        EXPECT_EQ(report.note, std::string(ContainerActions::vmNote));
        EXPECT_EQ(report.output, "Total reclaimed space: 0B");
        EXPECT_EQ(report.stopOutcome, std::nullopt);
        EXPECT_EQ(diskReads, 2);

        // Only the ends are trimmed: the line feed between the two words stays, and an error made
        // of blanks becomes empty.
        runner->result = ProcessResult{15, "partial\nlines\n", " \t"};
        diskReads = 0;
        report = perform(action);
        EXPECT_FALSE(report.succeeded);
        EXPECT_EQ(report.note, std::nullopt);
        EXPECT_EQ(report.output, "partial\nlines");
        EXPECT_EQ(report.error, "");
        // Both disk readings are in the report of a failed command too, since it may have removed
        // something before it failed.
        EXPECT_EQ(report.macDiskBefore, 1000u);
        EXPECT_EQ(report.macDiskAfter, 2000u);
    }
}

// The sentence about the virtual machine's disk image only for a runtime
// whose containers live in one: an engine of this computer's own has no VM.
TEST_F(PerformTest, TheVMSentenceOnlyForARuntimeInAVM) {
    const std::string a = "sha256:" + std::string(64, 'a');
    const std::string b = "sha256:" + std::string(64, 'b');
    const std::string vm(ContainerActions::vmNote);
    const std::string kept = "1 of the 2 images is no longer untagged and was left alone.";
    // An empty string here stands for no note, because the report's note is read with
    // value_or("").
    struct Case {
        RuntimeInfo runtime;
        std::string cleanUpNote;    // after a clean-up that removed everything asked
        std::string keptImagesNote; // after one that left an image alone
    };
    // The two contexts name no disk image and expect no sentence about one; Colima and Docker
    // Desktop name theirs. The sentence about kept images is expected for all four, since it does
    // not depend on where the engine runs.
    const std::vector<Case> cases{
        {{RuntimeKind::context("default"), "Docker context default", socket, std::nullopt, true, {}}, "", kept},
        {{RuntimeKind::context("rootless"), "Docker context rootless", socket, std::nullopt, true, {}}, "", kept},
        {{RuntimeKind::colima("default"), "Colima", socket, std::nullopt, true,
          {"/home/me/.colima/_lima/colima/disk", "/home/me/.colima/_lima/_disks/colima/datadisk"}},
         vm, kept + " " + vm},
        {{RuntimeKind::dockerDesktop(), "Docker Desktop", socket, std::nullopt, true,
          {"/home/me/.docker/desktop/vms/0/data/Docker.raw"}},
         vm, kept + " " + vm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime.id());
        // Has to be set before perform(), which hands it to the actions it creates.
        inVM = c.runtime.isVMBacked();
        // Puts back the success that the failing check at the end of the previous round replaced.
        runner->result = ProcessResult{0, "Total reclaimed space: 0B\n", ""};
        for (const auto& action : {ContainerAction::removeVolume("v1"), ContainerAction::clearBuildCache()}) {
            EXPECT_EQ(perform(action).note.value_or(""), c.cleanUpNote) << action.description();
        }
        // Only a is still listed as untagged, so of a and b one is removed and one is left: "1 of
        // the 2".
        transport->answers[danglingPath] = {ScriptedTransport::http(200, R"([{"Id":")" + a + R"("}])")};
        EXPECT_EQ(perform(ContainerAction::removeDanglingImages({a, b})).note.value_or(""), c.keptImagesNote);
        // A failed clean-up has no note on either.
        runner->result = ProcessResult{1, "", "no such volume"};
        EXPECT_EQ(perform(ContainerAction::removeVolume("v1")).note, std::nullopt);
    }
}

TEST_F(PerformTest, RejectedRequestsAndLaunchFailuresEndWithoutAReport) {
    // One object serves both requests, which also shows that a refused request does not spoil the
    // next one.
    auto made = actions();
    auto result = made.perform(ContainerAction::removeVolume("-rf"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), PerformError(ActionError::invalidVolumeName("-rf")));
    // Validation comes before the first disk reading and before the runner, so a refused request
    // has no effect at all.
    EXPECT_EQ(diskReads, 0);
    EXPECT_TRUE(runner->calls.empty());

    runner->result = std::unexpected(LaunchError{docker, ENOENT});
    result = made.perform(ContainerAction::clearBuildCache());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), PerformError(LaunchError{docker, ENOENT}));
    // The reading before the command was taken; the one after it is skipped, because a launch
    // failure ends without a report to put it in.
    EXPECT_EQ(diskReads, 1);
}

TEST_F(PerformTest, UntaggedImagesAreReadAgainAndOnlyThoseStillUntaggedAreRemoved) {
    const std::string a = "sha256:" + std::string(64, 'a');
    const std::string b = "sha256:" + std::string(64, 'b');
    const std::string c = "sha256:" + std::string(64, 'c');
    // b was tagged since it was listed; c is named by its short form.
    transport->answers[danglingPath] = {ScriptedTransport::http(200, R"([{"Id":")" + a + R"("},{"Id":")" + c + R"("}])")};

    // The short id of twelve c's has to match the listed full id without its sha256: prefix. It
    // counts as still untagged and goes to the tool in the short form it was given.
    const auto report = perform(ContainerAction::removeDanglingImages({a, b, std::string(12, 'c')}));

    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_THAT(runner->calls[0].arguments,
                ElementsAre("-H", "unix:///tmp/engine/docker.sock", "image", "rm", a, std::string(12, 'c')));
    ASSERT_TRUE(report.command);
    // The report shows the command that really ran, with the smaller list, not the one first asked
    // for.
    EXPECT_EQ(report.command->arguments, runner->calls[0].arguments);
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.note, "1 of the 3 images is no longer untagged and was left alone. " +
                               std::string(ContainerActions::vmNote));
}

TEST_F(PerformTest, NoImageIsRemovedWhenNoneIsStillUntaggedOrTheEngineCannotSay) {
    const std::string a = "sha256:" + std::string(64, 'a');
    // The engine answers, but lists no untagged image at all. This is not an error, unlike the
    // failed read further down.
    transport->answers[danglingPath] = {ScriptedTransport::http(200, "[]")};
    auto report = perform(ContainerAction::removeDanglingImages({a}));
    EXPECT_TRUE(runner->calls.empty());
    // Nothing ran: no command and no success to report, and the note says why.
    EXPECT_EQ(report.command, std::nullopt);
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.note, "The image is no longer untagged and was left alone, so nothing was run.");
    // The disk is read before and after even though no command ran in between.
    EXPECT_EQ(diskReads, 2);
    // Two listed images still untagged out of three: the plural note.
    const std::string b = "sha256:" + std::string(64, 'b');
    const std::string c = "sha256:" + std::string(64, 'c');
    // Only c is still untagged, so a and b are left alone and one command does run. That is why
    // this note ends with the sentence about the virtual machine and the next one does not.
    transport->answers[danglingPath] = {ScriptedTransport::http(200, R"([{"Id":")" + c + R"("}])")};
    report = perform(ContainerAction::removeDanglingImages({a, b, c}));
    EXPECT_EQ(report.note, "2 of the 3 images are no longer untagged and were left alone. " +
                               std::string(ContainerActions::vmNote));
    transport->answers[danglingPath] = {ScriptedTransport::http(200, "[]")};
    report = perform(ContainerAction::removeDanglingImages({a, b}));
    EXPECT_EQ(report.command, std::nullopt);
    // With several images and none left to remove, the wording differs from that for a single
    // image, and it again says that nothing was run.
    EXPECT_EQ(report.note, "None of the images is still untagged; they were left alone, so nothing was run.");
    // Drops the call made for c, so the empty list checked next speaks for the failed read alone.
    runner->calls.clear();

    // If the engine cannot confirm which images are still untagged, none is removed. The report
    // fails with the reason in its error text and has no note.
    transport->answers[danglingPath] = {std::unexpected(TransportError::connectFailed(ECONNREFUSED))};
    report = perform(ContainerAction::removeDanglingImages({a}));
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_FALSE(report.succeeded);
    EXPECT_THAT(report.error, HasSubstr("none was removed"));
    // 111 is the value of ECONNREFUSED on Linux.
    EXPECT_THAT(report.error, HasSubstr("connectFailed(111)"));
    EXPECT_EQ(report.note, std::nullopt);

    // Without an engine (nothing to ask), the confirmed ids go as they are.
    report = perform(ContainerAction::removeDanglingImages({a}), /*withEngine=*/false);
    // The transport would still refuse, but it is not asked. The one call comes from this perform,
    // as the list was empty before it.
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_THAT(runner->calls[0].arguments, ElementsAre("-H", "unix:///tmp/engine/docker.sock", "image", "rm", a));
}

} // namespace
} // namespace VardleCore
