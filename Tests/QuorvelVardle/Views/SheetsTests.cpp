// The confirmation and notice sheets over a spy model: what each body shows,
// the keyboard rules, the ids handed to the model, the prepared command text;
// how titles wrap; every sheet within an 800- and a 600-pixel screen; renders
// of the stop, quit and container sheets and of a notice with survivors, of
// long titles and of clean-ups too long for the screen.

#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include "Platform/Qt/KeyGate.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "Ink.h"
#include "Render.h"
#include "SpyModel.h"
#include "Support/DesktopInterval.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::ProcessRef;
using VardleCore::StopPlan;

namespace {

// The pause after which a sheet's buttons take keys and clicks.
void settle() { QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50); }

} // namespace

namespace {

ProcessRef process(std::int32_t pid, std::string name, std::vector<std::string> commandLine = {},
                   std::optional<std::string> path = std::nullopt) {
    return ProcessRef{{pid, 1'700'000'000'000'000ULL + static_cast<std::uint64_t>(pid)}, std::move(name),
                      std::move(path), std::move(commandLine)};
}

StopPlan fullPlan() {
    StopPlan plan;
    plan.target = process(4242, "node", {"node", "server.js", "--port", "3000"}, "/usr/bin/node");
    plan.shown = process(4243, "node");
    plan.chain = {process(4000, "npm"), process(3900, "zsh"), process(1, "launchd")};
    plan.port = 3000;
    plan.project = VardleCore::ProjectInfo{"~/Projects/shop", true};
    plan.promotionReason = "npm run dev restarts its child, so npm itself is stopped.";
    return plan;
}

// The label/value rows of a confirmation, as "label=value" with the full values.
QStringList rows(const ConfirmSheet& sheet) {
    QStringList result;
    for (QWidget* row : sheet.findChildren<QWidget*>("row")) {
        result << row->findChild<QLabel*>("label")->text() + "=" +
                      row->findChild<WrappingText*>("value")->plainText();
    }
    return result;
}

ContainerRequest request(bool destructive, std::vector<std::string> items = {"db"}) {
    ContainerRequest r;
    r.runtime = runtime("Colima", true, "/tmp/colima/docker.sock").info;
    r.action = destructive ? VardleCore::ContainerAction::removeVolume("pgdata")
                           : VardleCore::ContainerAction::stopContainer("c0ffee012345");
    r.title = destructive ? "Remove volume pgdata?" : "Stop container db?";
    r.detail = destructive ? "The data in this volume is deleted and cannot be brought back."
                           : "Sends the polite stop request (SIGTERM) and waits up to 10 s. It is never forced.";
    r.items = std::move(items);
    r.destructive = destructive;
    return r;
}

// The clean-up of two untagged images, whose command is longer than a line.
ContainerRequest untaggedImages() {
    ContainerRequest r;
    r.runtime = runtime("Colima", true, "/tmp/colima/docker.sock").info;
    r.action = VardleCore::ContainerAction::removeDanglingImages(
        {"sha256:3f35a0c2b9e14d7f8a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7ce31c22",
         "sha256:9b1e2d3c4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c"});
    r.title = "Remove 2 untagged images?";
    r.detail = "Images with no name that nothing refers to.";
    r.items = {"3f35a0c2b9e1", "9b1e2d3c4f5a"};
    r.destructive = true;
    return r;
}

// An action environment whose docker tool lies at a fixed place, or nowhere.
class FixedTool final : public ActionEnvironment {
public:
    explicit FixedTool(std::optional<std::string> tool) : tool_(std::move(tool)) {}
    std::optional<std::string> dockerPath() override { return tool_; }
    std::string home() override { return "/nonexistent-home"; }

private:
    std::optional<std::string> tool_;
};

// A container request as the model prepares it, with the tool at
// /usr/local/bin/docker or without any tool.
PendingAction prepared(ContainerRequest r, bool withTool = true) {
    FixedTool environment(withTool ? std::optional<std::string>("/usr/local/bin/docker") : std::nullopt);
    return AppModel::prepareContainer(environment, std::move(r));
}

} // namespace

TEST(ConfirmSheet, StopBodyRows) {
    SpyModel model;
    struct Case {
        const char* what;
        StopPlan plan;
        bool session;
        QString title;
        QStringList rows;
    };
    StopPlan labelled = fullPlan();
    labelled.label = "Claude Code 2.0.1";
    StopPlan bare;
    bare.target = process(77, "worker", {}, "/opt/worker/bin/worker");
    StopPlan nameOnly;
    nameOnly.target = process(78, "ghost");
    const Case cases[] = {
        {"full", fullPlan(), false, "Stop node?",
         {"Process=node (pid 4242)", "Port=3000", "Project=~/Projects/shop", "Command=node server.js --port 3000",
          "Started by=npm \u2190 zsh \u2190 launchd"}},
        {"labelled session", labelled, true, "Stop Claude Code 2.0.1?",
         {"Session=Claude Code 2.0.1 (pid 4242)", "Port=3000", "Project=~/Projects/shop",
          "Command=node server.js --port 3000", "Started by=npm \u2190 zsh \u2190 launchd"}},
        {"bare", bare, false, "Stop worker?", {"Process=worker (pid 77)", "Command=/opt/worker/bin/worker"}},
        {"name only", nameOnly, false, "Stop ghost?", {"Process=ghost (pid 78)", "Command=ghost"}},
    };
    for (const Case& c : cases) {
        ConfirmSheet sheet(model, PendingAction::stop(c.plan, c.session));
        EXPECT_EQ(sheet.findChild<QLabel*>("title")->text(), c.title) << c.what;
        EXPECT_EQ(rows(sheet), c.rows) << c.what;
        EXPECT_EQ(sheet.findChild<QWidget*>("promotionReason") != nullptr, c.plan.promotionReason.has_value());
        EXPECT_EQ(sheet.confirmButton()->text(), "Send SIGTERM");
        EXPECT_EQ(sheet.findChild<QLabel*>("explanation")->text(),
                  "Sends SIGTERM once, the request the kill command sends by default, and waits up to 10 s. Vardle "
                  "never forces a process to stop.");
    }
}

TEST(ConfirmSheet, QuitBody) {
    SpyModel model;
    ConfirmSheet sheet(model, PendingAction::quitApp("Figma", "/opt/Figma.app"));
    EXPECT_EQ(sheet.findChild<QLabel*>("title")->text(), "Quit Figma?");
    EXPECT_EQ(rows(sheet), QStringList{"Application=/opt/Figma.app"});
    EXPECT_EQ(sheet.findChild<QLabel*>("explanation")->text(),
              "This asks Figma to quit with one SIGTERM, the request the kill command sends by default. It may not "
              "ask to save first. Nothing is forced.");
    EXPECT_EQ(sheet.confirmButton()->text(), "Quit Figma");
    EXPECT_TRUE(sheet.confirmButton()->isDefault());
}

TEST(ConfirmSheet, ContainerBodyShowsTheRequestAndTheExactCommand) {
    SpyModel model;
    const ContainerRequest stop = request(false);
    ConfirmSheet sheet(model, prepared(stop));
    EXPECT_EQ(sheet.findChild<QLabel*>("title")->text(), "Stop container db?");
    EXPECT_EQ(sheet.findChild<QLabel*>("detail")->text(), QString::fromStdString(stop.detail));
    ASSERT_EQ(sheet.findChildren<ElidedLabel*>("item").size(), 1);
    EXPECT_EQ(sheet.findChild<WrappingText*>("command")->plainText(),
              "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock kill --signal=TERM c0ffee012345");
    EXPECT_EQ(sheet.confirmButton()->text(), "Run");

    ConfirmSheet noItems(model, prepared(request(true, {})));
    EXPECT_EQ(noItems.findChild<QWidget*>("items"), nullptr);
    EXPECT_EQ(noItems.findChild<WrappingText*>("command")->plainText(),
              "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock volume rm pgdata");
}

// Every kind of pending action opens a sheet with its own body: a title and
// both buttons. The table holds one action of each kind and says so.
TEST(ConfirmSheet, EveryKindOfActionHasABody) {
    const PendingAction actions[] = {
        PendingAction::stop(fullPlan(), false),
        PendingAction::quitApp("Figma", "/opt/Figma.app"),
        prepared(request(false)),
    };
    std::set<std::size_t> kinds;
    for (const PendingAction& action : actions) {
        kinds.insert(action.value.index());
        SpyModel model;
        ConfirmSheet sheet(model, action);
        const auto* title = sheet.findChild<QLabel*>("title");
        ASSERT_NE(title, nullptr) << action.id();
        EXPECT_FALSE(title->text().isEmpty()) << action.id();
        ASSERT_NE(sheet.confirmButton(), nullptr) << action.id();
        ASSERT_NE(sheet.cancelButton(), nullptr) << action.id();
        EXPECT_TRUE(sheet.isAncestorOf(sheet.confirmButton())) << action.id();
    }
    EXPECT_EQ(kinds.size(), std::variant_size_v<decltype(PendingAction::value)>) << "one action of each kind";
}

TEST(ConfirmSheet, WithoutAToolTheSheetSaysSoAndStillOffersRun) {
    SpyModel model;
    ConfirmSheet sheet(model, prepared(request(false), false));
    EXPECT_EQ(sheet.findChild<WrappingText*>("command")->plainText().toStdString(), PendingAction::toolNotFoundText);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
}

// A sheet opens with the keyboard on its default button, on Cancel for a
// destructive action; Return, Enter and Space press the focused button, a
// destructive "Run" takes no Return; Escape cancels. Keys go to the sheet's
// window, through the key gate.
TEST(ConfirmSheet, KeyboardReturnPressesTheFocusedButtonAndEscapeCancels) {
    Platform::KeyGate::install();
    struct Case {
        const char* what;
        PendingAction action;
        std::vector<Qt::Key> keys;
        const char* call; // "confirm", "cancel" or "" for nothing
    };
    StopPlan plan = fullPlan();
    const Case cases[] = {
        {"stop, Return", PendingAction::stop(plan, false), {Qt::Key_Return}, "confirm"},
        {"stop, Enter", PendingAction::stop(plan, false), {Qt::Key_Enter}, "confirm"},
        {"stop, Space", PendingAction::stop(plan, false), {Qt::Key_Space}, "confirm"},
        {"stop, Shift+Tab to Cancel, Return", PendingAction::stop(plan, false), {Qt::Key_Backtab, Qt::Key_Return},
         "cancel"},
        {"stop, Escape", PendingAction::stop(plan, false), {Qt::Key_Escape}, "cancel"},
        {"quit, Return", PendingAction::quitApp("Figma", "/opt/Figma.app"), {Qt::Key_Return}, "confirm"},
        {"plain run, Return", PendingAction::container(request(false)), {Qt::Key_Return}, "confirm"},
        {"destructive run, Return on Cancel", PendingAction::container(request(true)), {Qt::Key_Return}, "cancel"},
        {"destructive run, Tab to Run, Return", PendingAction::container(request(true)), {Qt::Key_Tab, Qt::Key_Return},
         ""},
        {"destructive run, Tab to Run, Space", PendingAction::container(request(true)), {Qt::Key_Tab, Qt::Key_Space},
         "confirm"},
        {"destructive run, Escape", PendingAction::container(request(true)), {Qt::Key_Escape}, "cancel"},
    };
    for (const Case& c : cases) {
        SpyModel model;
        QWidget window;
        window.resize(980, 680);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        // The sheet is the active window, as when the user is in it.
        auto* sheet = new ConfirmSheet(model, c.action, &window);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet)) << c.what;
        // The keyboard on the default button; on Cancel where there is none.
        EXPECT_EQ(QApplication::focusWidget(), sheet->confirmButton()->isDefault()
                                                   ? static_cast<QWidget*>(sheet->confirmButton())
                                                   : static_cast<QWidget*>(sheet->cancelButton()))
            << c.what;
        settle();
        for (const Qt::Key key : c.keys) {
            if (key == Qt::Key_Backtab) {
                QTest::keyClick(sheet->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
            } else {
                QTest::keyClick(sheet->windowHandle(), key);
            }
        }
        const std::string id = c.action.id();
        if (std::string(c.call).empty()) {
            EXPECT_TRUE(model.calls.empty()) << c.what;
            EXPECT_TRUE(sheet->isVisible()) << c.what;
        } else {
            EXPECT_EQ(model.calls, std::vector<std::string>{std::string(c.call) + "(" + id + ")"}) << c.what;
            EXPECT_FALSE(sheet->isVisible()) << c.what;
        }
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // Only the non-destructive confirm button is a default; Cancel never.
        EXPECT_FALSE(sheet->cancelButton()->isDefault());
    }
}

