// The snapshot options run as a user would: the program off screen, in
// private folders with its own session bus, renders what it was asked to,
// writes its diagnostics report and ends with status 0.

#include "ProgramRun.h"

#include <QColor>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "QuorvelVardle/Theme.h"

using namespace DesktopProgram;
using TestSupport::ChildProcess;

namespace {

// Runs the program as a child process, waits for it to end, and only then judges it by its wait
// status and the files it left in a private output folder. Each test body makes its own
// ProgramFolders, so tests share no files. The parameterized test covers sets of options and
// checks that the images and report exist; the two plain tests after it compare sizes and
// brightness or pixel colours. Every wait for the program uses this two-minute limit.
constexpr auto generous = std::chrono::seconds(120);

// Each name in images must also stand in options as a whole argument, because the test swaps equal
// arguments for private paths. A name missing there would never reach the program, and reading its
// file would fail.
struct SnapshotCase {
    const char* name;
    std::vector<std::string> options; // beyond the common ones
    std::vector<std::string> images;  // the files that must be written
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SnapshotCase.
void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class SnapshotRun : public ::testing::TestWithParam<SnapshotCase> {};

// The kernel completes a loopback connection from the listen queue, so true means the port is
// listening, even if nobody has called accept. A failed socket() also gives false, since connect()
// on -1 fails.
bool acceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

TEST_P(SnapshotRun, WritesEveryImageAndTheReportAndEndsWithStatusZero) {
    const SnapshotCase& c = GetParam();
    ProgramFolders folders;
    std::vector<std::string> arguments = c.options;
    for (const std::string& image : c.images) {
        // The option naming each file is given in the case; the path is
        // made private here.
        for (auto& argument : arguments) {
            // Only a whole match is replaced: "main.png" becomes the path in the output folder,
            // while "--snapshot" stays as it is.
            if (argument == image) argument = folders.file(image);
        }
    }
    const std::string report = folders.file("diagnostics.json");
    arguments.insert(arguments.end(), {"--snapshot-delay", "0", "--quit-after-snapshot", "--diagnostics", report,
                                       "--suite-folder", folders.suite});

    ChildProcess program(folders.offscreen(arguments));
    const auto status = program.wait(generous);
    // Must stop the test here: the message below dereferences status, which is empty when the wait
    // runs out.
    ASSERT_TRUE(status) << "the program did not end after its snapshots";
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;

    for (const std::string& image : c.images) {
        const QImage read = readImage(folders.file(image));
        // A missing file reads as a null image of width 0. Not asserting lets the loop go on and
        // report every missing image.
        EXPECT_FALSE(read.isNull()) << image << " was not written as a PNG file";
        EXPECT_GE(read.width(), 200) << image;
        EXPECT_GE(read.height(), 150) << image;
    }
    const QJsonObject diagnostics = readReport(report);
    // A missing or unreadable report reads as an empty object, whose refreshCount becomes 0, so
    // this check catches that too.
    EXPECT_GE(diagnostics.value(QStringLiteral("refreshCount")).toInt(), 1) << "the report was not written";
    EXPECT_TRUE(diagnostics.value(QStringLiteral("marks")).toObject().contains(QStringLiteral("firstRefresh")));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, SnapshotRun,
    ::testing::Values(
        SnapshotCase{"MainWindowAndPopovers",
                     {"--snapshot", "main.png", "--snapshot-popover", "popover.png", "--snapshot-suite-popover",
                      "suite.png"},
                     {"main.png", "popover.png", "suite.png"}},
        SnapshotCase{"DarkMainWindowAndPopovers",
                     {"--appearance", "dark", "--snapshot", "main.png", "--snapshot-popover", "popover.png",
                      "--snapshot-suite-popover", "suite.png"},
                     {"main.png", "popover.png", "suite.png"}},
        SnapshotCase{"SettingsWindow", {"--open", "settings", "--snapshot", "settings.png"}, {"settings.png"}}),
    [](const ::testing::TestParamInfo<SnapshotCase>& param) { return std::string(param.param.name); });

TEST(SnapshotAppearance, DarkIsDarkAndTheSettingsWindowIsTheOneWritten) {
    ProgramFolders folders;
    // A timeout counts as failure, because exitedWith rejects an empty status. The runs share one
    // set of folders, one after another, so each needs its own image name.
    auto run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--snapshot-delay", "0", "--quit-after-snapshot", "--suite-folder",
                                           folders.suite});
        ChildProcess program(folders.offscreen(arguments));
        return exitedWith(program.wait(generous), 0);
    };
    ASSERT_TRUE(run({"--snapshot", folders.file("light.png")}));
    ASSERT_TRUE(run({"--appearance", "dark", "--snapshot", folders.file("dark.png")}));
    // Any word but "dark" is light.
    ASSERT_TRUE(run({"--appearance", "Dark", "--snapshot", folders.file("capital.png")}));
    ASSERT_TRUE(run({"--open", "settings", "--snapshot", folders.file("settings.png")}));

    const QImage light = readImage(folders.file("light.png"));
    const QImage dark = readImage(folders.file("dark.png"));
    const QImage capital = readImage(folders.file("capital.png"));
    const QImage settings = readImage(folders.file("settings.png"));
    // Needed before the brightness checks: a null image measures -1, so a missing dark picture
    // would pass as very dark.
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    ASSERT_FALSE(capital.isNull());
    ASSERT_FALSE(settings.isNull());
    EXPECT_LT(meanBrightness(dark) + 60, meanBrightness(light));
    // With the gap of more than 60 required above, a picture as dark as the dark one cannot come
    // within 20 of the light one.
    EXPECT_NEAR(meanBrightness(capital), meanBrightness(light), 20);
    // The main window is 980 wide; the settings form is narrower.
    EXPECT_EQ(light.size(), QSize(980, 680));
    EXPECT_LT(settings.width(), 760);
}

