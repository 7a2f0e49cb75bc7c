// Three members of the suite as separate programs on one temporary suite
// folder and this test's private session bus: two that may host (vardle,
// welko) and one that may not (lorrin). The host, a child of this test, is
// ended by SIGTERM or SIGKILL through the guard signal sender; the other
// member that may host must take over.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Json.h"
#include "QuorvelSuite/GlanceStore.h"
#include "QuorvelSuite/SuiteFolder.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/LiveRequirement.h"

using namespace QuorvelSuite;
using namespace std::chrono_literals;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;
using TestSupport::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

struct Member {
    std::string app;
    std::unique_ptr<ChildProcess> child;
    Common::Json last = Common::Json::object(); // the last evaluation printed
    int opened = 0;
    bool ended = false;

    bool active() const { return last.value("active", false); }
    bool host() const { return last.value("host", false); }
    // How this member lists app: "running", "notRunning" or "" (not listed).
    std::string listed(const std::string& other) const {
        if (!last.contains("rows")) return "";
        for (const auto& row : last["rows"])
            if (row.value("app", "") == other) return row.value("running", false) ? "running" : "notRunning";
        return "";
    }
};

class SuiteMembers : public ::testing::TestWithParam<int> {
protected:
    TempDir root;
    std::string folder = root.file("tmp/Suite");
    std::map<std::string, Member> members;

    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus) QV_LIVE_UNAVAILABLE("needs the private session bus of dbus-run-session");
        root.makeDirectory("home", 0700);
        root.makeDirectory("config", 0700);
        root.makeDirectory("data", 0700);
        root.makeDirectory("runtime", 0700);
        root.makeDirectory("tmp", 0700);
        for (const char* app : {"vardle", "welko", "lorrin"}) start(app);
    }

    void start(const std::string& app) {
        ChildOptions options;
        options.argv = {QV_SUITE_MEMBER, "--app", app, "--folder", folder, "--ttl", "5"};
        options.environment = std::vector<std::string>{
            "HOME=" + root.file("home"),
            "XDG_CONFIG_HOME=" + root.file("config"),
            "XDG_DATA_HOME=" + root.file("data"),
            "XDG_RUNTIME_DIR=" + root.file("runtime"),
            "TMPDIR=" + root.file("tmp"),
            "QT_QPA_PLATFORM=offscreen",
            std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            "PATH=/usr/bin:/bin",
        };
        options.stdinPipe = true;
        options.stdoutPipe = true;
        members[app] = Member{app, std::make_unique<ChildProcess>(std::move(options))};
    }

    // Reads what the members print until condition holds; false at the deadline.
    template <class Condition>
    bool pumpUntil(Condition condition, std::chrono::milliseconds limit = 30s) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            for (auto& [app, member] : members) {
                if (member.ended) continue;
                while (auto line = member.child->readLine(20ms)) {
                    auto json = Common::parseJson(*line);
                    if (!json || !json->is_object()) continue;
                    if (json->contains("opened")) member.opened = json->value("opened", 0);
                    else member.last = *json;
                }
            }
        }
        return true;
    }

    std::vector<std::string> hosts() const {
        std::vector<std::string> result;
        for (const auto& [app, member] : members)
            if (!member.ended && member.host()) result.push_back(app);
        return result;
    }

    // The apps whose fresh record on disk says that they host.
    std::vector<std::string> hostingRecords() const {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::vector<std::string> result;
        for (const auto& [app, read] : GlanceStore(SuiteFolder(folder)).readAll())
            if (read.record() && read.record()->hosting && read.record()->isFresh(now))
                result.emplace_back(rawValue(app));
        return result;
    }

    void TearDown() override {
        for (auto& [app, member] : members)
            if (member.child && !member.ended) member.child->closeInput();
        for (auto& [app, member] : members)
            if (member.child && !member.ended) member.child->terminate();
    }
};

} // namespace

TEST_P(SuiteMembers, TheOtherMemberThatMayHostTakesOverWhenTheHostEnds) {
    const int signal = GetParam();
    ASSERT_TRUE(pumpUntil([&] {
        return members["vardle"].active() && members["welko"].active() && members["lorrin"].active() &&
               hosts().size() == 1 && hostingRecords() == hosts();
    })) << "the suite never became active with one host";
    const std::string first = hosts()[0];
    ASSERT_NE(first, "lorrin");
    const std::string second = first == "vardle" ? "welko" : "vardle";
    EXPECT_FALSE(members["lorrin"].host());

    // An open request from one member reaches only the named one.
    ASSERT_TRUE(members[second].child->writeInput("open lorrin\n"));
    ASSERT_TRUE(pumpUntil([&] { return members["lorrin"].opened == 1; }, 10s));
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(members["vardle"].opened, 0);
    EXPECT_EQ(members["welko"].opened, 0);

    // End the host (our own child, through the guard sender).
    Member& ended = members[first];
    ASSERT_TRUE(ended.child->signal(signal));
    ASSERT_TRUE(ended.child->wait(20s).has_value());
    ended.ended = true;
    const auto released = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return members[second].host(); }, 20s)) << "no takeover";
    const auto takeover = std::chrono::duration<double>(Clock::now() - released).count();
    std::cout << "takeover after " << takeover << " s\n";
    // Within a second on an idle machine; the bound leaves room for a loaded one.
    EXPECT_LT(takeover, 5.0);
    EXPECT_FALSE(members["lorrin"].host());

    // The ended member is listed as not running (after its record expired
    // when it had no time to say it stopped).
    EXPECT_TRUE(pumpUntil([&] {
        return members[second].listed(first) == "notRunning" && members["lorrin"].listed(first) == "notRunning";
    }, 20s));
    EXPECT_TRUE(pumpUntil([&] { return hostingRecords() == std::vector<std::string>{second}; }, 10s));
    EXPECT_TRUE(members[second].active());
}

INSTANTIATE_TEST_SUITE_P(EndedBy, SuiteMembers, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& test) { return test.param == SIGTERM ? "SIGTERM" : "SIGKILL"; });
