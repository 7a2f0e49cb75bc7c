/*
 * Checks how a listener gets its role from the processes above it. Each test fills a fake process
 * table and a map of launchd labels, then asks for the role of one pid; the resolver combines the
 * classifier's answer for that process with a walk up its parents. An application in the same
 * bundle or a job found on the way can change the answer, while an interactive shell, launchd or
 * too great a distance ends the walk with the process's own role. Processes have to be added
 * before their role is asked for.
 */
#include <gtest/gtest.h>

#include "PortsFakes.h"
#include "VardleCore/Ports/RoleResolver.h"

using namespace VardleCore;
using PortsTesting::FakePortEnvironment;
using PortsTesting::FakeProcess;

namespace {

constexpr const char* toolPath = "/Applications/Foo.app/Contents/Resources/tool";

// Holds the fake system that one test works on; GoogleTest builds a new fixture for each test, so
// no processes, labels or probes carry over.
class RoleResolverTest : public ::testing::Test {
protected:
    FakePortEnvironment env;
    LaunchdJobs jobs;
    std::vector<std::string> keepAliveProbes;
    // The keep-alive callback logs each label it is asked about and answers false. That false is
    // what service() expects as its last argument, and the uid 501 is what puts gui/501 into its
    // command.
    ListenerClassifier classifier{
        501, "/Users/me", [](const std::string&) { return false; },
        [this](const std::string& label) -> std::optional<bool> {
            keepAliveProbes.push_back(label);
            return false;
        }};

    // The resolver is built anew on each call and reads env and jobs as they are then, so a test
    // may change a process between two calls. The pid has to be in env.processes, since at()
    // throws otherwise. Unreadable arguments of the listener itself become an empty list here,
    // while those of its ancestors stay nullopt in env.
    ListenerRole roleOf(std::int32_t pid, std::uint16_t port = 8080) {
        const auto& p = env.processes.at(pid);
        const ListenerFacts facts{pid, port, p.name, p.path, p.arguments.value_or(std::vector<std::string>{}),
                                  jobs.label(pid)};
        return RoleResolver(env, classifier).role(facts, jobs);
    }

    static ListenerRole service(const std::string& label) {
        return ListenerRole::backgroundService(label, "launchctl bootout gui/501/" + label, false);
    }
};

} // namespace

TEST_F(RoleResolverTest, ToolInABundleStartedFromAnInteractiveShellIsPlain) {
    env.add(300, {.ppid = 1, .name = "Terminal", .path = "/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal"});
    env.add(400, {.ppid = 300, .name = "-zsh", .arguments = std::vector<std::string>{"-zsh"}});
    env.add(500, {.ppid = 400, .name = "tool", .path = toolPath});
    jobs.labelByPID[300] = "application.com.apple.Terminal.1.2";
    EXPECT_EQ(roleOf(500), ListenerRole::plainProcess());
}

// The walk passes the helper, which lies outside the bundle, and reaches 450, which has an
// application label and runs from the same Foo.app as the tool.
TEST_F(RoleResolverTest, ToolStartedByItsApplicationIsPartOfIt) {
    env.add(450, {.ppid = 1, .name = "Foo", .path = "/Applications/Foo.app/Contents/MacOS/Foo"});
    env.add(460, {.ppid = 450, .name = "helper", .path = "/usr/local/bin/helper"});
    env.add(500, {.ppid = 460, .name = "tool", .path = toolPath});
    jobs.labelByPID[450] = "application.com.example.Foo.48120.48121";
    EXPECT_EQ(roleOf(500), ListenerRole::partOfApp("Foo"));

    // An application launched from another bundle does not count.
    env.processes[450].path = "/Applications/Bar.app/Contents/MacOS/Bar";
    // Only the path of 450 changed. Its label still says Foo, so it is the bundle path that
    // decides.
    EXPECT_EQ(roleOf(500), ListenerRole::plainProcess());
}

TEST_F(RoleResolverTest, ApplicationLabelOfItsOwnNeedsNoWalk) {
    env.add(500, {.ppid = 77, .name = "tool", .path = toolPath}); // parent 77 unreadable
    jobs.labelByPID[500] = "application.com.example.Foo.1.2";
    EXPECT_EQ(roleOf(500), ListenerRole::partOfApp("Foo"));
}

