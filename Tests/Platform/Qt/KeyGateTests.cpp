// The key gate on the key events a window receives, as the X11 backend gives
// them (scan codes, the server's time) and as the accessibility bridge
// re-sends them (no time): text typed at full speed arrives exactly, held
// keys that move or type repeat and those that act do not, a key re-sent
// without a time acts on its first press, and a sheet's Return runs its
// default button, never the focused one, and only once it settled; keys that
// act act once per press, never twice in a bounce; a popover's Return presses
// its focused button.

#include "Platform/Qt/KeyGate.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One key as the keyboard sends it: Qt's key, its text, its scan code.
struct Key {
    int key;
    QString text;
    quint32 scanCode;
};

Key keyFor(QChar c) {
    if (c == QLatin1Char(' ')) return {Qt::Key_Space, QStringLiteral(" "), 65};
    return {c.toUpper().unicode(), QString(c), 100u + c.unicode()};
}

const Key returnKey{Qt::Key_Return, QStringLiteral("\r"), 36};
const Key escapeKey{Qt::Key_Escape, QStringLiteral("\x1b"), 9};
const Key backspaceKey{Qt::Key_Backspace, QStringLiteral("\b"), 22};
const Key leftKey{Qt::Key_Left, QString(), 113};

// Sends one key event to the focus window, as the platform gives it.
void send(QEvent::Type type, const Key& key, quint64 time, bool marked = false) {
    // With no window of ours active, the key goes to another program.
    QWindow* target = QGuiApplication::focusWindow();
    if (target == nullptr) return;
    QKeyEvent event(type, key.key, Qt::NoModifier, key.scanCode, 0, 0, key.text, marked);
    event.setTimestamp(time);
    QApplication::sendEvent(target, &event);
}

bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A window with one text field, the keyboard in it.
struct Field {
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    Field() {
        Platform::KeyGate::install();
        window.resize(300, 60);
        edit->resize(280, 30);
    }
    bool ready() {
        if (!showActive(window)) return false;
        edit->setFocus();
        return edit->hasFocus();
    }
};

} // namespace

// xdotool type --delay 0 sends every key within the same millisecond; a
// password manager's auto-type and dictation type as fast.
TEST(KeyGate, TextTypedAtAnySpeedArrivesExactly) {
    struct Case {
        const char* what;
        int gap;       // milliseconds between keys
        bool marked;   // the toolkit marks a same-key release and press as a repeat
    };
    const Case cases[] = {
        {"all in one millisecond", 0, false},
        {"all in one millisecond, same-key pairs marked as repeats", 0, true},
        {"12 ms apart", 12, false},
    };
    const QString text = QStringLiteral("a  bb  ccc  1122 x y z");
    quint64 time = 50'000;
    for (const Case& c : cases) {
        Field field;
        ASSERT_TRUE(field.ready()) << c.what;
        time += 5000;
        for (int i = 0; i < text.size(); ++i) {
            const Key key = keyFor(text.at(i));
            const bool pairMarked = c.marked && i > 0 && text.at(i - 1) == text.at(i);
            send(QEvent::KeyPress, key, time, pairMarked);
            time += c.gap;
            const bool nextSame = i + 1 < text.size() && text.at(i + 1) == text.at(i);
            send(QEvent::KeyRelease, key, time, c.marked && nextSame);
            time += c.gap;
        }
        EXPECT_EQ(field.edit->text(), text) << c.what;
    }
}

// A held key as X sends it: the press, after the repeat delay a release and a
// press with the same time every 33 ms (marked as repeats by the toolkit, or
// not on a loaded server), the release.
TEST(KeyGate, HeldKeysThatMoveOrTypeRepeatThoseThatActDoNot) {
    struct Case {
        const char* what;
        Key key;
        QString expectedText;
        int expectedCursor;
        int expectedReturns;
    };
    const Case cases[] = {
        {"Space types a space per repeat", keyFor(QLatin1Char(' ')), QStringLiteral("abcdef     "), 11, 0},
        {"a letter types itself per repeat", keyFor(QLatin1Char('x')), QStringLiteral("abcdefxxxxx"), 11, 0},
        {"Backspace deletes per repeat", backspaceKey, QStringLiteral("a"), 1, 0},
        {"Left moves per repeat", leftKey, QStringLiteral("abcdef"), 1, 0},
        {"Return acts once", returnKey, QStringLiteral("abcdef"), 6, 1},
    };
    quint64 time = 500'000;
    for (const bool marked : {true, false}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (marked ? ", marked repeats" : ", unmarked repeats");
            Field field;
            ASSERT_TRUE(field.ready()) << what;
            field.edit->setText(QStringLiteral("abcdef"));
            int returns = 0;
            QObject::connect(field.edit, &QLineEdit::returnPressed, [&] { ++returns; });
            time += 5000;
            send(QEvent::KeyPress, c.key, time);
            time += 500;
            for (int i = 0; i < 4; ++i) {
                send(QEvent::KeyRelease, c.key, time, marked);
                send(QEvent::KeyPress, c.key, time, marked);
                time += 33;
            }
            send(QEvent::KeyRelease, c.key, time);
            EXPECT_EQ(field.edit->text(), c.expectedText) << what;
            EXPECT_EQ(field.edit->cursorPosition(), c.expectedCursor) << what;
            EXPECT_EQ(returns, c.expectedReturns) << what;
        }
    }
}

