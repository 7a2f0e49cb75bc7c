#pragma once
// The application's two windows: the main window titled "Quorvel Vardle"
// (at least 760 by 480, 980 by 680 when first shown) and the settings window
// titled "Settings". Each is its content view made a top-level window on
// first open, so that the content's sheets are the window's own. Closing a
// window only hides it: the application keeps running in the tray; Close
// (the desktop's usual key) does the same.
//
// A window opens within the work area of its screen (the screen the pointer
// is on when it is first made, else the one it was on), its frame included:
// at its usual size where that fits, else at the work area's size, its
// minimum size lowered as far; centred the first time, else where it was,
// moved only as far as needed. The window manager's frame is known only once
// a window is shown: the first of our windows learns it, and a window whose
// frame then reaches past the work area is fitted again. So is a shown
// window that a later change of the work area leaves reaching past it.

#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace QuorvelVardle {

class AppWindow {
public:
    // Makes the window's content (without a parent: it becomes the window).
    using ContentFactory = std::function<QWidget*()>;

    static constexpr const char* mainTitle = "Quorvel Vardle";
    static constexpr const char* settingsTitle = "Settings";
    static QSize mainMinimum() { return {760, 480}; }
    static QSize mainDefault() { return {980, 680}; }

    // minimum and initial may be invalid: the content's own sizes then hold.
    AppWindow(QString title, QSize minimum, QSize initial, ContentFactory content);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Shows the window (making it the first time) within the work area of
    // its screen, raises it and gives it the focus: only for the user's own
    // act (a click or key in the program's windows, the tray, a launch that
    // asks for a window). The window is made once and kept for the rest of
    // the run: a change of appearance restyles it where it stands. `screen` chooses the
    // screen of a window not made yet (default: where the pointer is).
    void open(QScreen* screen = nullptr);

    // The window once made, else null.
    QWidget* window() const { return window_.get(); }

    // The geometry (inside the frame) of a window that wants `size`, with
    // the window manager's `decoration` around it, on a work area: the size
    // bounded by the area less the decoration; at `at` (where the window's
    // inside was), moved only as far as needed to lie inside the area with
    // its frame, or centred in it.
    static QRect fitted(QSize size, QMargins decoration, QRect area, std::optional<QPoint> at);

private:
    void make(QScreen* screen);
    // The size the content asks for.
    QSize contentSize() const;
    // Fits the window into its screen's work area (see fitted); minimum
    // sizes are lowered as far as needed.
    void fit(QScreen* screen);
    // Once shown: when the window manager's frame is known and reaches past
    // the work area, fits the window again (for a moment after opening, so
    // as never to undo what the user does with the window).
    void watchFrame();
    // For as long as the window lives: when a screen's work area changes (the
    // screen shrinks, a panel reserves more room) and the shown window's
    // frame then reaches past the work area of its screen, it is fitted
    // again, where it stands, moved and shrunk only as far as needed.
    void followWorkArea();
    void fitIntoWorkArea();

    QString title_;
    QSize minimum_;
    QSize initial_;
    ContentFactory factory_;
    std::unique_ptr<QWidget> window_;
    // Whether the window has a place of its own yet (else it is centred).
    bool placed_ = false;
    // Whether the window made last has been shown.
    bool shownOnce_ = false;
};

} // namespace QuorvelVardle
