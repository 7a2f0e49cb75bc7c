// The key gate on the key events a window receives, as the X11 backend gives
// them (scan codes, the server's time) and as the accessibility bridge
// re-sends them (no time): text typed at full speed arrives exactly, held
// keys that move or type repeat and those that act do not, a key re-sent
// without a time acts on its first press; Return, Enter and Space press the
// focused button everywhere, and every press acts but in a confirmation,
// whose buttons take no key or click too soon after it showed or while
// presses keep coming; times across the X server's wrap.

#include "Platform/Qt/KeyGate.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "Support/DesktopInterval.h"

#include <algorithm>
#include <initializer_list>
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

// A confirmation as the program makes one: Cancel and a confirm button that
// is the default (the keyboard on it) or a destructive one that takes no
// Return (the keyboard on Cancel).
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
        Platform::KeyGate::confirmation(*dialog);
        if (!withDefault) Platform::KeyGate::refuseReturn(*confirm);
        (withDefault ? confirm : cancel)->setFocus();
    }
    ~Sheet() { delete dialog.data(); }
    // Shown and active, the keyboard on its first button; with `guarded`,
    // after the pause in which its buttons take no press.
    bool ready(bool guarded = true) {
        if (!showActive(*dialog)) return false;
        if (guarded) QTest::qWait(Platform::KeyGate::guardMilliseconds() + 50);
        return QApplication::focusWidget() == (confirm->isDefault() ? confirm : cancel);
    }
    // A click on `button`, sent to the sheet's window.
    void click(QPushButton* button) {
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(dialog.data(), button->rect().center()));
    }
    // A click on `button` made at `time`, as the platform gives it.
    void clickAt(QPushButton* button, quint64 time) {
        const QPointF at = button->mapTo(dialog.data(), button->rect().center());
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            if (dialog.isNull()) return;
            const bool press = type == QEvent::MouseButtonPress;
            QMouseEvent event(type, at, dialog->mapToGlobal(at), Qt::LeftButton,
                              press ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            event.setTimestamp(press ? time : time + 20);
            QApplication::sendEvent(dialog->windowHandle(), &event);
        }
    }
};

using TestSupport::DesktopInterval;
constexpr int wholeTest = DesktopInterval::wholeTest;

void tap(const Key& key, quint64 time) {
    send(QEvent::KeyPress, key, time);
    send(QEvent::KeyRelease, key, time + 30);
}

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
    }
}

// Return, Enter and Space press the button the keyboard is on, Cancel too;
// a destructive confirm takes no Return; Escape rejects.
TEST(KeyGate, AConfirmationsKeysPressTheFocusedButton) {
    Platform::KeyGate::install();
    const Key enter{Qt::Key_Enter, QStringLiteral("\r"), 104};
    const Key space = keyFor(QLatin1Char(' '));
    struct Case {
        const char* what;
        bool withDefault;
        Key key;
        bool tabToOther; // Tab from the first button to the other
        int confirmed;
        int cancelled;
    };
    const Case cases[] = {
        {"Return on the default", true, returnKey, false, 1, 0},
        {"Enter on the default", true, enter, false, 1, 0},
        {"Space on the default", true, space, false, 1, 0},
        {"Tab to Cancel, Return", true, returnKey, true, 0, 1},
        {"Tab to Cancel, Enter", true, enter, true, 0, 1},
        {"Tab to Cancel, Space", true, space, true, 0, 1},
        {"destructive: Return on Cancel", false, returnKey, false, 0, 1},
        {"destructive: Tab to confirm, Return", false, returnKey, true, 0, 0},
        {"destructive: Tab to confirm, Space", false, space, true, 1, 0},
        {"Escape", true, escapeKey, false, 0, 1},
    };
    quint64 time = 900'000;
    for (const Case& c : cases) {
        Sheet sheet(c.withDefault);
        ASSERT_TRUE(sheet.ready()) << c.what;
        time += 5000;
        if (c.tabToOther) {
            tap({Qt::Key_Tab, QStringLiteral("\t"), 23}, time);
            ASSERT_EQ(QApplication::focusWidget(), c.withDefault ? sheet.cancel : sheet.confirm) << c.what;
            time += 100;
        }
        send(QEvent::KeyPress, c.key, time);
        if (sheet.dialog) send(QEvent::KeyRelease, c.key, time + 40);
        EXPECT_EQ(sheet.confirmed, c.confirmed) << c.what;
        EXPECT_EQ(sheet.cancelled, c.cancelled) << c.what;
    }
}