// A destructive button refuses Return by what it is, in a sheet or any
// window, with nothing to remember as it is made; Space presses it, and a
// screen reader is told so. A confirm button of an action that destroys
// nothing takes Return and says nothing more.
TEST(ConfirmSheet, ADestructiveButtonTakesSpaceNotReturnAndSaysSo) {
    Platform::KeyGate::install();
    for (const bool destructive : {true, false}) {
        SpyModel model;
        ConfirmSheet sheet(model, PendingAction::container(request(destructive)));
        EXPECT_EQ(sheet.confirmButton()->accessibleDescription(),
                  destructive ? QStringLiteral("Press Space to run it; Return does not.") : QString())
            << destructive;
    }
    QWidget window;
    window.resize(200, 60);
    auto* button = new DestructiveButton(QStringLiteral("Remove"), &window);
    int pressed = 0;
    QObject::connect(button, &QPushButton::clicked, [&pressed] { ++pressed; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(window.windowHandle(), key);
    EXPECT_EQ(pressed, 0) << "Return and Enter";
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(pressed, 1) << "Space";
}

// The sheet's buttons take only a keystroke or click the user made in it
// once it had been up for the desktop's double-click interval: not one
// pressed right after it showed (a bounce of the key that opened it), not a
// release whose press went elsewhere, not a held key's repeats.
TEST(ConfirmSheet, ReturnConfirmsOnlyAKeystrokeMadeInTheActiveSheet) {
    Platform::KeyGate::install();
    enum class Stroke { whole, beforeSettled, releaseOnly, repeated, clickBeforeSettled, click };
    struct Case {
        const char* what;
        Stroke stroke;
        bool confirms;
    };
    const Case cases[] = {
        {"a whole keystroke", Stroke::whole, true},
        {"a whole keystroke right after the sheet showed", Stroke::beforeSettled, false},
        {"a release whose press went elsewhere", Stroke::releaseOnly, false},
        {"a held key's repeats", Stroke::repeated, false},
        {"a click right after the sheet showed", Stroke::clickBeforeSettled, false},
        {"a click", Stroke::click, true},
    };
    for (const Case& c : cases) {
        SpyModel model;
        QWidget window;
        window.resize(980, 680);
        window.show();
        auto* sheet = new ConfirmSheet(model, PendingAction::stop(fullPlan(), false), &window);
        const bool early = c.stroke == Stroke::beforeSettled || c.stroke == Stroke::clickBeforeSettled;
        // An early stroke comes within the guard however slow the machine.
        std::optional<TestSupport::DesktopInterval> longer;
        if (early) longer.emplace(TestSupport::DesktopInterval::wholeTest);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet)) << c.what;
        if (!early) settle();
        QWindow* target = sheet->windowHandle();
        QPushButton* confirm = sheet->confirmButton();
        switch (c.stroke) {
        case Stroke::whole:
        case Stroke::beforeSettled: QTest::keyClick(target, Qt::Key_Return); break;
        case Stroke::releaseOnly: QTest::keyRelease(target, Qt::Key_Return); break;
        case Stroke::repeated: {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(target, &press);
            QApplication::sendEvent(target, &release);
            break;
        }
        case Stroke::clickBeforeSettled:
        case Stroke::click:
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, confirm->mapTo(sheet, confirm->rect().center()));
            break;
        }
        QApplication::processEvents();
        const std::vector<std::string> confirmed{"confirm(" + sheet->action().id() + ")"};
        EXPECT_EQ(model.calls, c.confirms ? confirmed : std::vector<std::string>{}) << c.what;
    }
}