namespace {

// A sheet as the program makes one: a text, Cancel with the keyboard on it,
// and a confirm button that is the default (or none).
struct Sheet {
    QPointer<QDialog> dialog;
    QPushButton* cancel = new QPushButton(QStringLiteral("Cancel"));
    QPushButton* confirm = new QPushButton(QStringLiteral("Confirm"));
    int confirmed = 0;
    int cancelled = 0;
    // Over `below`'s window, where given.
    explicit Sheet(bool withDefault, QWidget* below = nullptr) : dialog(new QDialog(below)) {
        auto* layout = new QHBoxLayout(dialog);
        layout->addWidget(cancel);
        layout->addWidget(confirm);
        cancel->setAutoDefault(false);
        confirm->setAutoDefault(false);
        confirm->setDefault(withDefault);
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        QObject::connect(confirm, &QPushButton::clicked, dialog, [this] {
            ++confirmed;
            if (QDialog* shown = dialog.data()) shown->accept();
        });
        QObject::connect(dialog, &QDialog::rejected, [this] { ++cancelled; });
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        Platform::KeyGate::sheet(*dialog, withDefault ? confirm : nullptr);
    }
    ~Sheet() { delete dialog.data(); }
    // Shown, active, the keyboard on Cancel; with `settled`, after the
    // pause in which it takes no key that confirms.
    bool ready(bool settled = true) {
        if (!showActive(*dialog)) return false;
        cancel->setFocus();
        if (settled) QTest::qWait(Platform::KeyGate::settleMilliseconds() + 50);
        return cancel->hasFocus();
    }
};

} // namespace

// The accessibility bridge holds each key event back, asks the screen reader,
// and gives the window a copy without the server's time; the copy of a
// release whose window closed meanwhile is lost. The next sheet's first
// Escape and first Return still act.
TEST(KeyGate, KeysReSentWithoutATimeActOnTheirFirstPress) {
    Platform::KeyGate::install();
    for (int round = 0; round < 3; ++round) {
        Sheet sheet(true);
        ASSERT_TRUE(sheet.ready()) << "round " << round;
        // Escape's press closes the sheet; its release copy never comes.
        send(QEvent::KeyPress, escapeKey, 0);
        EXPECT_EQ(sheet.cancelled, 1) << "round " << round << ": the first Escape closes the sheet";
        QTest::qWait(Platform::KeyGate::settleMilliseconds() + 50);
    }
    for (int round = 0; round < 3; ++round) {
        Sheet sheet(true);
        ASSERT_TRUE(sheet.ready()) << "round " << round;
        send(QEvent::KeyPress, returnKey, 0);
        EXPECT_EQ(sheet.confirmed, 1) << "round " << round << ": the first Return confirms as it is pressed";
        // A repeat the toolkit marked stays a repeat without a time.
        send(QEvent::KeyRelease, returnKey, 0, true);
        send(QEvent::KeyPress, returnKey, 0, true);
        send(QEvent::KeyRelease, returnKey, 0);
        EXPECT_EQ(sheet.confirmed, 1) << "round " << round << ": the first Return confirms once";
        QTest::qWait(Platform::KeyGate::settleMilliseconds() + 50);
    }
}