// A confirmation opened by a key, as a row's "Stop…" opens one: a bounce or
// a double or triple tap of that key (all in its window, or reaching the
// sheet as it comes) opens one sheet and confirms nothing; a click right
// after it showed does nothing either; a deliberate keystroke or click after
// the pause confirms it, once.
TEST(KeyGate, AConfirmationTakesNoPressTooSoonAfterItShowed) {
    struct Case {
        const char* what;
        std::vector<int> taps; // milliseconds after the first press
        bool byClick;          // the deliberate press is a click
    };
    const Case cases[] = {
        {"two Returns 50 ms apart", {0, 50}, false},
        {"two Returns 80 ms apart", {0, 80}, false},
        {"two Returns 120 ms apart", {0, 120}, false},
        {"three Returns 80 ms apart", {0, 80, 160}, false},
        {"two Returns 80 ms apart, then a click", {0, 80}, true},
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
        {
            // Every press until here comes within the guard, however long
            // the machine takes.
            const DesktopInterval longer(wholeTest);
            for (const int at : c.taps) {
                tap(returnKey, time + at);
                QApplication::processEvents();
            }
            EXPECT_EQ(opened, 1) << c.what;
            ASSERT_NE(sheet, nullptr) << c.what;
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->dialog)) << c.what;
            EXPECT_EQ(sheet->confirmed, 0) << c.what;
            sheet->click(sheet->confirm);
            EXPECT_EQ(sheet->confirmed, 0) << c.what << ": a click right after the sheet showed";
        }
        // The deliberate press, well after the sheet came.
        QTest::qWait(Platform::KeyGate::guardMilliseconds() + 300);
        if (c.byClick) {
            sheet->click(sheet->confirm);
        } else {
            tap(returnKey, time + 2000);
        }
        EXPECT_EQ(sheet->confirmed, 1) << c.what << ": a deliberate press";
        EXPECT_EQ(opened, 1) << c.what;
    }
}

// A click on the confirm button 100 ms after the sheet showed does nothing,
// one 0.7 s after confirms; presses that keep coming faster than the guard
// (keys, clicks) hold its buttons until they stop, whatever time has passed
// since it showed; Escape cancels at once.
TEST(KeyGate, AConfirmationHoldsItsButtonsWhilePressesKeepComing) {
    Platform::KeyGate::install();
    const int guard = Platform::KeyGate::guardMilliseconds();
    {
        Sheet sheet(true);
        {
            const DesktopInterval longer(wholeTest);
            ASSERT_TRUE(sheet.ready(false));
            QTest::qWait(100);
            sheet.click(sheet.confirm);
            EXPECT_EQ(sheet.confirmed, 0) << "a click 100 ms after it showed";
        }
        QTest::qWait(700);
        sheet.click(sheet.confirm);
        EXPECT_EQ(sheet.confirmed, 1) << "a click 0.7 s after";
    }
    {
        // Taps every 150 ms (by the server's time) from its showing on, past
        // the guard: none acts; one after they stopped does.
        Sheet sheet(true);
        quint64 time = 12'000'000;
        {
            // The first within the guard after it showed, however slow.
            const DesktopInterval longer(wholeTest);
            ASSERT_TRUE(sheet.ready(false));
            tap(returnKey, time);
        }
        for (int i = 1; i < 6; ++i) {
            time += 150;
            QTest::qWait(150);
            tap(returnKey, time);
        }
        EXPECT_EQ(sheet.confirmed, 0) << "taps 150 ms apart";
        QTest::qWait(guard + 50);
        tap(returnKey, time + guard);
        EXPECT_EQ(sheet.confirmed, 1) << "a tap after they stopped";
    }
    {
        // Clicks as fast (by the server's time), the first within the guard
        // after the sheet showed, the others past it, then Escape, which
        // never waits.
        Sheet sheet(true);
        quint64 time = 12'500'000;
        {
            const DesktopInterval longer(wholeTest);
            ASSERT_TRUE(sheet.ready(false));
            sheet.clickAt(sheet.confirm, time);
        }
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        for (int i = 1; i < 6; ++i) {
            QTest::qWait(100);
            time += 100;
            sheet.clickAt(sheet.confirm, time);
        }
        ASSERT_GE(sinceFirst.elapsed(), guard) << "the clicks went on past the guard";
        EXPECT_EQ(sheet.confirmed, 0) << "clicks 100 ms apart";
        send(QEvent::KeyPress, escapeKey, 13'000'000);
        EXPECT_EQ(sheet.cancelled, 1) << "Escape at once";
    }
}