// The label has no "application." prefix, so it names a job of its own and outweighs the path
// inside a bundle. The keep-alive question is asked once, with exactly that label.
TEST_F(RoleResolverTest, BundleProgramUnderItsOwnJobIsABackgroundService) {
    env.add(500, {.ppid = 1, .name = "sync", .path = "/Applications/Foo.app/Contents/MacOS/sync"});
    jobs.labelByPID[500] = "com.example.sync";
    EXPECT_EQ(roleOf(500), service("com.example.sync"));
    EXPECT_EQ(keepAliveProbes, std::vector<std::string>{"com.example.sync"});
}

// A shell that was given a command is passed over, so the walk goes from 600 through 590 to the
// labelled job 580.
TEST_F(RoleResolverTest, ServerStartedThroughACommandWrapperOfAJob) {
    env.add(580, {.ppid = 1, .name = "runner", .path = "/Users/me/bin/runner"});
    env.add(590, {.ppid = 580, .name = "sh", .arguments = std::vector<std::string>{"sh", "-c", "node server.js"}});
    env.add(600, {.ppid = 590, .name = "node", .path = "/usr/local/bin/node"});
    jobs.labelByPID[580] = "com.example.job";
    EXPECT_EQ(roleOf(600), service("com.example.job"));

    // The same shell with no command is interactive: the user's own process.
    env.processes[590].arguments = std::vector<std::string>{"sh", "-l"};
    EXPECT_EQ(roleOf(600), ListenerRole::plainProcess());
    // A shell whose arguments cannot be read counts as interactive too.
    env.processes[590].arguments = std::nullopt;
    EXPECT_EQ(roleOf(600), ListenerRole::plainProcess());
}

TEST_F(RoleResolverTest, WalksThatEndWithTheOwnRole) {
    // Parent is launchd.
    env.add(600, {.ppid = 1, .name = "node"});
    EXPECT_EQ(roleOf(600), ListenerRole::plainProcess());

    // Ancestors with only system and application labels.
    env.add(700, {.ppid = 1, .name = "agent"});
    env.add(710, {.ppid = 700, .name = "app"});
    env.add(720, {.ppid = 710, .name = "node"});
    jobs.labelByPID[700] = "com.apple.agent";
    jobs.labelByPID[710] = "application.com.example.App.1";
    EXPECT_EQ(roleOf(720), ListenerRole::plainProcess());

    // More than 8 levels below the job.
    env.add(800, {.ppid = 1, .name = "job"});
    jobs.labelByPID[800] = "com.example.deep";
    // Each worker is the child of the pid one lower, so 808 is 8 steps below the job at 800 and
    // still finds it, while 809 is 9 steps below and does not.
    for (int level = 1; level <= 9; ++level) env.add(800 + level, {.ppid = 800 + level - 1, .name = "worker"});
    EXPECT_EQ(roleOf(809), ListenerRole::plainProcess());
    EXPECT_EQ(roleOf(808), service("com.example.deep"));
    // Only the lookup for 808 asked about keep-alive; the walks that ended in a plain process
    // asked nothing.
    EXPECT_EQ(keepAliveProbes.size(), 1U);
}

// All three have the labelled job 580 as parent, yet none takes its label: a role that the
// classifier already finds for the process itself outranks the walk.
TEST_F(RoleResolverTest, OtherAnswersOfTheClassifierAreKept) {
    env.add(900, {.ppid = 580, .name = "limactl"});
    env.add(901, {.ppid = 580, .name = "httpd", .path = "/usr/sbin/httpd"});
    env.add(902, {.ppid = 580, .name = "web", .path = "/opt/web"});
    env.add(580, {.ppid = 1, .name = "runner"});
    jobs.labelByPID[580] = "com.example.job";
    jobs.labelByPID[902] = "com.example.web";
    EXPECT_EQ(roleOf(900), ListenerRole::containerForwarder("Colima"));
    EXPECT_EQ(roleOf(901), ListenerRole::appleSystem());
    EXPECT_EQ(roleOf(902), service("com.example.web"));
}
