#pragma once
// The two sheets of the main window: the confirmation of the pending action
// (nothing is signalled, asked to quit or run before its confirm button is
// pressed) and the notice that shows an outcome or a refusal. Both are
// window-modal dialogs at the top centre of their window. They pass the id
// of what they show to the model, so a click meant for one action can never
// act on another that replaced it.
//
// Keyboard: a sheet opens with the keyboard on its default button ("Send
// SIGTERM", "Quit NAME", a non-destructive "Run", "OK"), on Cancel where the
// action is destructive. Return, Enter and Space press the button the
// keyboard is on (Tab to Cancel, Return: cancelled); a destructive "Run"
// takes no Return (it is a DestructiveButton); Escape cancels. The buttons
// take no press, by key or by mouse, sooner than the desktop's double-click
// interval after the sheet came on the screen, nor while presses keep coming
// faster than that: a bounce or a double press of the key that opened it
// never confirms it (Platform/Qt/KeyGate.h). A click on the window it
// blocks brings it forward with the keyboard (Platform/Qt/WindowFocus.h).
//
// A sheet never takes the focus from another program by itself: it shows
// by the program's focus rules (Platform/Qt/WindowFocus.h), and no key held
// through its opening or its closing acts in it or after it.

#include <QDialog>
#include <QString>

#include <string>

#include "QuorvelVardle/App/AppModelTypes.h"

class QPushButton;

namespace QuorvelVardle {

class ViewModel;

// The title of a sheet's own window where the desktop shows one: the
// application's name, never the program's file name.
QString sheetTitle();

// Places a sheet at the top centre of its parent's window (the sheets are
// made window-modal).
void placeAsSheet(QDialog& sheet);

class ConfirmSheet : public QDialog {
    Q_OBJECT
public:
    ConfirmSheet(ViewModel& model, PendingAction action, QWidget* parent = nullptr);

    const PendingAction& action() const { return action_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* stopBody(const PendingAction::Stop& stop);
    QWidget* quitBody(const PendingAction::QuitApp& quit);
    QWidget* containerBody(const PendingAction::Container& container);
    QWidget* row(const QString& label, const QString& value, bool mono);
    QWidget* buttons(const QString& confirm, bool isDefault);
    void keyboardOnFirstButton();

    ViewModel& model_;
    PendingAction action_;
    std::string actionID_;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool decided_ = false;
};

class NoticeSheet : public QDialog {
    Q_OBJECT
public:
    NoticeSheet(ViewModel& model, Notice notice, QWidget* parent = nullptr);

    const Notice& notice() const { return notice_; }
    QPushButton* okButton() const { return ok_; }
    // The "Stop…" button of each survivor, in order.
    const std::vector<QPushButton*>& stopButtons() const { return stops_; }

    void reject() override;
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ViewModel& model_;
    Notice notice_;
    QPushButton* ok_ = nullptr;
    std::vector<QPushButton*> stops_;
    bool decided_ = false;
};

} // namespace QuorvelVardle
