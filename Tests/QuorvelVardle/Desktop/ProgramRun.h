#pragma once
// Running the program as a user would, in private folders: its own HOME,
// XDG folders (the runtime folder 0700), TMPDIR and suite folder, and either
// off screen on a session bus of its own (dbus-run-session) or on the test
// run's private desktop.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <sys/wait.h>
#include <optional>
#include <string>
#include <vector>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

namespace DesktopProgram {

inline std::string programPath() { return QV_BINARY_DIR "/quorvel-vardle"; }

struct ProgramFolders {
    TestSupport::TempDir root{"qv-program-"};
    std::string home = root.makeDirectory("home");
    std::string config = root.makeDirectory("config");
    std::string data = root.makeDirectory("data");
    std::string cache = root.makeDirectory("cache");
    std::string runtime = root.makeDirectory("run", 0700);
    std::string tmp = root.makeDirectory("tmp");
    // The suite folder lies inside the program's temporary folder, where the
    // program accepts one.
    std::string suite = root.makeDirectory("tmp/suite");
    std::string output = root.makeDirectory("out");

    std::string file(const std::string& name) const { return output + "/" + name; }

    // The off-screen platform's description of its one screen.
    std::string offscreenScreens() const {
        const std::string path = root.path() + "/offscreen-screens.json";
        QFile screens(QString::fromStdString(path));
        if (!screens.exists() && screens.open(QIODevice::WriteOnly)) {
            screens.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1280, "height": 800}]})");
        }
        return path;
    }

    // The program's whole environment: off screen, or on the desktop this
    // test process was pointed at (DISPLAY and the session bus).
    std::vector<std::string> environment(bool offscreen) const {
        std::vector<std::string> env{
            "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",           "HOME=" + home,
            "XDG_CONFIG_HOME=" + config,         "XDG_DATA_HOME=" + data,  "XDG_CACHE_HOME=" + cache,
            "XDG_RUNTIME_DIR=" + runtime,        "TMPDIR=" + tmp,
        };
        if (offscreen) {
            // Off screen on one screen of the desktop's size (1280 x 800),
            // where the windows open at their usual sizes, as on the desktop.
            env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + offscreenScreens());
        } else {
            env.push_back("QT_QPA_PLATFORM=xcb");
            for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
                if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
            }
        }
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    // The program off screen on a session bus of its own, with arguments.
    TestSupport::ChildOptions offscreen(std::vector<std::string> arguments) const {
        TestSupport::ChildOptions options;
        options.argv = {"dbus-run-session", "--", programPath()};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = environment(true);
        options.workingDirectory = output;
        return options;
    }

    // The program on a desktop, with arguments, in the given environment (by
    // default the desktop this test process was pointed at).
    TestSupport::ChildOptions onDesktop(std::vector<std::string> arguments, std::vector<std::string> env) const {
        TestSupport::ChildOptions options;
        options.argv = {programPath()};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = std::move(env);
        options.workingDirectory = output;
        return options;
    }
    TestSupport::ChildOptions onDesktop(std::vector<std::string> arguments) const {
        return onDesktop(std::move(arguments), environment(false));
    }
};

// Exited by itself with this status (not by a signal).
inline bool exitedWith(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A PNG file that Qt reads back, or a null image.
inline QImage readImage(const std::string& path) { return QImage(QString::fromStdString(path), "PNG"); }

// The diagnostics report, or an empty object when it is missing or unreadable.
inline QJsonObject readReport(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The mean brightness (0 to 255) of an image.
inline double meanBrightness(const QImage& image) {
    if (image.isNull()) return -1;
    double sum = 0;
    const QImage small = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) sum += qGray(small.pixel(x, y));
    }
    return sum / (small.width() * small.height());
}

} // namespace DesktopProgram
