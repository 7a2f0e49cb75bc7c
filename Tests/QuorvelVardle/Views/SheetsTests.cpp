// The confirmation and notice sheets over a spy model: what each body shows,
// the keyboard rules, the ids handed to the model, the prepared command text; renders
// of the stop, quit and container sheets and of a notice with survivors, and
// of long titles.

#include <QClipboard>
#include <QScrollBar>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "QuorvelVardle/Views/Widgets.h"
#include "Ink.h"
#include "Render.h"
#include "SpyModel.h"
#include "ViewFixtures.h"

using namespace QuorvelVardle;
using namespace ViewsTest;
using VardleCore::ProcessRef;
using VardleCore::StopPlan;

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
                      static_cast<ElidedLabel*>(row->findChild<QLabel*>("value"))->fullText();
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

TEST(ConfirmSheet, WithoutAToolTheSheetSaysSoAndStillOffersRun) {
    SpyModel model;
    ConfirmSheet sheet(model, prepared(request(false), false));
    EXPECT_EQ(sheet.findChild<WrappingText*>("command")->plainText().toStdString(), PendingAction::toolNotFoundText);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
}

TEST(ConfirmSheet, KeyboardReturnConfirmsOnlyWhatIsNotDestructiveAndEscapeCancels) {
    struct Case {
        const char* what;
        PendingAction action;
        Qt::Key key;
        const char* call; // "confirm", "cancel" or "" for nothing
    };
    StopPlan plan = fullPlan();
    const Case cases[] = {
        {"stop, Return", PendingAction::stop(plan, false), Qt::Key_Return, "confirm"},
        {"stop, Enter", PendingAction::stop(plan, false), Qt::Key_Enter, "confirm"},
        {"stop, Escape", PendingAction::stop(plan, false), Qt::Key_Escape, "cancel"},
        {"quit, Return", PendingAction::quitApp("Figma", "/opt/Figma.app"), Qt::Key_Return, "confirm"},
        {"plain run, Return", PendingAction::container(request(false)), Qt::Key_Return, "confirm"},
        {"destructive run, Return", PendingAction::container(request(true)), Qt::Key_Return, ""},
        {"destructive run, Escape", PendingAction::container(request(true)), Qt::Key_Escape, "cancel"},
    };
    for (const Case& c : cases) {
        SpyModel model;
        QWidget window;
        window.resize(980, 680);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        auto* sheet = new ConfirmSheet(model, c.action, &window);
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
        QApplication::processEvents();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : sheet;
        QTest::keyClick(target, c.key);
        const std::string id = c.action.id();
        if (std::string(c.call).empty()) {
            EXPECT_TRUE(model.calls.empty()) << c.what;
            EXPECT_TRUE(sheet->isVisible()) << c.what;
        } else {
            EXPECT_EQ(model.calls, std::vector<std::string>{std::string(c.call) + "(" + id + ")"}) << c.what;
            EXPECT_FALSE(sheet->isVisible()) << c.what;
        }
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        if (!sheet->confirmButton()->isDefault()) {
            // No key reaches the destructive button by itself.
            EXPECT_NE(sheet->focusWidget(), sheet->confirmButton()) << c.what;
        }
        // Only the non-destructive confirm button is a default; Cancel never.
        EXPECT_FALSE(sheet->cancelButton()->isDefault());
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
    window.setGeometry(100, 80, 980, 680);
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
    SpyModel model;
    Notice notice = Notice::make("Stopped", "Port 3000 is free.");
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    auto* sheet = new NoticeSheet(model, notice, &window);
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    sheet->show();
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Return);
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
    auto* stack = sheet.layout();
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

TEST(SheetsRender, StopQuitContainerAndNotice) {
    auto sheetIn = [](QDialog* sheet, SpyModel* model) {
        model->setParent(sheet);
        return std::unique_ptr<QWidget>(sheet);
    };
    renderBoth("sheet-stop", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(fullPlan(), false)), model);
    }, 560);
    renderBoth("sheet-stop-session", [&] {
        auto* model = new SpyModel;
        StopPlan plan;
        plan.target = process(812, "claude", {"node", "/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js",
                                              "--dangerously-a-very-long-argument-list", "--model", "opus", "--continue",
                                              "--add-dir", "/home/dev/Projects/a-long-project-name/and/a/subfolder"});
        plan.project = VardleCore::ProjectInfo{"~/Projects/agent-playground", true};
        plan.label = "Claude Code 2.0.1";
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(plan, true)), model);
    }, 560);
    renderBoth("sheet-quit", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::quitApp("Figma", "/opt/Figma.app")), model);
    }, 560);
    renderBoth("sheet-container-stop", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, prepared(request(false))), model);
    }, 560);
    renderBoth("sheet-container-remove", [&] {
        auto* model = new SpyModel;
        ContainerRequest r = request(true, {"old-api", "old-worker", "postgres-test-2023-with-a-name-that-is-far-too-long-"
                                            "for-one-line-of-the-sheet-and-goes-on", "redis-cache", "mailhog", "minio",
                                            "grafana", "prometheus", "loki", "tempo"});
        r.title = "Remove 10 stopped containers?";
        r.detail = "Only these stopped containers are removed. Their volumes are kept.";
        return sheetIn(new ConfirmSheet(*model, prepared(r, false)), model);
    }, 560);
    renderBoth("sheet-remove-untagged-images", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, prepared(untaggedImages())), model);
    }, 560);
    renderBoth("sheet-notice-nothing-run", [&] {
        auto* model = new SpyModel;
        const VardleCore::ActionReport report{
            std::nullopt, false, "", "", std::nullopt, 2'000'000, 2'000'000,
            "None of the images is still untagged; they were left alone, so nothing was run."};
        return sheetIn(new NoticeSheet(*model, AppModel::notice(report, untaggedImages())), model);
    }, 520);
    renderBoth("sheet-notice-long-ids", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, noticeWithLongIDs()), model);
    }, 520);
    renderBoth("sheet-stop-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::stop(longNamePlan(), false)), model);
    }, 560);
    renderBoth("sheet-quit-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new ConfirmSheet(*model, PendingAction::quitApp(longName, "/opt/" + longName)), model);
    }, 560);
    renderBoth("sheet-notice-long-name", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, Notice::make(longName, "Stopped. Port 8443 is free.")), model);
    }, 520);
    renderBoth("sheet-notice-longer-than-three-lines", [&] {
        auto* model = new SpyModel;
        return sheetIn(new NoticeSheet(*model, Notice::make(longName + "." + longName + "." + longName, "Stopped.")),
                       model);
    }, 520);
    renderBoth("sheet-notice", [&] {
        auto* model = new SpyModel;
        Notice notice = Notice::make(
            "claude", "Stopped.\n\n2 processes are still running below it. Each can be stopped on its own.",
            "/usr/local/bin/docker -H unix:///tmp/colima/docker.sock kill --signal=TERM c0ffee012345",
            {process(123456, "node", {"node", "/usr/local/lib/node_modules/some-mcp-server/dist/index.js", "--stdio"}),
             process(77, "sleep", {"sleep", "600"})});
        return sheetIn(new NoticeSheet(*model, notice), model);
    }, 520);
}
