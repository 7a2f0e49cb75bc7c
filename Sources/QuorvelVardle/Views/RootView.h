#pragma once
// The main window's content: a header with the tab picker, the working
// spinner, the time of the last refresh, the export menu, the refresh
// button and the application's menu ("Settings…" with Ctrl+, and "Quit"
// with Ctrl+Q, the shortcuts working anywhere in the window); below a divider the chosen tab; over it, as a sheet, the
// confirmation of the pending action or else the current notice. Showing and
// hiding it tells the model whether the main window is seen. It owns nothing
// but presentation: every field it shows or writes lives in the model.

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

#include "QuorvelVardle/App/LaunchOptions.h"
#include "QuorvelUI/KeyboardPlace.h"
#include "QuorvelVardle/Views/ViewModel.h"

class QAction;
class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace QuorvelVardle {

class HistoryView;
class RowList;
class Spinner;

// One segment of the tab picker: a symbol and a title, checkable. The focus
// ring and the selection move together: a click chooses a segment and
// gives it the focus, the arrow keys choose the neighbouring one, and Tab
// stops only at the chosen one.
class TabSegment : public QAbstractButton {
    Q_OBJECT
public:
    TabSegment(Tab tab, QWidget* parent = nullptr);
    Tab tab() const { return tab_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Tab tab_;
    bool hovered_ = false;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;

    static constexpr int pickerMaxWidth = 480;

    explicit RootView(ViewModel& model, QWidget* parent = nullptr);

    // A tab's title and symbol in the picker.
    static QString title(Tab tab);
    static QString symbol(Tab tab);
    // "Updated " and the time in the user's locale (hours, minutes, seconds).
    static QString updatedText(Time time);
    // The identity of the sheet the model asks for: "confirm-" and the
    // pending action's id while an action is pending, else "notice-" and the
    // notice's id in upper case, else none.
    static std::optional<std::string> sheetID(const ViewModel& model);

    // For tests and snapshots.
    TabSegment* segment(Tab tab) const;
    QWidget* page(Tab tab) const;
    QWidget* currentPage() const;
    Spinner* spinner() const { return spinner_; }
    QLabel* updatedLabel() const { return updated_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* refreshButton() const { return refresh_; }
    QToolButton* menuButton() const { return menu_; }
    QAction* settingsAction() const { return settingsAction_; }
    QAction* quitAction() const { return quitAction_; }
    // The sheet shown (or waiting for the window to show), if any.
    QDialog* sheet() const { return sheet_; }
    // The save panel of the latest export while it is open.
    QFileDialog* savePanel() const { return savePanel_; }
    // What the export menu's items do.
    void exportAs(ViewModel::ExportFormat format);

signals:
    // "Settings…" and "Quit" of the application's menu (or their shortcuts).
    void settingsRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    void updateTab();
    void updateWorking();
    void updateRefreshTime();
    // Shows the sheet the model asks for; redraw replaces a sheet even when
    // the id is the same.
    void routeSheet(bool redraw);
    // After the last sheet: the body laid out at once, the keyboard back
    // where it was.
    void returnFromSheet();
    // Notes the list and row the keyboard was in before the first sheet.
    void rememberRow(QWidget* focused);
    // Where the keyboard goes back to in that list, or null.
    QWidget* rowTarget() const;
    // Shows the sheet once the window is on the screen (at once when it is).
    void showSheetOnScreen();
    void showPendingSheet();

    ViewModel& model_;
    QButtonGroup* segments_ = nullptr;
    Spinner* spinner_ = nullptr;
    QLabel* updated_ = nullptr;
    QToolButton* export_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QToolButton* menu_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    HistoryView* history_ = nullptr;
    QPointer<QDialog> sheet_;
    std::optional<std::string> sheetID_;
    QPointer<QFileDialog> savePanel_;
    QPointer<QWidget> focusBeforeSheet_;
    // What tells that widget from the others, to find the one made in its
    // place when a refresh rebuilt it (QuorvelUI::KeyboardPlace::trail).
    QStringList focusTrailBeforeSheet_;
    // When that widget was a list or lay in one of its rows: the list, the
    // row (by its key, the model's display text) and which of the row's
    // buttons it was (none: the list itself). The keyboard goes back to the
    // same button of the same row, or, when the row is gone, to the list's
    // current row.
    QPointer<RowList> listBeforeSheet_;
    QString rowBeforeSheet_;
    QuorvelUI::KeyboardPlace rowActionBeforeSheet_;
    // The tab the picker shows as selected to assistive technology.
    std::optional<Tab> selectedTab_;
};

} // namespace QuorvelVardle