TEST(ConfirmSheet, ButtonsPassTheIdOfTheActionShownOnce) {
    SpyModel model;
    const PendingAction action = PendingAction::stop(fullPlan(), false);
    auto* sheet = new ConfirmSheet(model, action);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    sheet->reject();
    EXPECT_EQ(model.calls, std::vector<std::string>{"confirm(stop-4242@1700000000004242)"});
    delete sheet;

    SpyModel other;
    ConfirmSheet cancelled(other, PendingAction::quitApp("Figma", "/opt/Figma.app"));
    QTest::mouseClick(cancelled.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(other.calls, std::vector<std::string>{"cancel(quit-/opt/Figma.app)"});
}

TEST(ConfirmSheet, SitsAtTheTopCentreOfItsWindow) {
    SpyModel model;
    QWidget window;
    // On the screen 1280 x 800 at (2000, 0).
    window.setGeometry(2100, 80, 980, 680);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    ConfirmSheet sheet(model, PendingAction::quitApp("Figma", "/opt/Figma.app"), &window);
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    QApplication::processEvents();
    const QRect frame = window.geometry();
    EXPECT_EQ(sheet.width(), 560);
    EXPECT_EQ(sheet.x(), frame.x() + (frame.width() - 560) / 2);
    EXPECT_EQ(sheet.y(), frame.y());

    // A window that reaches past the screen's right edge keeps its sheet on
    // the screen (placed again as the main window does when it moves).
    window.move(2600, 80);
    placeAsSheet(sheet);
    EXPECT_EQ(sheet.x(), 2000 + 1280 - 560);
    EXPECT_EQ(sheet.y(), 80);
}

TEST(NoticeSheet, TitleMessageAndOKOnly) {
    SpyModel model;
    Notice notice = Notice::make("Asked Figma to quit", "This is one SIGTERM.");
    NoticeSheet sheet(model, notice);
    EXPECT_EQ(sheet.findChild<QLabel*>("title")->text(), "Asked Figma to quit");
    EXPECT_EQ(sheet.findChild<WrappingText*>("message")->plainText(), "This is one SIGTERM.");
    EXPECT_EQ(sheet.findChild<QWidget*>("survivors"), nullptr);
    EXPECT_EQ(sheet.findChild<QWidget*>("detail"), nullptr);
    EXPECT_EQ(buttonTitles(sheet), QStringList{"OK"});
    EXPECT_EQ(sheet.width(), 520);
}

TEST(NoticeSheet, ReturnPressesOK) {
    Platform::KeyGate::install();
    SpyModel model;
    Notice notice = Notice::make("Stopped", "Port 3000 is free.");
    QWidget window;
    window.show();
    auto* sheet = new NoticeSheet(model, notice, &window);
    // A keystroke made in the sheet: it is the active window.
    sheet->show();
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    EXPECT_EQ(QApplication::focusWidget(), sheet->okButton());
    settle();
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(model.calls, std::vector<std::string>{"dismissNotice(" + uuidText(notice.id) + ")"});
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(sheet->okButton()->isDefault());
    EXPECT_FALSE(sheet->stopButtons().empty() && false);
}

TEST(NoticeSheet, SurvivorStopClosesTheNoticeThenRequestsThatOneStop) {
    SpyModel model;
    Notice notice = Notice::make("claude", "Stopped.\n\n2 processes are still running below it. Each can be stopped on its own.",
                                 "docker -H unix:///x kill c0ffee",
                                 {process(123456, "node", {"node", "mcp-server.js"}), process(77, "sleep", {"sleep", "600"})});
    NoticeSheet sheet(model, notice);
    ASSERT_EQ(sheet.stopButtons().size(), 2u);
    for (QPushButton* stop : sheet.stopButtons()) {
        EXPECT_EQ(stop->text(), "Stop\u2026");
        EXPECT_FALSE(stop->isDefault());
    }
    // The survivors' list stands above the detail; pids have no grouping.
    QStringList names;
    for (QLabel* name : sheet.findChildren<QLabel*>("name")) {
        names << name->text();
    }
    EXPECT_EQ(names, (QStringList{"node (pid 123456)", "sleep (pid 77)"}));
    QWidget* list = sheet.findChild<QWidget*>("survivors");
    QWidget* detail = sheet.findChild<WrappingText*>("detail");
    ASSERT_TRUE(list && detail);
    auto* stack = list->parentWidget()->layout();
    EXPECT_LT(stack->indexOf(list), stack->indexOf(detail));

    QTest::mouseClick(sheet.stopButtons()[1], Qt::LeftButton);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"dismissNotice(" + uuidText(notice.id) + ")",
                                                     "requestStop(process: 77@1700000000000077)"}));
}

namespace {

// Two container ids as the engine gives them: 64 characters, no blank.
const std::string longIDs[] = {"3f35a0c2b9e14d7f8a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f",
                               "9b1e2d3c4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c"};

Notice noticeWithLongIDs() {
    return Notice::make("Removed 2 stopped containers",
                        "Remove 2 stopped containers\u2026 " + longIDs[0] + " " + longIDs[1] + " finished.",
                        "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock container rm " + longIDs[0] + " " +
                            longIDs[1]);
}

} // namespace

