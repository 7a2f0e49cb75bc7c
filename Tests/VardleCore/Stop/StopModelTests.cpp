// The stop model's values and every user text, word for word.

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "VardleCore/Ports/ProcessRef.h"
#include "VardleCore/Stop/ProcessStopOutcome.h"
#include "VardleCore/Stop/StopPlan.h"
#include "VardleCore/Stop/StopRefusal.h"
#include "VardleCore/Stop/StopReport.h"

namespace VardleCore {
namespace {

// The start time is derived from the pid, 1000 + pid, so ref(7, "node") starts at 1007. Two calls
// with the same arguments therefore compare equal, and calls with different pids differ in both
// halves of the identity. A path or command line that is left out becomes nullopt or an empty
// list, and StopPlan.summary() treats both as absent.
ProcessRef ref(std::int32_t pid, std::string name, std::optional<std::string> path = std::nullopt,
               std::vector<std::string> commandLine = {}) {
    return ProcessRef{QuorvelProcess::ProcessIdentity(pid, 1000 + static_cast<std::uint64_t>(pid)), std::move(name),
                      std::move(path), std::move(commandLine)};
}

// Expected from two refusals: notYours() and notAPlainProcess() with the otherUser role. They read
// the same to the user but are not equal as values.
const std::string notYoursText = "This process belongs to another user or to the system, so Vardle does not stop it.";

// For notAPlainProcess the text is chosen by the role inside it, so that one kind of refusal needs
// a row per role. The other kinds have one fixed sentence each, at most with a name or port filled
// in.
TEST(StopRefusal, MessagesWordForWord) {
    struct Case {
        StopRefusal refusal;
        std::string message;
    };
    // Edge cases among the rows: appleSystem gains its second sentence only when it carries a
    // hint, the container text leaves out the runtime's name, and plainProcess gives an empty
    // string. The third argument of backgroundService runs through true, false and nullopt without
    // changing the wording, and the service command ends without a full stop.
    const Case cases[] = {
        {StopRefusal::notAPlainProcess(ListenerRole::appleSystem()), "Part of the system."},
        {StopRefusal::notAPlainProcess(ListenerRole::appleSystem("System Settings → General → AirDrop & Handoff → AirPlay Receiver")),
         "Part of the system. To turn it off: System Settings → General → AirDrop & Handoff → AirPlay Receiver."},
        {StopRefusal::notAPlainProcess(ListenerRole::containerForwarder("Colima")),
         "A container runtime holds this port. Stop the container instead."},
        {StopRefusal::notAPlainProcess(ListenerRole::partOfApp("Foo")), "Part of Foo. Quit Foo instead."},
        {StopRefusal::notAPlainProcess(
             ListenerRole::backgroundService("web.job", "launchctl bootout gui/501/web.job", true)),
         "Restarts automatically. Stop it with its service tool: launchctl bootout gui/501/web.job"},
        {StopRefusal::notAPlainProcess(ListenerRole::backgroundService("homebrew.mxcl.redis",
                                                                       "brew services stop redis", false)),
         "Restarts automatically. Stop it with its service tool: brew services stop redis"},
        {StopRefusal::notAPlainProcess(ListenerRole::backgroundService("x", "stop x", std::nullopt)),
         "Restarts automatically. Stop it with its service tool: stop x"},
        {StopRefusal::notAPlainProcess(ListenerRole::plainProcess()), ""},
        {StopRefusal::notAPlainProcess(ListenerRole::otherUser()), notYoursText},
        {StopRefusal::protectedProgram("zsh"), "Vardle never stops zsh."},
        {StopRefusal::notYours(), notYoursText},
        {StopRefusal::identityChanged(), "This is no longer the process that was shown. Refresh the list."},
        {StopRefusal::gone(), "This process has already exited."},
        {StopRefusal::listenerGone(3000), "This process no longer listens on port 3000. Refresh the list."},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // description() tells which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(c.refusal.message(), c.message) << c.refusal.description();
    }
}

TEST(StopRefusal, ComparesByCaseAndPayload) {
    EXPECT_EQ(StopRefusal::protectedProgram("zsh"), StopRefusal::protectedProgram("zsh"));
    EXPECT_NE(StopRefusal::protectedProgram("zsh"), StopRefusal::protectedProgram("bash"));
    // These two share one message, so equality has to look at the kind and not at the text.
    EXPECT_NE(StopRefusal::notYours(), StopRefusal::notAPlainProcess(ListenerRole::otherUser()));
    // The payload is compared in depth: both the refusal kind and the role kind match here, and
    // only the app name inside the role differs.
    EXPECT_NE(StopRefusal::notAPlainProcess(ListenerRole::partOfApp("A")),
              StopRefusal::notAPlainProcess(ListenerRole::partOfApp("B")));
    EXPECT_EQ(StopRefusal::gone().kind(), StopRefusal::Kind::gone);
    // The description form depends on the payload: a program name is quoted without a label, a
    // port is labelled, a role is nested with its own description, and a refusal without payload
    // is the bare case name.
    EXPECT_EQ(StopRefusal::protectedProgram("zsh").description(), "protectedProgram(\"zsh\")");
    EXPECT_EQ(StopRefusal::notAPlainProcess(ListenerRole::partOfApp("Foo")).description(),
              "notAPlainProcess(partOfApp(name: \"Foo\"))");
    EXPECT_EQ(StopRefusal::identityChanged().description(), "identityChanged");
    EXPECT_EQ(StopRefusal::listenerGone(3000).description(), "listenerGone(port: 3000)");
    EXPECT_NE(StopRefusal::listenerGone(3000), StopRefusal::listenerGone(3001));
}

// These are the texts for a stop without a known port number, so they say "the port". StopReport
// puts the number in when its plan has one.
TEST(ProcessStopOutcome, MessagesWordForWord) {
    struct Case {
        ProcessStopOutcome outcome;
        std::string message;
    };
    // The process in the payload is optional. Without it the reopened text simply ends earlier,
    // while the still-used text falls back to "another process". With it only the name appears;
    // the pids 7 and 8 do not show up in the message.
    const Case cases[] = {
        {ProcessStopOutcome::stoppedPortReopened(std::nullopt), "Stopped, but the port is open again."},
        {ProcessStopOutcome::stoppedPortReopened(ref(7, "node")),
         "Stopped, but the port is open again \u2014 node started it again."},
        {ProcessStopOutcome::stoppedPortStillUsed(std::nullopt), "Stopped. The port is still used by another process."},
        {ProcessStopOutcome::stoppedPortStillUsed(ref(8, "worker")), "Stopped. The port is still used by worker."},
        {ProcessStopOutcome::signalFailed(EPERM),
         "The stop request could not be delivered (" + std::string(std::strerror(EPERM)) + ")."},
        {ProcessStopOutcome::stoppedPortFree(), "Stopped. The port is free."},
        {ProcessStopOutcome::stopped(), "Stopped."},
        {ProcessStopOutcome::stillRunning(), "Still running after 10 s \u2014 it may be saving its work; check its terminal."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.outcome.message(), c.message) << c.outcome.description();
    }
    // The frame around the C library's text; its text on this system.
    EXPECT_EQ(ProcessStopOutcome::signalFailed(1).message(),
              "The stop request could not be delivered (Operation not permitted).");
    EXPECT_EQ(ProcessStopOutcome::signalFailed(3).message(),
              "The stop request could not be delivered (No such process).");
    // 99999 is no real errno value, and C libraries word unknown numbers differently, so the
    // expected text is taken from strerror at run time. It is copied into a std::string at once
    // because strerror may reuse its buffer.
    EXPECT_EQ(ProcessStopOutcome::signalFailed(99999).message(),
              "The stop request could not be delivered (" + std::string(std::strerror(99999)) + ").");
    // The description keeps the raw number, where message() turns it into the library's text.
    EXPECT_EQ(ProcessStopOutcome::signalFailed(1).description(), "signalFailed(errno: 1)");
}

TEST(ProcessStopOutcome, ComparesByCaseAndPayload) {
    EXPECT_EQ(ProcessStopOutcome::stoppedPortReopened(ref(7, "node")),
              ProcessStopOutcome::stoppedPortReopened(ref(7, "node")));
    // Same payload, different case: the process alone must not make two outcomes equal.
    EXPECT_NE(ProcessStopOutcome::stoppedPortReopened(ref(7, "node")),
              ProcessStopOutcome::stoppedPortStillUsed(ref(7, "node")));
    EXPECT_NE(ProcessStopOutcome::stoppedPortReopened(std::nullopt),
              ProcessStopOutcome::stoppedPortReopened(ref(7, "node")));
    EXPECT_NE(ProcessStopOutcome::signalFailed(1), ProcessStopOutcome::signalFailed(3));
}

// Target and shown are the same process and the chain is empty, so no promotion is involved. The
// fields not named here keep their defaults, which leaves the port as the only thing that varies
// between the plans built this way.
StopPlan planWithPort(std::optional<std::uint16_t> port) {
    return StopPlan{.target = ref(10, "vite"), .shown = ref(10, "vite"), .chain = {}, .port = port};
}

TEST(StopReport, MessagesWithAPortWordForWord) {
    struct Case {
        ProcessStopOutcome outcome;
        std::string message;
    };
    // Only the three outcomes that speak about the port take the number in. signalFailed, stopped
    // and stillRunning come out exactly as ProcessStopOutcome words them.
    const Case cases[] = {
        {ProcessStopOutcome::stoppedPortReopened(std::nullopt), "Stopped, but port 5173 is open again."},
        {ProcessStopOutcome::stoppedPortReopened(ref(7, "node")),
         "Stopped, but port 5173 is open again \u2014 node started it again."},
        {ProcessStopOutcome::stoppedPortStillUsed(std::nullopt), "Stopped. Port 5173 is still used by another process."},
        {ProcessStopOutcome::stoppedPortStillUsed(ref(8, "worker")), "Stopped. Port 5173 is still used by worker."},
        {ProcessStopOutcome::stoppedPortFree(), "Stopped. Port 5173 is free."},
        {ProcessStopOutcome::signalFailed(1), "The stop request could not be delivered (Operation not permitted)."},
        {ProcessStopOutcome::stopped(), "Stopped."},
        {ProcessStopOutcome::stillRunning(), "Still running after 10 s \u2014 it may be saving its work; check its terminal."},
    };
    for (const auto& c : cases) {
        // The extra parentheses are required: the preprocessor does not group by braces, so the
        // commas inside the initialiser would otherwise split the macro's arguments.
        EXPECT_EQ((StopReport{planWithPort(5173), c.outcome, {}}.message()), c.message) << c.outcome.description();
        // Without a port the report must fall back to the outcome's own message for each row.
        EXPECT_EQ((StopReport{planWithPort(std::nullopt), c.outcome, {}}.message()), c.outcome.message());
    }
    // Ports are written in decimal without grouping.
    EXPECT_EQ((StopReport{planWithPort(65535), ProcessStopOutcome::stoppedPortFree(), {}}.message()),
              "Stopped. Port 65535 is free.");
    // Zero is still a port that was set. Whether the number is written depends on the optional
    // holding a value, not on that value being non-zero.
    EXPECT_EQ((StopReport{planWithPort(0), ProcessStopOutcome::stoppedPortFree(), {}}.message()),
              "Stopped. Port 0 is free.");
}

TEST(StopPlan, SignalNameIsSigterm) {
    EXPECT_EQ(StopPlan::signalName(), "SIGTERM");
}

TEST(StopPlan, FullSummary) {
    // Target and shown differ on purpose, as after a promotion to a runner. The summary must
    // describe the target: "npm run dev" and pid 4120, with nothing taken from the shown process.
    StopPlan plan{
        .target = ref(4120, "npm", "/usr/bin/node", {"npm", "run", "dev"}),
        .shown = ref(4130, "node", "/usr/bin/node", {"node", "vite"}),
        .chain = {ref(4100, "node"), ref(4000, "-zsh")},
        .port = 5173,
        .project = ProjectInfo{"~/code/shop", true},
        .promotionReason = "npm runs this and would start it again, so the stop request goes to npm.",
        .label = std::nullopt,
    };
    // The line order is part of the contract. The chain is written in its stored order, nearest
    // ancestor first, with names unchanged, so the login shell keeps its dash. Of the project only
    // the folder is written, not the flag beside it.
    EXPECT_EQ(plan.summary(),
              "Send the polite stop request (SIGTERM) to npm (pid 4120).\n"
              "Port: 5173\n"
              "Project: ~/code/shop\n"
              "Command: npm run dev\n"
              "npm runs this and would start it again, so the stop request goes to npm.\n"
              "Started by: node \u2190 -zsh");
    // A label replaces the target's name in the first line, while the pid stays the target's.
    // Cutting at the first newline limits the check to that line.
    plan.label = "Claude Code 1.2";
    EXPECT_EQ(plan.summary().substr(0, plan.summary().find('\n')),
              "Send the polite stop request (SIGTERM) to Claude Code 1.2 (pid 4120).");
}

TEST(StopPlan, ShortestSummaryHasTwoLines) {
    // With no command line the Command line falls back to the path, and once the path is reset
    // below, to the name. Port, project, reason and chain are unset, so their lines are left out
    // entirely instead of being written empty.
    StopPlan plan{.target = ref(9, "server", "/opt/bin/server"), .shown = ref(9, "server", "/opt/bin/server")};
    EXPECT_EQ(plan.summary(), "Send the polite stop request (SIGTERM) to server (pid 9).\nCommand: /opt/bin/server");
    plan.target.path.reset();
    EXPECT_EQ(plan.summary(), "Send the polite stop request (SIGTERM) to server (pid 9).\nCommand: server");
    plan.chain = {ref(1, "launchd")};
    EXPECT_EQ(plan.summary(),
              "Send the polite stop request (SIGTERM) to server (pid 9).\nCommand: server\nStarted by: launchd");
}

TEST(StopPlan, ComparesFieldByField) {
    const StopPlan plan = planWithPort(80);
    StopPlan other = plan;
    EXPECT_EQ(plan, other);
    other.label = "x";
    EXPECT_NE(plan, other);
    // Starting again from the original undoes the label change; otherwise the next inequality
    // would hold even if the project were not compared.
    other = plan;
    other.project = ProjectInfo{"~", false};
    EXPECT_NE(plan, other);
}

TEST(ProcessRef, EqualityAndHashCoverEveryField) {
    const ProcessRef a = ref(5, "node", "/usr/bin/node", {"node", "a.js"});
    ProcessRef b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash equally for unordered containers. Unequal hashes are not asserted for
    // different values, because collisions are allowed.
    EXPECT_EQ(std::hash<ProcessRef>{}(a), std::hash<ProcessRef>{}(b));
    EXPECT_EQ(a.pid(), 5);
    b.commandLine = {"node", "b.js"};
    EXPECT_NE(a, b);  // same identity, other command line
    b = a;
    // Same pid with a later start time means another process, since the system reuses pids.
    b.identity.startTime += 1;
    EXPECT_NE(a, b);
    b = a;
    b.path.reset();
    EXPECT_NE(a, b);
    // At this point b is the copy without a path, so a and b are two entries and the second a is
    // dropped as a duplicate.
    const std::unordered_set<ProcessRef> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace VardleCore