// Return in a sheet runs its default button wherever the keyboard is, and
// nothing where it has none; Space presses the focused button; Escape rejects.
TEST(KeyGate, ASheetsKeysAreItsOwnWhateverHasTheKeyboard) {
    Platform::KeyGate::install();
    struct Case {
        const char* what;
        bool withDefault;
        Key key;
        bool focusOnConfirm;
        int confirmed;
        int cancelled;
    };
    const Case cases[] = {
        {"Return, keyboard on Cancel", true, returnKey, false, 1, 0},
        {"Return, keyboard on the default", true, returnKey, true, 1, 0},
        {"Return without a default, keyboard on Cancel", false, returnKey, false, 0, 0},
        {"Return without a default, keyboard on confirm", false, returnKey, true, 0, 0},
        {"Space on Cancel", true, keyFor(QLatin1Char(' ')), false, 0, 1},
        {"Space on confirm", false, keyFor(QLatin1Char(' ')), true, 1, 0},
        {"Escape", true, escapeKey, true, 0, 1},
    };
    quint64 time = 900'000;
    for (const Case& c : cases) {
        Sheet sheet(c.withDefault);
        ASSERT_TRUE(sheet.ready()) << c.what;
        if (c.focusOnConfirm) sheet.confirm->setFocus();
        time += 5000;
        send(QEvent::KeyPress, c.key, time);
        if (sheet.dialog) send(QEvent::KeyRelease, c.key, time + 40);
        EXPECT_EQ(sheet.confirmed, c.confirmed) << c.what;
        EXPECT_EQ(sheet.cancelled, c.cancelled) << c.what;
        // Also through the keyboard's own focus widget, as a test tool sends it.
        const QDialog* open = sheet.dialog.data();
        if (open != nullptr && open->isVisible() && c.key.key == Qt::Key_Return) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_EQ(sheet.confirmed, c.confirmed) << c.what << " (widget)";
        }
    }
}

// A sheet closed by Return: the keys that act, pressed right after it (a
// Return typed twice, a key pressed while the sheet goes), reach nothing in
// the window beneath it; text typed there arrives; after the pause every key
// acts. Another window's keys do not wait for it.
TEST(KeyGate, AfterASheetTheKeysThatActSettleInItsWindowAndTypingDoesNot) {
    Field field;
    ASSERT_TRUE(field.ready());
    int returns = 0;
    QObject::connect(field.edit, &QLineEdit::returnPressed, [&] { ++returns; });
    Field other;
    int otherReturns = 0;
    QObject::connect(other.edit, &QLineEdit::returnPressed, [&] { ++otherReturns; });
    Sheet sheet(true, &field.window);
    ASSERT_TRUE(sheet.ready());
    quint64 time = 2'000'000;
    send(QEvent::KeyPress, returnKey, time);
    send(QEvent::KeyRelease, returnKey, time + 30);
    ASSERT_EQ(sheet.confirmed, 1);
    field.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field.window));
    field.edit->setFocus();
    send(QEvent::KeyPress, returnKey, time + 80);
    send(QEvent::KeyRelease, returnKey, time + 110);
    send(QEvent::KeyPress, escapeKey, time + 120);
    send(QEvent::KeyRelease, escapeKey, time + 130);
    for (const QChar c : QStringLiteral(" a")) {
        send(QEvent::KeyPress, keyFor(c), time + 140);
        send(QEvent::KeyRelease, keyFor(c), time + 150);
    }
    EXPECT_EQ(returns, 0) << "the second Return of a double press";
    EXPECT_EQ(field.edit->text(), QStringLiteral(" a")) << "typing is not held back";
    ASSERT_TRUE(other.ready());
    send(QEvent::KeyPress, returnKey, time + 160);
    send(QEvent::KeyRelease, returnKey, time + 170);
    EXPECT_EQ(otherReturns, 1) << "another window's Return acts at once";
    ASSERT_TRUE(field.ready());
    send(QEvent::KeyPress, returnKey, time + 30 + Platform::KeyGate::settleMilliseconds() + 100);
    send(QEvent::KeyRelease, returnKey, time + 30 + Platform::KeyGate::settleMilliseconds() + 130);
    EXPECT_EQ(returns, 1) << "a Return after the pause";
}