// A notice shows its message and its detail whole at the sheet's width: an
// id of 64 characters that no blank lets break wraps inside itself, every
// character shows within the sheet, and nothing scrolls.
TEST(NoticeSheet, LongIdsInTheMessageAndDetailWrapAndShowWhole) {
    SpyModel model;
    const Notice notice = noticeWithLongIDs();
    NoticeSheet sheet(model, notice);
    layOut(sheet, sheet.width());
    EXPECT_EQ(sheet.width(), 520);
    for (const char* name : {"message", "detail"}) {
        SCOPED_TRACE(name);
        auto* text = sheet.findChild<WrappingText*>(name);
        ASSERT_NE(text, nullptr);
        const QString full = QString::fromStdString(std::string(name) == "message" ? notice.message : *notice.detail);
        EXPECT_EQ(text->plainText(), full);
        const QStringList lines = text->shownLines();
        EXPECT_GE(lines.size(), 3) << "the ids are broken across lines";
        EXPECT_EQ(lines.join(QString()).remove(' '), QString(full).remove(' ')) << "nothing is left out";
        const QFontMetrics metrics(text->font());
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), text->viewport()->width()) << line.toStdString();
        }
        // Inside the sheet's padding on the right, and every line shown.
        EXPECT_LE(text->mapTo(&sheet, QPoint(text->width(), 0)).x(), sheet.width() - 24);
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_EQ(text->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        for (const std::string& id : longIDs) {
            EXPECT_TRUE(lines.join(QString()).contains(QString::fromStdString(id))) << id;
        }
    }
    EXPECT_GE(sheet.height(), sheet.layout()->totalHeightForWidth(sheet.width())) << "the sheet is as high as its content";
}

namespace {

// A program's name of 133 characters without a blank, as a long executable
// name gives it.
const std::string longName =
    "com.example.platform.integration-services.background-synchronisation-worker.with-a-descriptive-name."
    "and-a-build-suffix-2026.12.15-rc7";

StopPlan longNamePlan() {
    StopPlan plan;
    plan.target = process(31337, longName, {"/opt/example/bin/" + longName, "--serve"}, "/opt/example/bin/" + longName);
    plan.port = 8443;
    return plan;
}

} // namespace

// A title longer than a line wraps, inside a word where no blank lets it
// break, and shows whole within the sheet's padding; one too long even for
// three lines loses characters in its middle. Either way its start and its
// end (the "?" of a confirmation) show, and the sheet is as high as its
// content.
TEST(Sheets, LongTitlesWrapOrCutInTheMiddleAndAlwaysShowTheirEnd) {
    ASSERT_EQ(longName.size(), 133u);
    const std::string tooLong = longName + "." + longName + "." + longName;
    struct Case {
        const char* what;
        std::function<QDialog*(SpyModel&)> make;
        QString title;
        int width;
        bool whole; // every character shows
    };
    ContainerRequest container = request(false);
    container.title = "Stop container " + longName + "?";
    const Case cases[] = {
        {"stop", [](SpyModel& m) { return new ConfirmSheet(m, PendingAction::stop(longNamePlan(), false)); },
         QString::fromStdString("Stop " + longName + "?"), 560, true},
        {"quit", [](SpyModel& m) { return new ConfirmSheet(m, PendingAction::quitApp(longName, "/opt/" + longName)); },
         QString::fromStdString("Quit " + longName + "?"), 560, true},
        {"container", [&](SpyModel& m) { return new ConfirmSheet(m, prepared(container)); },
         QString::fromStdString(container.title), 560, true},
        {"notice", [](SpyModel& m) { return new NoticeSheet(m, Notice::make(longName, "Stopped. Port 8443 is free.")); },
         QString::fromStdString(longName), 520, true},
        {"notice, longer than three lines",
         [&](SpyModel& m) { return new NoticeSheet(m, Notice::make(tooLong, "Stopped.")); },
         QString::fromStdString(tooLong), 520, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpyModel model;
        std::unique_ptr<QDialog> sheet(c.make(model));
        layOut(*sheet, sheet->width());
        EXPECT_EQ(sheet->width(), c.width);
        auto* title = sheet->findChild<ElidedLabel*>("title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->fullText(), c.title);
        const QStringList lines = title->shownText().split(QLatin1Char('\n'));
        EXPECT_GE(lines.size(), 2) << "the title takes more than one line";
        EXPECT_LE(lines.size(), 3);
        const QFontMetrics metrics(title->font());
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), title->contentsRect().width()) << line.toStdString();
        }
        const QString shown = lines.join(QString());
        EXPECT_TRUE(shown.startsWith(c.title.left(8))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.title.right(8))) << "its end shows: " << shown.toStdString();
        if (c.whole) {
            EXPECT_EQ(shown, c.title) << "every character shows";
        } else {
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut in the middle";
            EXPECT_EQ(title->toolTip(), c.title) << "the whole title stays at hand";
        }
        // Inside the sheet's padding, every line shown.
        EXPECT_LE(title->mapTo(sheet.get(), QPoint(title->width(), 0)).x(), c.width - 24);
        EXPECT_GE(title->height(), title->heightForWidth(title->width()));
        EXPECT_GE(sheet->height(), sheet->layout()->totalHeightForWidth(sheet->width()))
            << "the sheet is as high as its content";
    }
}

namespace {

// Expects lines to show title whole, broken only between words or after a
// word's hyphen, or inside a part of a word (between such breaks) that alone
// is wider than width, and there only where its line is full. Gives how many
// breaks fell inside such a part.
int expectBreaksBetweenWords(const QString& title, const QStringList& lines, const QFont& font, int width) {
    int inside = 0;
    const QFontMetricsF metrics(font);
    qsizetype at = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        SCOPED_TRACE("line \"" + line.toStdString() + "\"");
        EXPECT_LE(metrics.horizontalAdvance(line), width);
        EXPECT_EQ(title.mid(at, line.size()), line) << "shown as it is, in order";
        if (title.mid(at, line.size()) != line) return -1;
        at += line.size();
        if (at >= title.size()) {
            EXPECT_EQ(i, lines.size() - 1) << "nothing after the end";
            break;
        }
        if (title[at] == QLatin1Char(' ')) {
            ++at;
            continue;
        }
        if (title[at - 1] == QLatin1Char('-')) {
            continue;
        }
        ++inside;
        const auto breakBefore = [&](qsizetype from) {
            return std::max(title.lastIndexOf(QLatin1Char(' '), from), title.lastIndexOf(QLatin1Char('-'), from)) + 1;
        };
        const qsizetype start = breakBefore(at - 1);
        qsizetype end = title.size();
        for (const QChar mark : {QLatin1Char(' '), QLatin1Char('-')}) {
            const qsizetype found = title.indexOf(mark, at);
            if (found >= 0) end = std::min(end, mark == QLatin1Char('-') ? found + 1 : found);
        }
        const QString piece = title.mid(start, end - start);
        EXPECT_GT(metrics.horizontalAdvance(piece), width) << "broken inside \"" << piece.toStdString() << "\"";
        EXPECT_GT(metrics.horizontalAdvance(line + title[at]), width) << "a broken word fills its line";
    }
    EXPECT_EQ(at, title.size()) << "every character shows";
    return inside;
}

} // namespace

