#pragma once
// The settings window's content: one grouped form whose controls read and
// write the application model at once (no Apply, no Cancel). Sections:
// Alerts (the three alert switches and the container storage threshold),
// Agents (the memory threshold of a runaway session), "Menu bar" (the
// suite's own settings, handed in from outside), Folders (Full Disk Access)
// and About. The form scrolls in a window lower than it; Escape closes the
// window it is, as it closes a sheet.

#include <QWidget>

#include "VardleCore/Reports/AlertSettings.h"

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace QuorvelVardle {

class ViewModel;

// A value stepper: a label and a pair of arrows that move the value by a step
// within bounds. The keyboard reaches it as one control, as it reaches a spin
// box: a single Tab stop whose Up and Down keys move the value. Assistive
// technology sees a spin button named by its label, with its value, bounds
// and step, and hears of each change of the value shown.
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
    // Asks for a value held within the bounds (what assistive technology sets).
    void requestValue(double value);
    // The value shown (the label says it in words: set the label first);
    // assistive technology hears of a change.
    void setCurrent(double value);
    double current() const { return current_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double step() const { return step_; }

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void valueRequested(double value);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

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
    // The least height of the form's window: below it the form scrolls.
    static constexpr int leastHeight = 160;

    static constexpr double bytesPerStorageGB = 1'000'000'000.0;

    // `suite` (may be null), the suite's settings (the own-icon switch and its
    // caption), is shown as the third section, headed "Menu bar"; the view
    // takes it over. `openURL` opens the Full Disk Access settings address
    // (default: the desktop's opener, its result ignored).
    SettingsView(ViewModel& model, QWidget* suite = nullptr, OpenURL openURL = nullptr, QWidget* parent = nullptr);

    // The memory stepper's label for a threshold.
    static QString memoryLabel(double gigabytes);
    // The storage stepper's label for a threshold in GB (1,000,000,000 bytes).
    static QString storageLabel(double gigabytes);
    // The storage threshold in GB, and the bytes a value in GB stores (its
    // fraction of a byte dropped).
    static double storageGB(const VardleCore::AlertSettings& settings);
    static std::uint64_t storageBytes(double gigabytes);
    // The version shown: the application's version when set, else "dev".
    static QString versionText();

    QCheckBox* runawaySwitch() const { return runaway_; }
    QCheckBox* publicListenerSwitch() const { return publicListener_; }
    QCheckBox* containerStorageSwitch() const { return containerStorage_; }
    Stepper* storageStepper() const { return storage_; }
    Stepper* memoryStepper() const { return memory_; }
    // The suite's section as shown (with its heading), when one was given.
    QWidget* suiteSection() const { return suiteSection_; }
    QLabel* folderSymbol() const { return folderSymbol_; }
    QLabel* folderText() const { return folderText_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    QLabel* versionLabel() const { return version_; }
    // What holds the form, which scrolls where the window is too low for it.
    QScrollArea* formScroll() const { return scroll_; }

private:
    // A switch for one alert kind: writes the settings first, then, when
    // turned on, starts the model's one-time permission request.
    QCheckBox* alertToggle(const QString& title, bool VardleCore::AlertSettings::*isOn);
    void update();

    ViewModel& model_;
    OpenURL openURL_;
    QCheckBox* runaway_ = nullptr;
    QCheckBox* publicListener_ = nullptr;
    QCheckBox* containerStorage_ = nullptr;
    Stepper* storage_ = nullptr;
    Stepper* memory_ = nullptr;
    QWidget* suiteSection_ = nullptr;
    QLabel* folderSymbol_ = nullptr;
    QLabel* folderText_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    QLabel* version_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

} // namespace QuorvelVardle
