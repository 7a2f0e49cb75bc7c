#pragma once
// The program's windows on the test's desktop as the X server lists them,
// found and driven with the desktop's command-line tools (xdotool, import).

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvelUI/Desktop/DesktopWaits.h"

namespace DesktopProgram {

using QuorvelUIDesktop::spin;
using QuorvelUIDesktop::waitUntil;

// Runs a desktop tool; its standard output, or none when it failed.
inline std::optional<QString> tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill(); // our own child
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool xdotool(const QStringList& arguments) { return tool(QStringLiteral("xdotool"), arguments).has_value(); }

struct Window {
    QString id;
    QString name;
    QRect frame;
};

// Where an X window is on the screen, as xdotool tells it; none when it
// could not.
inline std::optional<QRect> windowFrame(const QString& id) {
    const auto shell = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    if (!shell) return std::nullopt;
    std::map<QString, int> values;
    for (const QString& line : shell->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto parts = line.split(QLatin1Char('='));
        if (parts.size() == 2) values[parts[0]] = parts[1].toInt();
    }
    return QRect(values[QStringLiteral("X")], values[QStringLiteral("Y")], values[QStringLiteral("WIDTH")],
                 values[QStringLiteral("HEIGHT")]);
}

// The visible windows of an X window class.
inline std::vector<QString> visibleWindowIds(const char* option, const char* windowClass) {
    std::vector<QString> found;
    const auto ids = tool(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QLatin1String(option), QLatin1String(windowClass)});
    if (!ids) return found;
    for (const QString& id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) found.push_back(id);
    return found;
}

// The program's visible windows (its X class is the program's name).
inline std::vector<Window> programWindows() {
    std::vector<Window> windows;
    for (const QString& id : visibleWindowIds("--classname", "quorvel-vardle")) {
        const auto name = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
        const auto frame = windowFrame(id);
        if (!name || !frame) continue;
        windows.push_back({id, name->trimmed(), *frame});
    }
    return windows;
}

// trayer's panel on the screen (its window class is "trayer"): the widest of
// trayer's windows; none when it shows no window.
inline std::optional<Window> trayerPanel() {
    std::optional<Window> panel;
    for (const QString& id : visibleWindowIds("--class", "trayer")) {
        const auto frame = windowFrame(id);
        if (!frame) continue;
        if (!panel || frame->width() > panel->frame.width()) panel = Window{id, QStringLiteral("trayer"), *frame};
    }
    return panel;
}

inline std::optional<Window> findWindow(const std::function<bool(const Window&)>& matches) {
    for (const Window& window : programWindows()) {
        if (matches(window)) return window;
    }
    return std::nullopt;
}

// Whether the X keyboard focus is on the window (keys typed now reach it).
inline bool holdsFocus(const Window& window) {
    const auto focused = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    return focused && focused->trimmed() == window.id;
}

inline bool named(const Window& window, const char* name) { return window.name == QLatin1String(name); }

// The main window carries the program's name, "Quorvel Vardle"; the tray's
// popover is "Quorvel Vardle menu", the narrow one (300 px; the main window is
// at least 760 px wide).
inline bool isMainWindow(const Window& window) { return named(window, "Quorvel Vardle") && window.frame.width() >= 500; }
inline bool isPopover(const Window& window) { return named(window, "Quorvel Vardle menu") && window.frame.width() < 500; }

// The tray icon: the small window in the tray along the top edge.
inline bool isTrayIcon(const Window& window) { return window.frame.width() <= 48 && window.frame.top() < 30; }

// Waits (up to timeout) for a window of the program's that matches, lets it
// settle for a while and looks it up again, as it may have been made anew in
// the meantime. A fatal failure when it does not show (missing says what
// did not) or is gone after the pause; call it inside
// ASSERT_NO_FATAL_FAILURE.
inline void waitForSettledWindow(std::optional<Window>& window, const std::function<bool(const Window&)>& matches,
                                 int timeout, int settle, const std::string& missing) {
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow(matches)).has_value(); }, timeout)) << missing;
    spin(settle);
    window = findWindow(matches);
    ASSERT_TRUE(window);
}

inline QStringList at(QPoint point, const char* button) {
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
            QLatin1String(button)};
}

// Where a picture of the desktop tests is kept, in the build folder for a
// person to look at; the folder is made first (a fresh build has none).
inline QString artifactPath(const QString& name) {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/test-artifacts/desktop");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// A screenshot of the whole desktop; false when it could not be taken.
inline bool keepScreenshot(const QString& name) {
    return tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), artifactPath(name)}).has_value();
}

} // namespace DesktopProgram
