// The Ports tab over the real model: a listener this test started is listed,
// its "Stop…" and then "Send SIGTERM" on the confirmation end it with one
// SIGTERM (sent only through the guard signal sender, which refuses every
// process this test did not start), and the notice says its port is free.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/HomeFolder.h"
#include "QuorvelProcess/ProcessReader.h"
#include "QuorvelVardle/App/ActionEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "Support/ChildProcess.h"
#include "Support/GuardSignalSender.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/PortScanner.h"
#include "Render.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using TestSupport::ChildProcess;

namespace {

// The live actions, except that every signal goes through the guard.
class GuardedActions final : public ActionEnvironment {
public:
    explicit GuardedActions(std::shared_ptr<TestSupport::GuardSignalSender> guard) : guard_(std::move(guard)) {}
    std::shared_ptr<VardleCore::SignalSender> signalSender() override { return guard_; }

private:
    std::shared_ptr<TestSupport::GuardSignalSender> guard_;
};

bool spinUntil(const std::function<bool()>& done, int milliseconds = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

} // namespace

TEST(PortsLive, StopFromTheRowThenSendSIGTERMEndsTheListenerAndFreesItsPort) {
    auto listener = ChildProcess::listen("127.0.0.1");
    ASSERT_GT(listener.port, 0);
    const pid_t pid = listener.child.pid();

    auto guard = std::make_shared<TestSupport::GuardSignalSender>();
    AppModel model(makeLiveAppEnvironment(), nullptr, LaunchOptions{});
    model.setActionEnvironment(std::make_shared<GuardedActions>(guard));

    // The rows of one real scan, as the refresh publishes them.
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string home = Platform::homeFolder();
    const VardleCore::LiveProcessEnvironment table(std::make_shared<VardleCore::SystemCommandRunner>(10));
    const VardleCore::PortScanner scanner(table, VardleCore::ListenerClassifier(uid, home),
                                          VardleCore::ProjectResolver(home, false), uid);
    model.setPorts(scanner.scan({}));
    model.setLastRefresh(Clock::now());

    AppModelViews views(model);
    PortsView tab(views);
    layOut(tab, 980, 680);
    QTest::keyClicks(tab.searchField(), QString::number(listener.port));
    PortRowView* row = nullptr;
    for (PortRowView* candidate : tab.rowViews()) {
        if (candidate->row().pid == pid) {
            row = candidate;
        }
    }
    ASSERT_NE(row, nullptr) << "the listener is listed";
    EXPECT_EQ(row->row().port, listener.port);
    // The list is built again when the model changes: keep what the row showed.
    const auto identity = QuorvelProcess::ProcessIdentity{pid, row->row().startTime.value_or(0)};
    const auto stop = buttonsTitled(*row, "Stop\u2026");
    ASSERT_EQ(stop.size(), 1u);
    QTest::mouseClick(stop[0], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return model.pending().has_value() || model.notice().has_value(); }));
    ASSERT_TRUE(model.pending()) << (model.notice() ? model.notice()->message : std::string());

    auto* sheet = new ConfirmSheet(views, *model.pending(), &tab);
    ASSERT_EQ(sheet->confirmButton()->text(), "Send SIGTERM");
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(model.pending());
    ASSERT_TRUE(spinUntil([&] { return model.notice().has_value() && !model.isWorking(); }, 120000));

    NoticeSheet notice(views, *model.notice());
    EXPECT_EQ(notice.notice().message, "Stopped. Port " + std::to_string(listener.port) + " is free.");
    EXPECT_EQ(guard->requests(), std::vector<QuorvelProcess::ProcessIdentity>{identity});
    EXPECT_TRUE(guard->refused().empty());
    const auto status = listener.child.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    delete sheet;
}