TEST(SnapshotConfirmStop, TheSheetShowsOverTheVeiledWindowAndNothingIsStopped) {
    ProgramFolders folders;
    auto listener = ChildProcess::listen("127.0.0.1");
    const std::string image = folders.file("confirm.png");
    ChildProcess program(folders.offscreen({"--confirm-stop-port", std::to_string(listener.port), "--snapshot", image,
                                            "--snapshot-delay", "2", "--quit-after-snapshot", "--diagnostics",
                                            folders.file("diagnostics.json"), "--suite-folder", folders.suite}));
    const auto status = program.wait(generous);
    ASSERT_TRUE(status);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << *status;

    // Nothing confirms by itself: the listener is alive and still listening.
    EXPECT_EQ(::kill(listener.child.pid(), 0), 0);
    EXPECT_TRUE(acceptsConnections(listener.port));

    const QImage shot = readImage(image);
    ASSERT_FALSE(shot.isNull());
    // The pixel positions below rely on this size: the corner is read at (4, 676) and the sheet at
    // (490, 6).
    EXPECT_EQ(shot.size(), QSize(980, 680));
    // The window's background under the 0.08 black veil (bottom left,
    // away from the sheet at the top centre).
    const QColor page = QuorvelVardle::Theme::palette(QuorvelVardle::Appearance::light).color(QPalette::Window);
    const QColor corner = shot.pixelColor(4, shot.height() - 4);
    // Black at 0.08 leaves 0.92 of each channel: a page value of 240 gives 220.8, so 218 to 223
    // pass.
    EXPECT_NEAR(corner.red(), page.red() * 0.92, 3) << "the window is veiled while the sheet shows";
    EXPECT_NEAR(corner.green(), page.green() * 0.92, 3);
    // The sheet itself is drawn unveiled at the top centre.
    const QColor sheet = shot.pixelColor(shot.width() / 2, 6);
    // Compared with the veiled corner, not a fixed colour, so the sheet's exact shade may change
    // as long as it stays brighter in red.
    EXPECT_GT(sheet.red(), corner.red());
    EXPECT_FALSE(readReport(folders.file("diagnostics.json")).isEmpty());
}
