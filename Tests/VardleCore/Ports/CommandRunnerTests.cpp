#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Support/TempDir.h"
#include "Platform/ChildRun.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "Support/FileContents.h"

using VardleCore::SystemCommandRunner;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* python = "/usr/bin/python3";

// Waits until a file holds the text, up to a generous bound.
bool waitForText(const std::string& path, const std::string& text, std::chrono::seconds bound) {
    const auto until = Clock::now() + bound;
    while (Clock::now() < until) {
        if (TestSupport::fileContents(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(SystemCommandRunner, OutputOfASuccessfulProgram) {
    const SystemCommandRunner runner(10);
    EXPECT_EQ(runner.run("/bin/echo", {"hello", "two words"}), "hello two words\n");
    EXPECT_EQ(runner.run("/bin/true", {}), "");
    // Error output is discarded, never mixed in.
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo error >&2; echo out"}), "out\n");
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo error >&2"}), "");
    // Invalid UTF-8 is replaced, not refused.
    EXPECT_EQ(runner.run("/usr/bin/printf", {"a\\377b"}), "a\xEF\xBF\xBD" "b");
    // Arguments are never interpreted by a shell.
    EXPECT_EQ(runner.run("/bin/echo", {"$(id)", ";", "`x`"}), "$(id) ; `x`\n");
}

TEST(SystemCommandRunner, FailuresGiveNoOutput) {
    const SystemCommandRunner runner(10);
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo partial; exit 1"}), std::nullopt);
    EXPECT_EQ(runner.run("/nonexistent/program", {}), std::nullopt);
    EXPECT_EQ(runner.run("echo", {"not searched in PATH"}), std::nullopt);
    TestSupport::TempDir folder;
    const auto notExecutable = folder.write("script", "#!/bin/sh\necho hi\n", 0644);
    EXPECT_EQ(runner.run(notExecutable, {}), std::nullopt);
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -TERM $$"}), std::nullopt);
}

TEST(SystemCommandRunner, ATimedOutProgramGetsOneTerminateRequest) {
    TestSupport::TempDir folder;
    const auto log = folder.file("signals.log");
    // Records every catchable signal it gets; after the first it lives on for
    // 4 s (well past the grace), then ends on its own.
    const std::string script = R"(
log="$1"
for s in TERM INT HUP QUIT USR1 USR2 ALRM; do trap "echo SIG$s >>'$log'" $s; done
while [ ! -s "$log" ]; do sleep 0.05; done
sleep 4
echo exit >>"$log"
)";
    const SystemCommandRunner runner(1.0, 0.3);
    const auto start = Clock::now();
    EXPECT_EQ(runner.run("/bin/sh", {"-c", script, "sh", log}), std::nullopt);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 3.5) << "the call must not wait for the child beyond the grace";
    // The child ends by itself: it was never killed, and got exactly one SIGTERM.
    ASSERT_TRUE(waitForText(log, "exit\n", std::chrono::seconds(20))) << TestSupport::fileContents(log);
    EXPECT_EQ(TestSupport::fileContents(log), "SIGTERM\nexit\n");
}

TEST(SystemCommandRunner, ATimedOutProgramThatEndsOnTheRequestGivesNoOutput) {
    const SystemCommandRunner runner(0.3);
    const auto start = Clock::now();
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "echo early; exec sleep 30"}), std::nullopt);
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(SystemCommandRunner, AGrandchildHoldingThePipeCannotHangTheCall) {
    const SystemCommandRunner runner(0.5, 0.5);
    const auto start = Clock::now();
    // The shell exits at once; its background sleep keeps the output open.
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "sleep 6 & echo hi"}), std::nullopt);
    EXPECT_LT(secondsSince(start), 4.0);
}

TEST(SystemCommandRunner, TheChildInheritsNoOtherEndOfItsPipe) {
    // The child looks at its own descriptors: the pipe behind its standard
    // output must appear exactly once (the read end stays with the caller).
    const std::string script = R"(
import os
out = os.readlink("/proc/self/fd/1")
same = [fd for fd in os.listdir("/proc/self/fd") if os.path.exists("/proc/self/fd/" + fd) and os.readlink("/proc/self/fd/" + fd) == out]
print(out.startswith("pipe:"), len(same))
)";
    const SystemCommandRunner runner(10);
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> results(6);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = runner.run(python, {"-c", script}); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "True 1\n");
}

TEST(ChildRun, EachStreamKeepsAtMostItsLimitAndTheProgramStillFinishes) {
    // 10 MiB on standard output and 5 MiB on standard error: both are read to
    // their end, the first 4 MiB of each kept.
    const std::string script =
        "import sys\n"
        "sys.stderr.buffer.write(b'e' * (5 << 20)); sys.stderr.flush()\n"
        "sys.stdout.buffer.write(bytes(range(256)) * (40 << 10))\n";
    Platform::ChildRunRequest request;
    request.executable = python;
    request.arguments = {"-c", script};
    request.captureError = true;
    request.timeoutSeconds = 60;
    const auto result = Platform::runChild(request);
    EXPECT_TRUE(result.exited && result.outputClosed && !result.terminated);
    EXPECT_TRUE(result.outputCut);
    ASSERT_EQ(result.output.size(), Platform::ChildRunRequest::defaultStreamLimitBytes);
    EXPECT_EQ(result.error, std::string(Platform::ChildRunRequest::defaultStreamLimitBytes, 'e'));
    for (std::size_t i = 0; i < result.output.size(); i += 4093) {
        ASSERT_EQ(static_cast<unsigned char>(result.output[i]), i % 256) << i;
    }

    // A program that never stops writing until the time-out: memory stays at the limit.
    Platform::ChildRunRequest endlessRequest;
    endlessRequest.executable = "/usr/bin/yes";
    endlessRequest.timeoutSeconds = 1;
    endlessRequest.streamLimitBytes = 1000;
    const auto endless = Platform::runChild(endlessRequest);
    EXPECT_TRUE(endless.terminated && endless.outputCut);
    EXPECT_EQ(endless.output.size(), 1000U);
    EXPECT_EQ(endless.output.substr(0, 4), "y\ny\n");

    // Output below the limit is whole and not marked as cut.
    Platform::ChildRunRequest smallRequest;
    smallRequest.executable = "/bin/echo";
    smallRequest.arguments = {"hi"};
    const auto small = Platform::runChild(smallRequest);
    EXPECT_EQ(small.output, "hi\n");
    EXPECT_FALSE(small.outputCut);
}
