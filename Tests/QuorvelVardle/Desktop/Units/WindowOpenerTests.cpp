// The window opener: requests queued before the desktop hands over its
// actions, and the launch options honoured once after.

#include <memory>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/App/AppTestFixtures.h"
#include "QuorvelVardle/App/FakeAppEnvironment.h"
#include "QuorvelVardle/Desktop/WindowOpener.h"

using namespace AppTestSupport;
using QuorvelVardle::AppModel;
using QuorvelVardle::LaunchOptions;
using QuorvelVardle::Tab;
using QuorvelVardle::WindowOpener;

namespace {

// Checks the order in which WindowOpener calls the three callbacks it is given at capture. The
// fixture gathers those calls and the model's tab changes in one list of strings, so a test can
// compare their relative order across both sources. A test first builds a model with make, which
// also hands it to the opener, and may then queue requests before capture supplies the callbacks.
// The opener is used through static calls, so its state is shared between tests and has to be
// reset around each one.
class WindowOpenerTest : public ::testing::Test {
protected:
    std::vector<std::string> calls;  // "window main", "settings", "activate", "tab agents"

    void SetUp() override { WindowOpener::reset(); }
    // The model is a local of the test body, so it is already destroyed when this runs; the reset
    // keeps the opener's state from reaching the next test.
    void TearDown() override { WindowOpener::reset(); }

    std::unique_ptr<AppModel> make(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"quorvel-vardle"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto model = std::make_unique<AppModel>(std::make_shared<FakeAppEnvironment>(),
                                                std::make_shared<FakeNotifier>(), LaunchOptions(all));
        // Connected after construction, so a tab the constructor picks from the options leaves no
        // entry. The raw pointer is captured because the unique_ptr itself is moved out to the
        // caller.
        QObject::connect(model.get(), &AppModel::tabChanged, [this, raw = model.get()] {
            calls.push_back("tab " + std::string(QuorvelVardle::rawValue(raw->tab())));
        });
        WindowOpener::setModel(model.get());
        return model;
    }

    void capture() {
        WindowOpener::capture([this](const std::string& id) { calls.push_back("window " + id); },
                              [this] { calls.push_back("settings"); }, [this] { calls.push_back("activate"); });
    }
};

TEST_F(WindowOpenerTest, LaunchOptionsOpenTheirWindowOnce) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--open", "settings"}, {"settings", "activate"}},
        {{"--open", "agents"}, {"window main", "activate"}},
        {{"--snapshot", "/tmp/x.png"}, {"window main", "activate"}},
        {{"--confirm-stop-port", "8080"}, {"window main", "activate"}},
        {{"--snapshot-popover", "/tmp/p.png"}, {}},
        {{"--open", "nowhere"}, {}},
    };
    for (const auto& c : cases) {
        // SetUp runs once for the whole table, so each case has to clear the opener itself before
        // it makes a new model.
        WindowOpener::reset();
        calls.clear();
        const auto model = make(c.arguments);
        capture();
        EXPECT_EQ(calls, c.calls) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
        // A later capture finds nothing queued and the options already honoured.
        calls.clear();
        capture();
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(WindowOpenerTest, EarlyRequestsRunInOrderRightAfterTheCaptureAndBeforeTheLaunchOptions) {
    const auto model = make({"--open", "agents"});
    ASSERT_EQ(model->tab(), Tab::agents);
    WindowOpener::openMain(Tab::ports);
    WindowOpener::openMain(Tab::history);
    EXPECT_TRUE(calls.empty()) << "nothing happens before the capture";
    EXPECT_EQ(model->tab(), Tab::agents);

    capture();
    // Each queued request switches the tab before it opens the window. The last pair comes from
    // the launch option and has no tab entry, so the model stays on history instead of returning
    // to agents.
    EXPECT_EQ(calls, (std::vector<std::string>{"tab ports", "window main", "activate", "tab history", "window main",
                                               "activate", "window main", "activate"}));
}

TEST_F(WindowOpenerTest, OpeningOnTheCurrentTabLeavesTheTabAlone) {
    const auto model = make({});
    capture();
    QSignalSpy tabs(model.get(), &AppModel::tabChanged);
    // A model made without options starts on ports, so this request changes no tab but still opens
    // and activates the window.
    WindowOpener::openMain(Tab::ports);
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"window main", "activate"}));
    WindowOpener::openMain(Tab::containers);
    EXPECT_EQ(model->tab(), Tab::containers);
}

} // namespace