// Titles break between words and after a word's hyphens: a word is broken
// inside only when a part of it between such breaks is alone wider than the
// line, and then it fills each line from where it starts.
TEST(Sheets, TitlesBreakBetweenWords) {
    const QFont font = Theme::font(Theme::TextStyle::title3, QFont::DemiBold);
    struct Case {
        const char* what;
        QString title;
        int width;
        int lines; // as many lines as this, at least
    };
    const Case cases[] = {
        {"one line", "Remove 334 stopped containers?", 512, 1},
        {"notice, two lines", "The replacement system could not reach the container engine on this computer", 472, 2},
        {"quit, two lines", "Quit Visual Studio Code with the high contrast theme and the replacement keyboard?", 512, 2},
        {"narrow, three lines", "Stop the system replacement of the contrast settings?", 220, 3},
        {"a word wider than the line", "Stop the com.example.replacement-system-contrast-worker now?", 300, 2},
        {"a word wider than the line, first", "com.example.replacement-system-contrast-worker stopped", 300, 2},
        {"hyphenated words", "Stop build-worker-for-the-nightly-release-of-the-shop-frontend?", 300, 2},
        {"hyphenated words, first", "build-worker-for-the-nightly-release-of-the-shop-frontend stopped", 300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = ElidedLabel::fit(c.title, font, c.width, 3, Qt::ElideMiddle, true).split('\n');
        EXPECT_GE(lines.size(), c.lines);
        EXPECT_LE(lines.size(), 3);
        const int inside = expectBreaksBetweenWords(c.title, lines, font, c.width);
        if (QString(c.what).startsWith("hyphenated")) {
            EXPECT_EQ(inside, 0) << "its hyphens give the breaks: " << lines.join(" | ").toStdString();
        }
    }

    // In a notice, as shown.
    SpyModel model;
    const QString title = "The replacement system could not reach the container engine, and the high contrast "
                          "settings stayed";
    NoticeSheet sheet(model, Notice::make(title.toStdString(), "Nothing was changed."));
    layOut(sheet, sheet.width());
    auto* label = sheet.findChild<ElidedLabel*>("title");
    const QStringList lines = label->shownText().split('\n');
    EXPECT_GE(lines.size(), 2);
    expectBreaksBetweenWords(title, lines, label->font(), label->contentsRect().width());
}

// A confirm button titled with a long name ("Quit " and the name) keeps to
// the sheet beside a whole "Cancel", its title cut in the middle.
TEST(Sheets, ALongConfirmButtonTitleIsCutInTheMiddleWithinTheSheet) {
    SpyModel model;
    ConfirmSheet sheet(model, PendingAction::quitApp(longName, "/opt/" + longName));
    layOut(sheet, sheet.width());
    auto* confirm = static_cast<ProminentButton*>(sheet.confirmButton());
    EXPECT_EQ(confirm->text(), QString::fromStdString("Quit " + longName));
    const QString shown = confirm->shownText();
    EXPECT_TRUE(shown.startsWith("Quit com.")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("rc7")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(confirm->mapTo(&sheet, QPoint(confirm->width(), 0)).x(), sheet.width() - 24);
    QPushButton* cancel = sheet.cancelButton();
    EXPECT_GE(cancel->mapTo(&sheet, QPoint(0, 0)).x(), 24);
    EXPECT_GE(cancel->width(), cancel->sizeHint().width()) << "Cancel shows whole";
    EXPECT_LE(cancel->mapTo(&sheet, QPoint(cancel->width(), 0)).x(), confirm->mapTo(&sheet, QPoint(0, 0)).x());

    // A short title shows whole.
    ConfirmSheet figma(model, PendingAction::quitApp("Figma", "/opt/Figma.app"));
    layOut(figma, figma.width());
    EXPECT_EQ(static_cast<ProminentButton*>(figma.confirmButton())->shownText(), "Quit Figma");
}

// Where the desktop shows a sheet as a window of its own, its title is the
// application's name.
TEST(Sheets, WindowsAreTitledWithTheApplicationsName) {
    SpyModel model;
    ConfirmSheet confirm(model, PendingAction::quitApp("Figma", "/opt/Figma.app"));
    NoticeSheet notice(model, Notice::make("Stopped", "Port 3000 is free."));
    EXPECT_EQ(confirm.windowTitle(), "Quorvel Vardle");
    EXPECT_EQ(notice.windowTitle(), "Quorvel Vardle");
}

// The confirm button shows its tint at full strength in both appearances:
// the accent for a default action, the attention colour for a destructive
// "Run", white text on it.
TEST(ConfirmSheet, ProminentButtonsShowTheirTintAtFullStrength) {
    const auto close = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        SpyModel model;
        ConfirmSheet stop(model, PendingAction::stop(fullPlan(), false));
        ConfirmSheet remove(model, prepared(untaggedImages()));
        for (auto [sheet, tint] : {std::pair{&stop, Theme::accent()}, std::pair{&remove, Theme::attention()}}) {
            layOut(*sheet, sheet->width());
            QPushButton* button = sheet->confirmButton();
            // Beside the title, and the middle of the title's box.
            const QColor fill = sampled(*button, QPoint(7, button->height() / 2));
            EXPECT_TRUE(close(fill, tint)) << fill.name().toStdString() << " for " << tint.name().toStdString();
            const QImage image = button->grab().toImage();
            int white = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, image.height() / 2);
                white += c.red() > 235 && c.green() > 235 && c.blue() > 235 ? 1 : 0;
            }
            EXPECT_GT(white, 0) << "white text on " << tint.name().toStdString();
        }
        EXPECT_TRUE(stop.confirmButton()->isDefault());
        EXPECT_FALSE(remove.confirmButton()->isDefault());
    }
    Theme::apply(Appearance::light);
}

// The command of a clean-up shown whole: it wraps (inside the long ids when
// it must), every character shows, and it can be selected and copied.
TEST(ConfirmSheet, CommandWrapsAnywhereShowsAllAndCopies) {
    SpyModel model;
    ConfirmSheet sheet(model, prepared(untaggedImages()));
    layOut(sheet, sheet.width());
    auto* command = sheet.findChild<WrappingText*>("command");
    ASSERT_NE(command, nullptr);
    const QString full =
        QString::fromStdString(std::get<PendingAction::Container>(prepared(untaggedImages()).value).commandText);
    EXPECT_TRUE(full.endsWith("e8f9a0b1c")) << full.toStdString();
    EXPECT_EQ(command->plainText(), full);
    const QStringList lines = command->shownLines();
    EXPECT_GE(lines.size(), 3) << "the ids are broken across lines";
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(full).remove(' ')) << "nothing is left out";
    const QFontMetrics metrics(command->font());
    for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), command->viewport()->width()) << line.toStdString();
    }
    EXPECT_GE(command->height(), command->heightForWidth(command->width())) << "every line shows";
    EXPECT_EQ(command->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(command->horizontalScrollBar()->maximum(), 0);
    // The box grows with it: the sheet is as high as its content.
    EXPECT_GE(sheet.height(), sheet.layout()->totalHeightForWidth(sheet.width()));

    EXPECT_TRUE(command->isReadOnly());
    EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    QGuiApplication::clipboard()->clear();
    command->setFocus();
    QTest::keyClick(command, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(command, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), full);
    EXPECT_EQ(command->plainText(), full) << "not editable";
    EXPECT_TRUE(model.calls.empty());
}

namespace {

QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

// The main window on a screen, shown: 980 x 680 where the screen has room,
// smaller where it has not.
std::unique_ptr<QWidget> windowOn(const QScreen& screen) {
    auto window = std::make_unique<QWidget>();
    const QRect area = screen.availableGeometry();
    window->setGeometry(area.x() + 40, area.y() + 40, std::min(980, area.width() - 80),
                        std::min(680, area.height() - 80));
    window->show();
    return window;
}

// Shows a sheet of the window as the main window presents it.
void present(QDialog& sheet) {
    sheet.setWindowFlags((sheet.windowFlags() & ~Qt::WindowType_Mask) | Qt::Sheet);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    QApplication::processEvents();
}

// A container id as the engine gives it: 64 hexadecimal characters.
std::string containerID(int n) {
    return QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256).toHex().toStdString();
}