// A sheet opened by a key, as a row's "Stop…" opens one: a bounce or a
// double or triple tap of that key (all in its window, or reaching the sheet
// as it comes) opens one sheet and confirms nothing; a deliberate keystroke
// after the sheet settled confirms it, once.
TEST(KeyGate, ASheetTakesOnlyAKeystrokeMadeAfterItSettled) {
    struct Case {
        const char* what;
        std::vector<int> taps; // milliseconds after the first press
    };
    const Case cases[] = {
        {"two Returns 50 ms apart", {0, 50}},
        {"two Returns 80 ms apart", {0, 80}},
        {"two Returns 120 ms apart", {0, 120}},
        {"three Returns 80 ms apart", {0, 80, 160}},
    };
    quint64 time = 4'000'000;
    for (const Case& c : cases) {
        Field field;
        ASSERT_TRUE(field.ready()) << c.what;
        std::unique_ptr<Sheet> sheet;
        int opened = 0;
        // Return in the field opens the sheet, as Return on a row does.
        QObject::connect(field.edit, &QLineEdit::returnPressed, [&] {
            ++opened;
            sheet = std::make_unique<Sheet>(true, &field.window);
            sheet->dialog->show();
            sheet->dialog->activateWindow();
        });
        time += 5000;
        for (const int at : c.taps) {
            send(QEvent::KeyPress, returnKey, time + at);
            send(QEvent::KeyRelease, returnKey, time + at + 30);
            QApplication::processEvents();
        }
        EXPECT_EQ(opened, 1) << c.what;
        ASSERT_NE(sheet, nullptr) << c.what;
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->dialog)) << c.what;
        EXPECT_EQ(sheet->confirmed, 0) << c.what;
        // The deliberate keystroke, well after the sheet came.
        send(QEvent::KeyPress, returnKey, time + 900);
        send(QEvent::KeyRelease, returnKey, time + 930);
        EXPECT_EQ(sheet->confirmed, 1) << c.what << ": a deliberate Return";
        EXPECT_EQ(opened, 1) << c.what;
    }
}

// A key that acts acts once per settle interval in its window: taps of Space
// on a button 80 ms apart press it once, a deliberate tap again. A press
// whose release went to another program (the program saw none) is a new
// press, not a repeat of the key held.
TEST(KeyGate, AKeyThatActsActsOncePerPressAndNoDeliberatePressIsLost) {
    Platform::KeyGate::install();
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Stop\u2026"), &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(showActive(window));
    button->setFocus();
    const Key space = keyFor(QLatin1Char(' '));
    quint64 time = 6'000'000;
    for (const int at : {0, 80, 160}) {
        send(QEvent::KeyPress, space, time + at);
        send(QEvent::KeyRelease, space, time + at + 30);
    }
    EXPECT_EQ(clicks, 1) << "three taps 80 ms apart";
    send(QEvent::KeyPress, space, time + 900);
    send(QEvent::KeyRelease, space, time + 930);
    EXPECT_EQ(clicks, 2) << "a deliberate tap";

    Field field;
    ASSERT_TRUE(field.ready());
    int returns = 0;
    QObject::connect(field.edit, &QLineEdit::returnPressed, [&] { ++returns; });
    time += 5000;
    send(QEvent::KeyPress, returnKey, time);
    // Its release goes elsewhere; 600 ms later a deliberate press.
    send(QEvent::KeyPress, returnKey, time + 600);
    send(QEvent::KeyRelease, returnKey, time + 640);
    EXPECT_EQ(returns, 2) << "the press after a release the program did not see";
}

// Return and Enter press the button the keyboard is on in a popover, the
// last one ("Quit") too, once per press.
TEST(KeyGate, APopoversReturnPressesItsFocusedButton) {
    Platform::KeyGate::install();
    QWidget popup;
    auto* content = new QWidget(&popup);
    auto* layout = new QHBoxLayout(content);
    auto* open = new QPushButton(QStringLiteral("Open"));
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    layout->addWidget(open);
    layout->addWidget(quit);
    open->setDefault(true);
    Platform::KeyGate::popover(*content);
    int opens = 0;
    int quits = 0;
    QObject::connect(open, &QPushButton::clicked, [&] { ++opens; });
    QObject::connect(quit, &QPushButton::clicked, [&] { ++quits; });
    ASSERT_TRUE(showActive(popup));
    quit->setFocus();
    quint64 time = 8'000'000;
    send(QEvent::KeyPress, returnKey, time);
    send(QEvent::KeyRelease, returnKey, time, true);
    send(QEvent::KeyPress, returnKey, time, true);
    send(QEvent::KeyRelease, returnKey, time + 40);
    EXPECT_EQ(quits, 1) << "Return on Quit, held";
    open->setFocus();
    const Key enter{Qt::Key_Enter, QStringLiteral("\r"), 104};
    send(QEvent::KeyPress, enter, time + 1000);
    send(QEvent::KeyRelease, enter, time + 1030);
    EXPECT_EQ(opens, 1) << "Enter on Open";
    EXPECT_EQ(quits, 1);
}
