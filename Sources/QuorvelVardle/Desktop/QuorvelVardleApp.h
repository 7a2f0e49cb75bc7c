#pragma once
// The desktop application: its appearance (the desktop's light or dark choice,
// followed while it runs, unless "--appearance" fixed one), the single application model started with its
// refresh loop, the window opener pointed at it, the suite link, the tray item with its
// popover, the main and settings windows, the snapshot task, the hand-over
// of later launches that ask for a window and the quit signals. Without any tray the main
// window opens shortly after start, and closing it quits. Launching finishes
// (and windows open) once the desktop's appearance is known, or after a
// bounded wait for it. Made once in the desktop
// program's entry, on the main thread, after the QApplication.

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

namespace Platform {
class QuitSignals;
}

namespace QuorvelVardle {

class AppDelegate;
class AppModel;
class AppModelViews;
class AppWindow;
class LaunchHandover;
class MenuBarItem;
class SnapshotTask;
class SuiteLink;
class SystemAppearance;

class QuorvelVardleApp : public QObject {
    Q_OBJECT
public:
    // Makes the model and everything around it and starts the refresh loop;
    // then finishes launching (the delegate's first callback).
    explicit QuorvelVardleApp(const QStringList& arguments, QObject* parent = nullptr);
    ~QuorvelVardleApp() override;

    // Ends the application through its normal road: the event loop stops,
    // the termination callback writes what it writes, status 0.
    void terminate();
    // What the running instance does for a later launch handed over to it:
    // a plain one (no text), or one with "--open" and its text.
    void reopen(const std::optional<std::string>& open = std::nullopt);

    // Later launches handed over to this instance reach reopen() on the main
    // thread; the hand-over must outlive the application.
    void acceptHandovers(LaunchHandover& handover);

    // Runs the event loop until terminate(); then the termination callback.
    // The status to exit with.
    int exec();

    AppModel& model() const { return *model_; }
    AppWindow* mainWindow() const { return main_.get(); }
    AppWindow* settingsWindow() const { return settings_.get(); }
    MenuBarItem* menuBarItem() const { return item_.get(); }

    // How long after start the application waits for a tray before it opens
    // its main window instead.
    static constexpr int noTrayDelayMilliseconds = 2000;
    // Whether the desktop offers a tray now (XEmbed or StatusNotifierItem).
    static bool hasTray();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishLaunching(const QStringList& arguments);
    void openWindow(const std::string& identifier);
    void openSettings();

    std::unique_ptr<SystemAppearance> appearance_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<SuiteLink> suite_;
    std::unique_ptr<AppModelViews> views_;
    std::unique_ptr<AppWindow> main_;
    std::unique_ptr<AppWindow> settings_;
    std::unique_ptr<MenuBarItem> item_;
    std::unique_ptr<SnapshotTask> snapshots_;
    std::unique_ptr<AppDelegate> delegate_;
    LaunchHandover* handover_ = nullptr;
    std::unique_ptr<Platform::QuitSignals> signals_;
    bool terminated_ = false;
};

} // namespace QuorvelVardle