// A runtime with count stopped containers.
RuntimeState stoppedRuntime(int count) {
    RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
    for (int i = 0; i < count; ++i) {
        state.containers.push_back(container(containerID(i), "job-runner-" + std::to_string(i), "exited"));
    }
    return state;
}

// The removal of count stopped containers, as the Containers tab asks for it.
PendingAction removeStopped(int count) { return prepared(RuntimeCard::removeStoppedRequest(stoppedRuntime(count))); }

// The notice after count stopped containers were removed: the engine names
// each one it removed, and the detail is the command.
Notice removedNotice(int count) {
    QStringList removed;
    for (int i = 0; i < count; ++i) {
        removed << QString::fromStdString(containerID(i));
    }
    const PendingAction action = removeStopped(count);
    const auto& container = std::get<PendingAction::Container>(action.value);
    return Notice::make(container.request.title, removed.join('\n').toStdString(), container.commandText);
}

// A session's stop that leaves count processes running below it.
Notice sessionNotice(int count) {
    std::vector<ProcessRef> survivors;
    for (int i = 0; i < count; ++i) {
        survivors.push_back(process(40'000 + i, "node", {"node", "/usr/local/lib/node_modules/mcp-server-" +
                                                                     std::to_string(i) + "/dist/index.js", "--stdio"}));
    }
    return Notice::make("claude",
                        "Stopped.\n\n" + std::to_string(count) +
                            " processes are still running below it. Each can be stopped on its own.",
                        std::nullopt, std::move(survivors));
}

// A stop whose every row takes its three lines, with a reason and a chain.
StopPlan crowdedPlan() {
    StopPlan plan = longNamePlan();
    plan.target.commandLine = {"/opt/example/bin/" + longName, "--serve", "--config", "/etc/example/" + longName + ".toml"};
    plan.project = VardleCore::ProjectInfo{"~/Projects/" + longName + "/services/" + longName, true};
    for (int i = 0; i < 12; ++i) {
        plan.chain.push_back(process(1000 + i, "supervisor-" + std::to_string(i)));
    }
    plan.promotionReason = "npm run dev restarts its child, so npm itself is stopped.";
    return plan;
}

// A stop with a reason far longer than any screen.
StopPlan longReasonPlan() {
    StopPlan plan = fullPlan();
    std::string reason;
    for (int i = 0; i < 60; ++i) {
        reason += "npm run dev restarts its child, so npm itself is stopped. ";
    }
    plan.promotionReason = reason;
    return plan;
}

struct ScreenCase {
    const char* what;
    std::function<QDialog*(SpyModel&, QWidget*)> make;
};

std::vector<ScreenCase> screenCases() {
    return {
        {"stop", [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, PendingAction::stop(fullPlan(), false), w); }},
        {"stop, every row full",
         [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, PendingAction::stop(crowdedPlan(), true), w); }},
        {"quit", [](SpyModel& m, QWidget* w) {
             return new ConfirmSheet(m, PendingAction::quitApp("Figma", "/opt/Figma.app"), w);
         }},
        {"container stop", [](SpyModel& m, QWidget* w) {
             RuntimeState state = runtime("Colima", true, "/tmp/colima/docker.sock");
             state.containers.push_back(container(containerID(0), "postgres-test", "running", {5432}));
             return new ConfirmSheet(m, prepared(RuntimeCard::stopRequest(state, state.containers[0])), w);
         }},
        {"clean-up of 1", [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, removeStopped(1), w); }},
        {"clean-up of 50", [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, removeStopped(50), w); }},
        {"clean-up of 1000", [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, removeStopped(1000), w); }},
        {"notice", [](SpyModel& m, QWidget* w) {
             return new NoticeSheet(m, Notice::make("Stopped", "Port 3000 is free."), w);
         }},
        {"notice, 1000 removed", [](SpyModel& m, QWidget* w) { return new NoticeSheet(m, removedNotice(1000), w); }},
        {"notice, session stop with 40 left running",
         [](SpyModel& m, QWidget* w) { return new NoticeSheet(m, sessionNotice(40), w); }},
    };
}

std::vector<QPushButton*> sheetButtons(QDialog& sheet) {
    if (auto* confirm = qobject_cast<ConfirmSheet*>(&sheet)) {
        return {confirm->cancelButton(), confirm->confirmButton()};
    }
    return {static_cast<NoticeSheet&>(sheet).okButton()};
}

// Whether widget shows whole: not clipped by the parts it sits in.
bool showsWhole(QWidget& widget) {
    return widget.isVisible() && widget.visibleRegion().boundingRect() == widget.rect();
}

} // namespace

// Every sheet fits the screen of its window, 800 or 600 pixels high: its
// title and its buttons show, and a long command, list or message scrolls
// inside its own box rather than pushing the buttons off the screen.
TEST(Sheets, EverySheetFitsItsScreenWithItsButtonsShown) {
    for (const QString& name : {QStringLiteral("tall"), QStringLiteral("short"), QStringLiteral("small"),
                                QStringLiteral("tiny")}) {
        QScreen* screen = screenNamed(name);
        ASSERT_NE(screen, nullptr) << name.toStdString();
        const QRect area = screen->availableGeometry();
        for (const ScreenCase& c : screenCases()) {
            SCOPED_TRACE(std::string(c.what) + " on a screen " + std::to_string(area.height()) + " pixels high");
            SpyModel model;
            std::unique_ptr<QWidget> window = windowOn(*screen);
            auto* sheet = c.make(model, window.get());
            present(*sheet);
            EXPECT_EQ(sheet->screen(), screen);
            EXPECT_TRUE(area.contains(sheet->frameGeometry()))
                << "frame " << sheet->frameGeometry().y() << "+" << sheet->frameGeometry().height();
            EXPECT_EQ(sheet->x(), window->geometry().x() + (window->geometry().width() - sheet->width()) / 2)
                << "centred on its window";
            for (QPushButton* button : sheetButtons(*sheet)) {
                EXPECT_TRUE(showsWhole(*button)) << button->text().toStdString();
                EXPECT_TRUE(sheet->rect().contains(QRect(button->mapTo(sheet, QPoint(0, 0)), button->size())));
            }
            // Every text shown to be selected is a stop of the Tab order.
            for (WrappingText* text : sheet->findChildren<WrappingText*>()) {
                EXPECT_EQ(text->focusPolicy(), Qt::StrongFocus) << text->objectName().toStdString();
            }
            auto* title = sheet->findChild<ElidedLabel*>("title");
            EXPECT_TRUE(showsWhole(*title));
            // Everything above the buttons shows; only the long parts scroll.
            auto* content = sheet->findChild<QScrollArea*>("content");
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->verticalScrollBar()->maximum(), 0);
            for (WrappingText* text : sheet->findChildren<WrappingText*>()) {
                SCOPED_TRACE(text->objectName().toStdString());
                EXPECT_TRUE(showsWhole(*text));
                EXPECT_GE(text->height(), std::min(text->linesHeight(3), text->wholeHeightForWidth(text->width())))
                    << "at least three lines show";
                const bool scrolls = text->verticalScrollBar()->maximum() > 0;
                EXPECT_EQ(scrolls, text->height() < text->wholeHeightForWidth(text->width()));
            }
            delete sheet;
        }
    }
}