// X server times are 32-bit milliseconds that wrap every 49.7 days: every
// rule measures across the wrap as anywhere else.
TEST(KeyGate, TimesAcrossTheServersWrap) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::int64_t elapsed;
    };
    const Case cases[] = {
        {1000, 1400, 400},
        {1400, 1000, -400},
        {0xFFFF'FF00u, 0x0000'0100u, 512},
        {0x0000'0100u, 0xFFFF'FF00u, -512},
        {0xFFFF'FFFFu, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::KeyGate::elapsed(c.from, c.to), c.elapsed) << c.from << " to " << c.to;
    }

    // The hot key held across the wrap: X's repeat pairs, one hold; a press
    // long after one whose release was lost begins another.
    Platform::KeyGate::HoldPairing hold;
    std::uint32_t time = 0xFFFF'FF00u;
    EXPECT_TRUE(hold.press(time));
    for (int i = 0; i < 12; ++i) {
        time += 33;
        hold.release(time);
        EXPECT_FALSE(hold.press(time)) << "repeat " << i << " at " << time;
    }
    EXPECT_FALSE(hold.press(time + 1000)) << "a press 1 s later while down";
    EXPECT_TRUE(hold.press(time + 1000 + 3000)) << "a press 3 s later while down";

    // A tap made 100 ms after one the sheet held, by the server's time across
    // the wrap, arriving half a second later: still too soon.
    Sheet sheet(true);
    ASSERT_TRUE(sheet.ready(false));
    const quint64 before = 0xFFFF'FFC0u;
    tap(returnKey, before);
    QTest::qWait(Platform::KeyGate::guardMilliseconds() + 100);
    tap(returnKey, std::uint32_t(before + 100));
    EXPECT_EQ(sheet.confirmed, 0) << "100 ms after the last press";
    QTest::qWait(Platform::KeyGate::guardMilliseconds() + 100);
    tap(returnKey, std::uint32_t(before + 100 + Platform::KeyGate::guardMilliseconds() + 100));
    EXPECT_EQ(sheet.confirmed, 1) << "a press after the pause";
}

