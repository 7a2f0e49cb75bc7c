// Snapshots: the appearance switch, which window is picked, the sheet over
// the veiled window, the popover at two pixels per point, and paths that
// cannot be written.

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Desktop/WindowSnapshot.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/PopoverView.h"
#include "Render.h"
#include "SpyModel.h"
#include "Support/TempDir.h"

using namespace QuorvelVardle;

namespace {

// Builds the windows that the snapshot tests photograph and pick among. Each is visible to Qt but
// kept off the screen, and filled with one flat colour so that a test can predict single pixels.
// The caller owns the widget and must keep it alive while it should count as open. The theme is
// shared by the whole process, so the tests that change it set light again at their end.
std::unique_ptr<QWidget> window(const QString& title, QColor fill, QSize size = {200, 100}) {
    auto widget = std::make_unique<QWidget>();
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->setWindowTitle(title);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, fill);
    widget->setPalette(palette);
    widget->setGeometry(QRect(QPoint(40, 30), size));
    widget->show();
    QApplication::processEvents();
    return widget;
}

} // namespace

TEST(WindowSnapshot, AppearanceSwitch) {
    struct Case {
        QStringList arguments;
        std::optional<Appearance> expected; // none: unchanged
    };
    // The value is matched exactly: "Dark" is not "dark" and gives light, as does any unknown
    // word. The first switch decides, so "sepia" followed by a second switch with "dark" still
    // gives light. A switch without a value changes nothing.
    const Case cases[] = {
        {{"app", "--appearance", "dark"}, Appearance::dark},
        {{"app", "--appearance", "light"}, Appearance::light},
        {{"app", "--appearance", "Dark"}, Appearance::light},
        {{"app", "--appearance", "sepia", "--appearance", "dark"}, Appearance::light},
        {{"app", "--appearance"}, std::nullopt},
        {{"app"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starting from both appearances tells "unchanged" from "set to light": from dark, no
        // switch must leave dark, while "Dark" must turn it to light.
        for (Appearance before : {Appearance::light, Appearance::dark}) {
            Theme::apply(before);
            WindowSnapshot::applyAppearance(c.arguments);
            EXPECT_EQ(Theme::appearance(), c.expected.value_or(before)) << c.arguments.join(' ').toStdString();
        }
    }
    Theme::apply(Appearance::light);
}

TEST(WindowSnapshot, PicksTheWindowByTitle) {
    // The tray's popover, open and titled with the application's name, is
    // not the main window.
    auto popover = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popover->setAttribute(Qt::WA_DontShowOnScreen);
    popover->setWindowTitle(QStringLiteral("Quorvel Vardle"));
    popover->setGeometry(QRect(QPoint(10, 10), QSize(300, 200)));
    popover->show();
    // This title contains the application's name too, but must lose to the main and settings
    // windows. It is picked only once they are hidden.
    auto item = window("Item-0 Quorvel Vardle", Qt::gray);
    auto settings = window("Quorvel Vardle Settings", Qt::blue);
    auto main = window("Quorvel Vardle", Qt::green);
    EXPECT_EQ(WindowSnapshot::pickWindow(true), settings.get());
    QWidget* picked = WindowSnapshot::pickWindow(false);
    EXPECT_TRUE(picked == main.get() || picked == settings.get()); // both titles contain the name
    EXPECT_NE(picked, item.get());
    EXPECT_NE(picked, popover.get());
    // A popover still open would be one more visible window during the fallback checks below.
    popover->hide();

    // Without a match any visible window serves; without one nothing does.
    settings->hide();
    main->hide();
    EXPECT_EQ(WindowSnapshot::pickWindow(true), item.get());
    item->hide();
    EXPECT_EQ(WindowSnapshot::pickWindow(false), nullptr);
    EXPECT_FALSE(WindowSnapshot::write(QStringLiteral("/nonexistent-folder/x.png"), false));
}

TEST(WindowSnapshot, SheetIsDrawnOverTheVeiledWindow) {
    auto main = window("Quorvel Vardle", QColor(200, 200, 200), {300, 200});
    // Taken before the sheet exists, as the measure for the size and colour of the composed
    // picture.
    const QImage plain = *WindowSnapshot::compose(*main);
    EXPECT_EQ(plain.pixelColor(5, 5), QColor(200, 200, 200));

    // The main window is the parent and deletes the sheet, so the raw pointer needs no delete.
    auto* sheet = new QWidget(main.get(), Qt::Sheet);
    sheet->setAttribute(Qt::WA_DontShowOnScreen);
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    sheet->setPalette(palette);
    // A sheet is a window of its own, so its geometry is in screen coordinates. With the main
    // window at (40, 30) it lands at (90, 50), which covers x 50 to 149 and y 20 to 79 in the
    // picture.
    sheet->setGeometry(QRect(main->geometry().topLeft() + QPoint(50, 20), QSize(100, 60)));
    sheet->show();
    QApplication::processEvents();

    const QImage composed = *WindowSnapshot::compose(*main);
    ASSERT_EQ(composed.size(), plain.size());
    const QColor veiled = composed.pixelColor(5, 5);
    // The veil leaves 92 percent of the grey: 200 becomes 184, give or take 2 for rounding.
    EXPECT_NEAR(veiled.red(), 200 * 0.92, 2);
    EXPECT_EQ(composed.pixelColor(100, 50), QColor(255, 0, 0)); // inside the sheet, unveiled
    EXPECT_NE(composed.pixelColor(160, 50), QColor(255, 0, 0)); // right of it

    TestSupport::TempDir folder;
    const QString path = QString::fromStdString(folder.path() + "/window.png");
    // No widget is passed: write has to find the main window by its title.
    ASSERT_TRUE(WindowSnapshot::write(path, false));
    EXPECT_EQ(QImageReader(path).size(), composed.size());
}

TEST(WindowSnapshot, PopoverRendersAtTwoPixelsPerPoint) {
    ViewsTest::SpyModel model;
    TestSupport::TempDir folder;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::apply(appearance);
        PopoverView view(model, nullptr, nullptr);
        // Both passes use the same path, so the dark picture has to replace the light one before
        // it is read back.
        const QString path = QString::fromStdString(folder.path() + "/popover.png");
        ASSERT_TRUE(WindowSnapshot::writePopover(view, path));
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 2 * PopoverView::popoverWidth);
        EXPECT_GT(image.height(), 200);
        // Comparing rgb() leaves alpha out, since QColor reports it there as opaque.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), Theme::page().rgb());
        ViewsTest::expectAppearance(image, appearance, "popover snapshot");
        const QString keep = ViewsTest::renderFolder() +
                             (appearance == Appearance::dark ? "/snapshot-popover-dark.png" : "/snapshot-popover-light.png");
        // QFile::copy does not overwrite, so a picture kept from an earlier run has to go first.
        QFile::remove(keep);
        QFile::copy(path, keep);
        // The folder "none" was never created, so the write must report failure.
        EXPECT_FALSE(WindowSnapshot::writePopover(view, QString::fromStdString(folder.path() + "/none/x.png")));
    }
    Theme::apply(Appearance::light);
}