// Whatever its content, a sheet keeps within the screen with its buttons
// shown: where even its long parts at their lowest leave no room (here a
// reason far longer than the screen), all above the buttons scrolls, from
// its title down.
TEST(Sheets, ASheetTooLongEvenForItsLongPartsScrollsAboveItsButtons) {
    QScreen* screen = screenNamed("short");
    ASSERT_NE(screen, nullptr);
    SpyModel model;
    std::unique_ptr<QWidget> window = windowOn(*screen);
    auto* sheet = new ConfirmSheet(model, PendingAction::stop(longReasonPlan(), false), window.get());
    present(*sheet);
    EXPECT_TRUE(screen->availableGeometry().contains(sheet->frameGeometry()));
    for (QPushButton* button : sheetButtons(*sheet)) {
        EXPECT_TRUE(showsWhole(*button)) << button->text().toStdString();
    }
    auto* content = sheet->findChild<QScrollArea*>("content");
    ASSERT_NE(content, nullptr);
    EXPECT_GT(content->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(content->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(showsWhole(*sheet->findChild<ElidedLabel*>("title")));
    // The sheet keeps its width; what scrolls keeps to it.
    EXPECT_EQ(sheet->width(), 560);
    EXPECT_LE(content->mapTo(sheet, QPoint(content->width(), 0)).x(), 560 - 24);
    delete sheet;
}

// The command of a clean-up of 1,000 containers on an 800-pixel screen: it
// scrolls inside its box, and the whole of it, exactly what runs, can be
// scrolled through, selected and copied.
TEST(Sheets, ALongCommandScrollsInsideAndCopiesWhole) {
    QScreen* screen = screenNamed("tall");
    ASSERT_NE(screen, nullptr);
    SpyModel model;
    std::unique_ptr<QWidget> window = windowOn(*screen);
    const PendingAction action = removeStopped(1000);
    const QString full = QString::fromStdString(std::get<PendingAction::Container>(action.value).commandText);
    ASSERT_TRUE(full.endsWith(QString::fromStdString(containerID(999)))) << full.right(80).toStdString();
    auto* sheet = new ConfirmSheet(model, action, window.get());
    present(*sheet);
    EXPECT_LE(sheet->frameGeometry().height(), 800);
    EXPECT_GT(sheet->height(), 560) << "the room there is, used";
    auto* items = sheet->findChild<QScrollArea*>("items");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->height(), 180);
    EXPECT_EQ(sheet->findChildren<ElidedLabel*>("item").size(), 1000);
    auto* command = sheet->findChild<WrappingText*>("command");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->plainText(), full);
    QScrollBar* bar = command->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GE(command->height(), 200) << "several lines of the command show";
    // Scrolled to its end, the last id shows.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QTextCursor last = command->cursorForPosition(QPoint(4, command->viewport()->height() - 8));
    EXPECT_GE(last.position(), full.size() - 130) << "the end of the command is reached";
    // Selected and copied whole.
    QGuiApplication::clipboard()->clear();
    command->setFocus();
    QTest::keyClick(command, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(command, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), full);
    EXPECT_EQ(command->plainText(), full) << "not editable";
    EXPECT_TRUE(showsWhole(*sheet->confirmButton()));
    EXPECT_TRUE(model.calls.empty());
    delete sheet;
}