// Outside a confirmation every press acts, at any speed: Space, Tab, Space
// toggles two switches; two Spaces toggle one twice; taps on a button press
// it each time; Return right after a sheet closed acts in the window below.
// A press whose release went to another program (the program saw none) is a
// new press, not a repeat of the key held.
TEST(KeyGate, EveryPressActsOutsideAConfirmation) {
    Platform::KeyGate::install();
    const Key space = keyFor(QLatin1Char(' '));
    const Key tab{Qt::Key_Tab, QStringLiteral("\t"), 23};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QCheckBox(QStringLiteral("First"));
    auto* second = new QCheckBox(QStringLiteral("Second"));
    auto* button = new QPushButton(QStringLiteral("Stop\u2026"));
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    ASSERT_TRUE(showActive(window));
    first->setFocus();
    quint64 time = 6'000'000;
    tap(space, time);
    tap(tab, time + 100);
    tap(space, time + 200);
    EXPECT_TRUE(first->isChecked()) << "Space, Tab, Space 100 ms apart";
    EXPECT_TRUE(second->isChecked()) << "Space, Tab, Space 100 ms apart";
    tap(space, time + 300);
    EXPECT_FALSE(second->isChecked()) << "a second Space 100 ms later";
    tap(space, time + 400);
    EXPECT_TRUE(second->isChecked()) << "and a third";
    button->setFocus();
    for (const int at : {500, 580, 660}) tap(space, time + at);
    EXPECT_EQ(clicks, 3) << "three Spaces 80 ms apart on a button";
    for (const int at : {700, 780}) tap(returnKey, time + at);
    EXPECT_EQ(clicks, 5) << "two Returns 80 ms apart on a button";

    // A sheet closed by Return; the next Return, 80 ms later, in the window
    // below.
    Field field;
    ASSERT_TRUE(field.ready());
    int returns = 0;
    QObject::connect(field.edit, &QLineEdit::returnPressed, [&] { ++returns; });
    {
        Sheet sheet(true, &field.window);
        ASSERT_TRUE(sheet.ready());
        time += 5000;
        tap(returnKey, time);
        ASSERT_EQ(sheet.confirmed, 1);
    }
    field.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field.window));
    field.edit->setFocus();
    tap(returnKey, time + 80);
    EXPECT_EQ(returns, 1) << "Return right after a sheet closed";

    time += 5000;
    send(QEvent::KeyPress, returnKey, time);
    // Its release goes elsewhere; 600 ms later a deliberate press.
    send(QEvent::KeyPress, returnKey, time + 600);
    send(QEvent::KeyRelease, returnKey, time + 640);
    EXPECT_EQ(returns, 3) << "the press after a release the program did not see";
}

// Return and Enter press the button the keyboard is on in any window, once
// per press however long held: a push button, a tool button's menu (Export,
// the Menu button), a popover's last line ("Quit"), a switch.
TEST(KeyGate, ReturnPressesTheFocusedButtonEverywhere) {
    Platform::KeyGate::install();
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* open = new QPushButton(QStringLiteral("Open"));
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    auto* menuButton = new QToolButton;
    menuButton->setText(QStringLiteral("Export"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    menu->addAction(QStringLiteral("JSON\u2026"));
    menuButton->setMenu(menu);
    menuButton->setFocusPolicy(Qt::TabFocus);
    auto* box = new QCheckBox(QStringLiteral("Alert"));
    for (QWidget* each : std::initializer_list<QWidget*>{open, quit, menuButton, box}) layout->addWidget(each);
    open->setDefault(true);
    int opens = 0;
    int quits = 0;
    int menus = 0;
    QObject::connect(open, &QPushButton::clicked, [&] { ++opens; });
    QObject::connect(quit, &QPushButton::clicked, [&] { ++quits; });
    QObject::connect(menu, &QMenu::aboutToShow, [&] {
        ++menus;
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    ASSERT_TRUE(showActive(window));
    quit->setFocus();
    quint64 time = 8'000'000;
    send(QEvent::KeyPress, returnKey, time);
    send(QEvent::KeyRelease, returnKey, time, true);
    send(QEvent::KeyPress, returnKey, time, true);
    send(QEvent::KeyRelease, returnKey, time + 40);
    EXPECT_EQ(quits, 1) << "Return on Quit, held";
    EXPECT_EQ(opens, 0) << "not the default button";
    open->setFocus();
    const Key enter{Qt::Key_Enter, QStringLiteral("\r"), 104};
    tap(enter, time + 1000);
    EXPECT_EQ(opens, 1) << "Enter on Open";
    menuButton->setFocus();
    tap(returnKey, time + 2000);
    EXPECT_EQ(menus, 1) << "Return on a menu's button opens its menu";
    // The keyboard back in the window once the menu went.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, 2000));
    box->setFocus();
    tap(returnKey, time + 3000);
    EXPECT_TRUE(box->isChecked()) << "Return on a switch";
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(opens, 1);
}
