#pragma once
// The application's two windows: the main window titled "Quorvel Vardle"
// (at least 760 by 480, 980 by 680 when first shown) and the settings window
// titled "Settings". Each is its content view made a top-level window on
// first open, so that the content's sheets are the window's own. Closing a
// window only hides it: the application keeps running in the tray; Close
// (the desktop's usual key) does the same.

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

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

    // Shows the window (making it the first time), raises it and gives it
    // the focus: only for the user's own act (a click or key in the
    // program's windows, the tray, a launch that asks for a window). The
    // window is made once and kept for the rest of the run: a change of
    // appearance restyles it where it stands.
    void open();

    // The window once made, else null.
    QWidget* window() const { return window_.get(); }

private:
    void make();

    QString title_;
    QSize minimum_;
    QSize initial_;
    ContentFactory factory_;
    std::unique_ptr<QWidget> window_;
};

} // namespace QuorvelVardle