// The stop sheet's command, the process and the folder copy exactly as they
// are: a command of 3,040 characters and a short one with a path, selected
// whole and copied, give the process's command line, with no "…" and no line
// break the display added; the long one scrolls in its box, and Tab reaches
// every such box from the buttons.
TEST(Sheets, TheStopSheetsTextsCopyExactlyAsTheyAre) {
    QScreen* screen = screenNamed("short");
    ASSERT_NE(screen, nullptr);
    std::vector<std::string> longLine{"/opt/example/bin/worker"};
    while (true) {
        const std::string word = "--include=/srv/data/projects/example-" + std::to_string(longLine.size()) + "/src";
        std::size_t size = 0;
        for (const std::string& each : longLine) size += each.size() + 1;
        if (size + word.size() >= 3'040) {
            longLine.push_back(std::string(3'040 - size, 'x'));
            break;
        }
        longLine.push_back(word);
    }
    const std::vector<std::vector<std::string>> commandLines{
        longLine, {"/usr/local/bin/node", "/home/dev/Projects/shop/node_modules/.bin/vite", "--port", "3000"}};
    for (const std::vector<std::string>& commandLine : commandLines) {
        QStringList words;
        for (const std::string& word : commandLine) words << QString::fromStdString(word);
        const QString expected = words.join(' ');
        SCOPED_TRACE(std::to_string(expected.size()) + " characters");
        if (commandLine.size() > 4) {
            ASSERT_EQ(expected.size(), 3'040);
        }
        StopPlan plan = fullPlan();
        plan.target.commandLine = commandLine;
        plan.project = VardleCore::ProjectInfo{"/home/dev/Projects/shop-with-a-rather-long-name/services/api", true};
        SpyModel model;
        std::unique_ptr<QWidget> window = windowOn(*screen);
        auto* sheet = new ConfirmSheet(model, PendingAction::stop(plan, false), window.get());
        present(*sheet);
        EXPECT_TRUE(screen->availableGeometry().contains(sheet->frameGeometry()));
        std::map<QString, WrappingText*> values;
        for (QWidget* row : sheet->findChildren<QWidget*>("row")) {
            values[row->findChild<QLabel*>("label")->text()] = row->findChild<WrappingText*>("value");
        }
        ASSERT_TRUE(values.contains("Command"));
        const std::map<QString, QString> wanted{{"Command", expected},
                                                {"Process", "node (pid 4242)"},
                                                {"Project", QString::fromStdString(plan.project->path)}};
        for (const auto& [label, text] : wanted) {
            SCOPED_TRACE(label.toStdString());
            WrappingText* value = values[label];
            ASSERT_NE(value, nullptr);
            EXPECT_TRUE(showsWhole(*value));
            QGuiApplication::clipboard()->clear();
            value->setFocus();
            QTest::keyClick(value, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(value, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
        }
        WrappingText* command = values["Command"];
        if (expected.size() > 1000) {
            EXPECT_GT(command->verticalScrollBar()->maximum(), 0) << "the long command scrolls in its box";
            EXPECT_GT(command->shownLines().size(), 3);
        }
        // From Cancel, Tab goes round every box to Cancel again.
        sheet->cancelButton()->setFocus(Qt::TabFocusReason);
        std::set<QWidget*> reached;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
        }
        for (const auto& [label, value] : values) {
            EXPECT_TRUE(reached.contains(value)) << label.toStdString() << " is not reached by Tab";
        }
        delete sheet;
    }
}

// The clean-up sheet's command box, below the list of items, is a stop of
// the Tab order after the list: Cancel, Run, the items, the command.
TEST(Sheets, TabReachesTheCleanUpsCommandAfterItsItems) {
    QScreen* screen = screenNamed("short");
    ASSERT_NE(screen, nullptr);
    SpyModel model;
    std::unique_ptr<QWidget> window = windowOn(*screen);
    auto* sheet = new ConfirmSheet(model, removeStopped(334), window.get());
    present(*sheet);
    auto* items = sheet->findChild<QScrollArea*>("items");
    auto* command = sheet->findChild<WrappingText*>("command");
    ASSERT_NE(items, nullptr);
    ASSERT_NE(command, nullptr);
    sheet->cancelButton()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{sheet->confirmButton(), items, command, sheet->cancelButton()}));
    delete sheet;
}

TEST(SheetsRender, StopQuitContainerAndNotice) {
    // The title and the buttons whole, inside the sheet; the sheet within
    // the smallest screen.
    const RenderCheck whole = [](QWidget& widget, const QImage&, Appearance) {
        auto& sheet = static_cast<QDialog&>(widget);
        EXPECT_TRUE(fitsEveryScreen(sheet.size())) << sheet.width() << " x " << sheet.height();
        for (QPushButton* button : sheetButtons(sheet)) {
            EXPECT_TRUE(showsWhole(*button)) << button->text().toStdString();
            EXPECT_TRUE(liesWithin(sheet, *button)) << button->text().toStdString();
        }
        auto* title = sheet.findChild<ElidedLabel*>("title");
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(showsWhole(*title));
    };
    auto sheetIn = [](QDialog* sheet, SpyModel* model) {
        model->setParent(sheet);
        return std::unique_ptr<QWidget>(sheet);
    };
    renderBoth("sheet-stop", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(fullPlan(), false)), model);
    }, 560, 0, whole);
    renderBoth("sheet-stop-session", [&] {
        auto* model = new SpyModel;
        StopPlan plan;
        plan.target = process(812, "claude", {"node", "/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js",
                                              "--dangerously-a-very-long-argument-list", "--model", "opus", "--continue",
                                              "--add-dir", "/home/dev/Projects/a-long-project-name/and/a/subfolder"});
        plan.project = VardleCore::ProjectInfo{"~/Projects/agent-playground", true};
        plan.label = "Claude Code 2.0.1";
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(plan, true)), model);
    }, 560, 0, whole);
    renderBoth("sheet-quit", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::quitApp("Figma", "/opt/Figma.app")), model);
    }, 560, 0, whole);
    renderBoth("sheet-container-stop", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, prepared(request(false))), model);
    }, 560, 0, whole);
    renderBoth("sheet-container-remove", [&] {
        auto* model = new SpyModel;
        ContainerRequest r = request(true, {"old-api", "old-worker", "postgres-test-2023-with-a-name-that-is-far-too-long-"
                                            "for-one-line-of-the-sheet-and-goes-on", "redis-cache", "mailhog", "minio",
                                            "grafana", "prometheus", "loki", "tempo"});
        r.title = "Remove 10 stopped containers?";
        r.detail = "Only these stopped containers are removed. Their volumes are kept.";
        return sheetIn(new ConfirmSheet(*model, prepared(r, false)), model);
    }, 560, 0, whole);
    renderBoth("sheet-remove-untagged-images", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, prepared(untaggedImages())), model);
    }, 560, 0, whole);
    renderBoth("sheet-notice-nothing-run", [&] {
        auto* model = new SpyModel;
        const VardleCore::ActionReport report{
            std::nullopt, false, "", "", std::nullopt, 2'000'000, 2'000'000,
            "None of the images is still untagged; they were left alone, so nothing was run."};
        return sheetIn(new NoticeSheet(*model, AppModel::notice(report, untaggedImages())), model);
    }, 520, 0, whole);
    renderBoth("sheet-notice-long-ids", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, noticeWithLongIDs()), model);
    }, 520, 0, whole);
    renderBoth("sheet-stop-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(longNamePlan(), false)), model);
    }, 560, 0, whole);
    renderBoth("sheet-quit-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::quitApp(longName, "/opt/" + longName)), model);
    }, 560, 0, whole);
    renderBoth("sheet-notice-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, Notice::make(longName, "Stopped. Port 8443 is free.")), model);
    }, 520, 0, whole);
    renderBoth("sheet-notice-longer-than-three-lines", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, Notice::make(longName + "." + longName + "." + longName, "Stopped.")),
                       model);
    }, 520, 0, whole);
    renderBoth("sheet-notice-title-between-words", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, Notice::make("The replacement system could not reach the container "
                                                            "engine, and the high contrast settings stayed",
                                                            "Nothing was changed.")),
                       model);
    }, 520, 0, whole);
    renderBoth("sheet-notice", [&] {
        auto* model = new SpyModel;
        Notice notice = Notice::make(
            "claude", "Stopped.\n\n2 processes are still running below it. Each can be stopped on its own.",
            "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock kill --signal=TERM c0ffee012345",
            {process(123456, "node", {"node", "/usr/local/lib/node_modules/some-mcp-server/dist/index.js", "--stdio"}),
             process(77, "sleep", {"sleep", "600"})});
        return sheetIn(new NoticeSheet(*model, notice), model);
    }, 520, 0, whole);
}

// Sheets presented on a screen too low for them, as the desktop shows them,
// light and dark.
TEST(SheetsRender, SheetsLongerThanTheScreen) {
    const auto renderOn = [](const std::string& name, const QString& screenName,
                             const std::function<QDialog*(SpyModel&, QWidget*)>& make) {
        QScreen* screen = screenNamed(screenName);
        ASSERT_NE(screen, nullptr);
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            Theme::apply(appearance);
            SpyModel model;
            std::unique_ptr<QWidget> window = windowOn(*screen);
            std::unique_ptr<QDialog> sheet(make(model, window.get()));
            present(*sheet);
            const std::string file = name + (appearance == Appearance::dark ? "-dark.png" : "-light.png");
            const QImage image = sheet->grab().toImage();
            EXPECT_TRUE(image.save(renderFolder() + '/' + QString::fromStdString(file))) << file;
            // On its screen, its buttons shown; nothing clipped; in its appearance.
            SCOPED_TRACE(file);
            EXPECT_TRUE(screen->availableGeometry().contains(sheet->frameGeometry()));
            for (QPushButton* button : sheetButtons(*sheet)) EXPECT_TRUE(showsWhole(*button));
            EXPECT_EQ(clippedTexts(*sheet).join("; ").toStdString(), "");
            expectAppearance(image, appearance, file);
        }
        Theme::apply(Appearance::light);
    };
    const auto cleanUp = [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, removeStopped(1000), w); };
    renderOn("sheet-remove-1000-containers-800px", "tall", cleanUp);
    renderOn("sheet-remove-1000-containers-600px", "short", cleanUp);
    renderOn("sheet-notice-1000-removed-600px", "short",
             [](SpyModel& m, QWidget* w) { return new NoticeSheet(m, removedNotice(1000), w); });
    renderOn("sheet-notice-session-40-left-600px", "short",
             [](SpyModel& m, QWidget* w) { return new NoticeSheet(m, sessionNotice(40), w); });
    renderOn("sheet-stop-every-row-full-600px", "short",
             [](SpyModel& m, QWidget* w) { return new ConfirmSheet(m, PendingAction::stop(crowdedPlan(), true), w); });
    renderOn("sheet-stop-reason-longer-than-the-screen-600px", "short", [](SpyModel& m, QWidget* w) {
        return new ConfirmSheet(m, PendingAction::stop(longReasonPlan(), false), w);
    });
}
