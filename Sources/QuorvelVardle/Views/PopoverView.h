#pragma once
// The content of the tray item's popover: the title (with a spinner until the
// first refresh has finished), one line each for Ports, Containers and Agents,
// a warning for every runaway agent session, and the buttons "Open Vardle"
// and "Quit". Held lower than the lines and warnings need, those scroll
// between the title and the buttons. A click on a line opens the main window
// on that line's tab. Showing and hiding the popover tells the model whether
// something is seen.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "QuorvelVardle/App/LaunchOptions.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace QuorvelVardle {

class Spinner;
class ViewModel;

// One summary line: icon, title with an optional note below it, and the value
// at the trailing end. The whole rectangle is the click area.
class SummaryLine : public QAbstractButton {
    Q_OBJECT
public:
    SummaryLine(const QString& icon, const QString& title, QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setNote(const std::optional<QString>& note);

    QString title() const;
    QString value() const;
    // The note's text, or none when the line shows no note.
    std::optional<QString> note() const;
    QLabel* noteLabel() const { return note_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void nameForAssistiveTechnology();

    QLabel* title_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* value_ = nullptr;
};

class PopoverView : public QWidget {
    Q_OBJECT
public:
    // Opens a window by its identifier ("main") and brings the application
    // forward; shows it when it is open already.
    using OpenWindow = std::function<void(const QString& identifier)>;
    // Asks the application to terminate through its normal road.
    using Terminate = std::function<void()>;

    static constexpr int popoverWidth = 300;

    PopoverView(ViewModel& model, OpenWindow openWindow, Terminate terminate, QWidget* parent = nullptr);

    // Brings the main window forward on a tab (assigning the tab only when it
    // differs).
    void showTab(Tab tab);

    // For tests and snapshots.
    Spinner* spinner() const { return spinner_; }
    SummaryLine* line(Tab tab) const;
    QPushButton* openButton() const { return openButton_; }
    QPushButton* quitButton() const { return quitButton_; }
    // What holds the lines and the runaway block: it scrolls where the
    // popover is held lower than they are.
    QScrollArea* linesScroll() const { return lines_; }
    // The texts of the runaway block's labels, in order.
    QStringList runawayTexts() const;
    bool showsRunawayBlock() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Each summary line is a stop of the Tab order, in page order (Ports,
    // Containers, Agents, the runaway lines, "Open Vardle", "Quit"); Up,
    // Down, Home and End also move between the lines, Enter and Space open
    // a line's tab.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusLine(SummaryLine* line);

    void update();
    void rebuildRunaways();

    ViewModel& model_;
    OpenWindow openWindow_;
    Terminate terminate_;
    Spinner* spinner_ = nullptr;
    SummaryLine* ports_ = nullptr;
    SummaryLine* containers_ = nullptr;
    SummaryLine* agents_ = nullptr;
    QScrollArea* lines_ = nullptr;
    QWidget* runawayBlock_ = nullptr;
    QVBoxLayout* runawayLayout_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
};

} // namespace QuorvelVardle
