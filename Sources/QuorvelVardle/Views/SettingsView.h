#pragma once
// The settings window's content: one grouped form whose controls read and
// write the application model at once (no Apply, no Cancel). Sections:
// Agents (the memory threshold of a runaway session), the suite's section
// when one is handed in, Folders (Full Disk Access) and About.

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace QuorvelVardle {

class AppModel;

// A value stepper: a label and a pair of arrows that move the value by a step
// within bounds.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(double minimum, double maximum, double step, QWidget* parent = nullptr);

    void setLabelText(const QString& text);
    QString labelText() const;
    // Moves the value one step up or down; emits valueRequested with the
    // bounded result.
    void stepUp();
    void stepDown();
    void setCurrent(double value) { current_ = value; }

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void valueRequested(double value);

private:
    double minimum_;
    double maximum_;
    double step_;
    double current_ = 0;
    QLabel* label_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QString& url)>;
    static constexpr int formWidth = 560;

    // `suite` (may be null) is shown as the third section; `openURL` opens the
    // Full Disk Access settings address (default: the desktop's opener, its
    // result ignored).
    SettingsView(AppModel& model, QWidget* suite = nullptr, OpenURL openURL = nullptr, QWidget* parent = nullptr);

    // The memory stepper's label for a threshold.
    static QString memoryLabel(double gigabytes);
    // The version shown: the application's version when set, else "dev".
    static QString versionText();

    Stepper* memoryStepper() const { return memory_; }
    QLabel* folderSymbol() const { return folderSymbol_; }
    QLabel* folderText() const { return folderText_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    QLabel* versionLabel() const { return version_; }

private:
    void update();

    AppModel& model_;
    OpenURL openURL_;
    Stepper* memory_ = nullptr;
    QLabel* folderSymbol_ = nullptr;
    QLabel* folderText_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QLabel* version_ = nullptr;
};

} // namespace QuorvelVardle
