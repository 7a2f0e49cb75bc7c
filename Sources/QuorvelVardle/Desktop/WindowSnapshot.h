#pragma once
// PNG snapshots of the interface for unattended inspection: the appearance
// switch of "--appearance", the main (or settings) window with its attached
// sheet composited over the veiled window, and an off-screen view such as a
// popover at two pixels per point. Main thread only.

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "QuorvelVardle/Theme.h"

class QWidget;

namespace QuorvelVardle {

class WindowSnapshot {
public:
    // "--appearance" followed by "dark" applies the dark appearance, by any
    // other word the light one; absent or last, nothing changes (the
    // desktop's choice stands).
    static void applyAppearance(const QStringList& arguments);
    // The appearance "--appearance" asks for; none when absent or last.
    static std::optional<Appearance> requestedAppearance(const QStringList& arguments);

    // The window a snapshot shows: the first visible top-level window (not a
    // popup) whose title contains the wanted title ("Settings" or "Quorvel
    // Vardle") and does not begin with "Item"; else the first visible one.
    static QWidget* pickWindow(bool openSettings);
    // The window's image with its attached sheet (a visible child window of
    // type Qt::Sheet) drawn over it, the window veiled with black at opacity
    // 0.08 where it is drawn. None for a window that cannot be drawn.
    static std::optional<QImage> compose(QWidget& window);

    // Writes the picked window to `path` (relative to the working folder),
    // replacing any file there; true when the file was written.
    static bool write(const QString& path, bool openSettings);
    // The same with the path's bytes exactly as given on the command line.
    static bool write(const std::string& path, bool openSettings);
    // Renders `view` off screen on the window background at scale 2 and
    // writes it as PNG; true when the file was written.
    static bool writePopover(QWidget& view, const QString& path);
    static bool writePopover(QWidget& view, const std::string& path);
    // The off-screen image writePopover writes.
    static QImage renderOffscreen(QWidget& view);
};

} // namespace QuorvelVardle
