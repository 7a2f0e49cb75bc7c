#pragma once
// The application's icon, as every window shows it (the window manager's
// _NET_WM_ICON on X11) and as the installed icon file draws it: the tray's
// server rack in white on a rounded tile of the accent colour. Drawn for each
// size a desktop asks, so that small sizes stay sharp. Main thread only.

#include <QIcon>
#include <QImage>

namespace QuorvelVardle {

class AppIcon {
public:
    // The icon with an image for each size of sizes().
    static QIcon icon();
    // The icon drawn at `side` pixels square.
    static QImage image(int side);
    static constexpr int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
};

} // namespace QuorvelVardle
