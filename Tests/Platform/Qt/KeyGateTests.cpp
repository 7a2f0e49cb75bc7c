// The key gate on the key events a window receives, as the X11 backend gives
// them (scan codes, the server's time) and as the accessibility bridge
// re-sends them (no time): text typed at full speed arrives exactly, held
// keys that move or type repeat and those that act do not, a key re-sent
// without a time acts on its first press, and a sheet's Return runs its
// default button, never the focused one.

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
    QPointer<QDialog> dialog = new QDialog;
    QPushButton* cancel = new QPushButton(QStringLiteral("Cancel"));
    QPushButton* confirm = new QPushButton(QStringLiteral("Confirm"));
    int confirmed = 0;
    int cancelled = 0;
    explicit Sheet(bool withDefault) {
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
    bool ready() {
        if (!showActive(*dialog)) return false;
        cancel->setFocus();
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
        QTest::qWait(Platform::KeyGate::settleMilliseconds + 50);
    }
    for (int round = 0; round < 3; ++round) {
        Sheet sheet(true);
        ASSERT_TRUE(sheet.ready()) << "round " << round;
        send(QEvent::KeyPress, returnKey, 0);
        // A repeat the toolkit marked stays a repeat without a time.
        send(QEvent::KeyRelease, returnKey, 0, true);
        send(QEvent::KeyPress, returnKey, 0, true);
        EXPECT_EQ(sheet.confirmed, 0) << "round " << round << ": Return confirms as it is released";
        send(QEvent::KeyRelease, returnKey, 0);
        EXPECT_EQ(sheet.confirmed, 1) << "round " << round << ": the first Return confirms once";
        QTest::qWait(Platform::KeyGate::settleMilliseconds + 50);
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
// Return typed twice, a key pressed while the sheet goes), reach nothing
// beneath it; text typed there arrives; after the pause every key acts.
TEST(KeyGate, AfterASheetTheKeysThatActSettleAndTypingDoesNot) {
    Field field;
    ASSERT_TRUE(field.ready());
    int returns = 0;
    QObject::connect(field.edit, &QLineEdit::returnPressed, [&] { ++returns; });
    Sheet sheet(true);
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
    send(QEvent::KeyPress, returnKey, time + 30 + Platform::KeyGate::settleMilliseconds + 100);
    send(QEvent::KeyRelease, returnKey, time + 30 + Platform::KeyGate::settleMilliseconds + 130);
    EXPECT_EQ(returns, 1) << "a Return after the pause";
}
