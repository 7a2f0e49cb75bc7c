#pragma once
// The application's two windows: the main window titled "Quorvel Vardle"
// (at least 760 by 480, 980 by 680 when first shown) and the settings window
// titled "Settings". Closing either only hides it: the application keeps
// running in the tray. Each window makes its content once, on first open.

#include <QWidget>

#include <functional>

namespace QuorvelVardle {

class AppModel;

class AppWindow : public QWidget {
    Q_OBJECT
public:
    // Makes the window's content as a child of the window.
    using ContentFactory = std::function<QWidget*(QWidget* window)>;

    AppWindow(const QString& title, QSize minimum, QSize initial, ContentFactory content);

    // Shows the window (making its content the first time), raises it and
    // gives it the focus.
    void open();

    QWidget* content() const { return content_; }

    static constexpr const char* mainTitle = "Quorvel Vardle";
    static constexpr const char* settingsTitle = "Settings";
    static QSize mainMinimum() { return {760, 480}; }
    static QSize mainDefault() { return {980, 680}; }

private:
    ContentFactory factory_;
    QWidget* content_ = nullptr;
    QSize initial_;
};

} // namespace QuorvelVardle
