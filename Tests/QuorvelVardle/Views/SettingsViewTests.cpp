// The settings form over a real model: the memory stepper's bounds and label,
// the Folders row with and without Full Disk Access, the version, and its
// renders.

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "QuorvelSafety/FullDiskAccess.h"
#include "QuorvelVardle/AppModel.h"
#include "QuorvelVardle/Views/AppSymbols.h"
#include "QuorvelVardle/Views/SettingsView.h"
#include "Render.h"

using namespace QuorvelVardle;

namespace {

std::unique_ptr<AppModel> makeModel() {
    return std::make_unique<AppModel>(makeLiveAppEnvironment(), nullptr, LaunchOptions{});
}

} // namespace

TEST(SettingsView, MemoryStepperMovesByOneWithinItsBounds) {
    auto model = makeModel();
    SettingsView view(*model);
    ViewsTest::layOut(view, SettingsView::formWidth);
    EXPECT_EQ(model->memoryThresholdGB(), 4);
    EXPECT_EQ(view.memoryStepper()->labelText(), "Flag a session over 4 GB of memory");

    QTest::mouseClick(view.memoryStepper()->upButton(), Qt::LeftButton);
    EXPECT_EQ(model->memoryThresholdGB(), 5);
    EXPECT_EQ(view.memoryStepper()->labelText(), "Flag a session over 5 GB of memory");

    model->setMemoryThresholdGB(64);
    view.memoryStepper()->stepUp();
    EXPECT_EQ(model->memoryThresholdGB(), 64);
    model->setMemoryThresholdGB(1);
    QTest::mouseClick(view.memoryStepper()->downButton(), Qt::LeftButton);
    EXPECT_EQ(model->memoryThresholdGB(), 1);
}

TEST(SettingsView, MemoryLabelShowsTheWholePart) {
    struct Case {
        double value;
        const char* amount;
    };
    const Case cases[] = {{4, "4"},
                          {25.9, "25"},
                          {1.0001, "1"},
                          {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
                          {std::numeric_limits<double>::infinity(), "\u2014"},
                          {1e300, "\u2014"}};
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsView::memoryLabel(c.value),
                  QStringLiteral("Flag a session over ") + QString::fromUtf8(c.amount) + QStringLiteral(" GB of memory"))
            << c.value;
    }
}

TEST(SettingsView, FoldersRowFollowsFullDiskAccess) {
    auto model = makeModel();
    std::vector<QString> opened;
    SettingsView view(*model, nullptr, [&](const QString& url) { opened.push_back(url); });
    ViewsTest::layOut(view, SettingsView::formWidth);

    model->setFullDiskAccess(false);
    EXPECT_EQ(view.folderSymbol()->property("symbol").toString(), AppSymbols::dashedCircle);
    EXPECT_EQ(view.folderText()->text(),
              "Without it, projects in Documents, Desktop and Downloads show their folder path.");
    ASSERT_TRUE(view.openSettingsButton()->isVisible());
    QTest::mouseClick(view.openSettingsButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0].toStdString(), QuorvelSafety::FullDiskAccess::settingsURL());

    model->setFullDiskAccess(true);
    EXPECT_EQ(view.folderSymbol()->property("symbol").toString(), AppSymbols::checkmarkCircle);
    EXPECT_EQ(view.folderText()->text(), "Vardle can name projects in Documents, Desktop and Downloads.");
    EXPECT_FALSE(view.openSettingsButton()->isVisible());
}

TEST(SettingsView, VersionIsTheApplicationsOrDev) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(SettingsView::versionText(), "dev");
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    EXPECT_EQ(SettingsView::versionText(), "1.4.0");
    QCoreApplication::setApplicationVersion(saved);
}

TEST(SettingsView, Renders) {
    for (bool access : {false, true}) {
        auto model = makeModel();
        model->setFullDiskAccess(access);
        ViewsTest::renderBoth(access ? "settings-full-disk-access" : "settings-defaults",
                              [&] { return std::make_unique<SettingsView>(*model); }, SettingsView::formWidth);
    }
}
