// The application's appearance at launch and while it runs: "--appearance"
// with a word fixes it, otherwise the desktop's choice is applied and
// followed, and a change restyles the windows where they stand.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/DesktopAppearance.h"
#include "QuorvelVardle/Desktop/SystemAppearance.h"
#include "QuorvelVardle/Desktop/Windows.h"
#include "QuorvelVardle/Theme.h"

using Platform::ColorScheme;
using QuorvelVardle::Appearance;
using QuorvelVardle::AppWindow;
using QuorvelVardle::SystemAppearance;
using QuorvelVardle::Theme;

namespace {

// The desktop's choice, changed by the test.
class FakeDesktopAppearance final : public Platform::DesktopAppearance {
public:
    explicit FakeDesktopAppearance(ColorScheme scheme) : scheme_(scheme) {}

    ColorScheme current() const override { return scheme_; }
    // Following lasts as long as the returned handle: when that is destroyed the handler is
    // removed, so the caller has to keep it.
    Platform::CancelHandle observe(std::function<void(ColorScheme)> handler) override {
        const int id = next_++;
        handlers_[id] = std::move(handler);
        return std::make_unique<Handle>(*this, id);
    }

    // A desktop that has not answered yet: answer() settles it.
    void setUnsettled() { settled_ = false; }
    bool isSettled() const override { return settled_; }
    Platform::CancelHandle whenSettled(std::function<void()> settled) override {
        // When already settled, the base class deals with the call and nothing is stored here.
        if (settled_) return Platform::DesktopAppearance::whenSettled(std::move(settled));
        const int id = next_++;
        // Wrapped to take a scheme it ignores, so both maps have the same type.
        settledHandlers_[id] = [settled = std::move(settled)](ColorScheme) { settled(); };
        return std::make_unique<Handle>(*this, id);
    }
    // The first answer: the choice (observers hear of it when it differs),
    // then settled.
    void answer(ColorScheme scheme) {
        // The change goes out while isSettled() is still false, and the waiting handlers run after
        // it has become true. If the answer equals the current scheme, observers hear nothing and
        // the waiting handlers are the only notice.
        change(scheme);
        settled_ = true;
        // The map is emptied before the handlers run, so each runs once, and one that cancels or
        // waits again does not disturb the loop.
        const auto handlers = std::exchange(settledHandlers_, {});
        for (const auto& [id, handler] : handlers) handler(scheme);
    }

    void change(ColorScheme scheme) {
        // Setting the same scheme again tells nobody, so a test that counts changes must really
        // switch.
        if (scheme == scheme_) return;
        scheme_ = scheme;
        // Iterates over a copy, because a handler may observe or cancel and so alter the map. One
        // that is cancelled during the loop can still be called this time.
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers) handler(scheme);
    }
    std::size_t observers() const { return handlers_.size(); }

private:
    struct Handle final : Platform::Cancellable {
        // Holds a plain reference, so the handle must go before the fake desktop does.
        Handle(FakeDesktopAppearance& owner, int id) : owner_(owner), id_(id) {}
        ~Handle() override { cancel(); }
        // An id is used in one of the two maps at most, so erasing it from both removes the right
        // entry. A second cancel, such as the destructor's after an explicit one, finds nothing
        // and does no harm.
        void cancel() override {
            owner_.handlers_.erase(id_);
            owner_.settledHandlers_.erase(id_);
        }
        FakeDesktopAppearance& owner_;
        int id_;
    };

    ColorScheme scheme_;
    // Settled from the start unless a test calls setUnsettled(), so tests that do not care about
    // the wait get an answer at once.
    bool settled_ = true;
    std::map<int, std::function<void(ColorScheme)>> handlers_;
    std::map<int, std::function<void(ColorScheme)>> settledHandlers_;
    // Shared by both kinds of handler, which keeps their ids apart.
    int next_ = 0;
};

class SystemAppearanceTest : public ::testing::Test {
protected:
    // The theme belongs to the whole process, so it is put back to light for the test that runs
    // next.
    void TearDown() override { Theme::apply(Appearance::light); }
};

} // namespace

TEST_F(SystemAppearanceTest, LaunchChoice) {
    struct Case {
        QStringList arguments;
        ColorScheme desktop;
        Appearance expected;
        bool follows;
    };
    // Without a word after it, the option leaves the desktop in charge. A word other than the
    // exact "dark" still fixes the appearance: "Dark" with a capital gives light, even on a dark
    // desktop.
    const Case cases[] = {
        {{"app"}, ColorScheme::dark, Appearance::dark, true},
        {{"app"}, ColorScheme::light, Appearance::light, true},
        {{"app", "--appearance"}, ColorScheme::dark, Appearance::dark, true},
        {{"app", "--appearance", "light"}, ColorScheme::dark, Appearance::light, false},
        {{"app", "--appearance", "dark"}, ColorScheme::light, Appearance::dark, false},
        {{"app", "--appearance", "Dark"}, ColorScheme::dark, Appearance::light, false},
    };
    for (const Case& c : cases) {
        // Started from both appearances, so a result that was merely left over from before fails
        // in one of the two rounds.
        for (Appearance before : {Appearance::light, Appearance::dark}) {
            Theme::apply(before);
            auto desktop = std::make_shared<FakeDesktopAppearance>(c.desktop);
            int changes = 0;
            SystemAppearance appearance(c.arguments, desktop, [&] { ++changes; });
            const std::string name = c.arguments.join(' ').toStdString();
            EXPECT_EQ(Theme::appearance(), c.expected) << name;
            EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::palette(c.expected).color(QPalette::Window))
                << name;
            EXPECT_EQ(appearance.followsDesktop(), c.follows) << name;
            EXPECT_EQ(desktop->observers(), c.follows ? 1u : 0u) << name;
            // A later change of the desktop's choice reaches only an
            // appearance that follows it.
            desktop->change(c.desktop == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark);
            const Appearance flipped = c.expected == Appearance::dark ? Appearance::light : Appearance::dark;
            EXPECT_EQ(Theme::appearance(), c.follows ? flipped : c.expected) << name;
            // Exactly 1 when following: the appearance applied at launch is not reported as a
            // change, only the later switch is.
            EXPECT_EQ(changes, c.follows ? 1 : 0) << name;
        }
    }
}

TEST_F(SystemAppearanceTest, ChangesRestyleTheWindowsInPlace) {
    auto desktop = std::make_shared<FakeDesktopAppearance>(ColorScheme::light);
    // Content that gives itself the page colour when made, as the views do.
    int made = 0;
    const auto content = [&]() -> QWidget* {
        ++made;
        auto* label = new QLabel(QStringLiteral("content"));
        QPalette palette = label->palette();
        // Taken from the theme once, at making. A restyle therefore has to replace this colour in
        // the widget's own palette, since the function is not run again.
        palette.setColor(QPalette::Window, Theme::page());
        label->setPalette(palette);
        label->setAutoFillBackground(true);
        return label;
    };
    AppWindow shown(QStringLiteral("Quorvel Vardle"), QSize(300, 200), QSize(400, 300), content);
    AppWindow hidden(QStringLiteral("Settings"), QSize(), QSize(), content);
    AppWindow neverOpened(QStringLiteral("Other"), QSize(), QSize(), content);
    {
        // The callback for changes may be null.
        SystemAppearance appearance({QStringLiteral("app")}, desktop, nullptr);
        shown.open();
        // Differs from both sizes given to the window, so a restyle that put back a default size
        // would show.
        shown.window()->setGeometry(QRect(QPoint(60, 70), QSize(520, 410)));
        hidden.open();
        const QRect hiddenFrame = hidden.window()->geometry();
        hidden.window()->close();
        // Three windows exist but two were opened: the content is made on opening, not with the
        // AppWindow.
        ASSERT_EQ(made, 2);
        // A QPointer turns null when its widget is destroyed, so a rebuilt window cannot pass for
        // the old one, even at the same address.
        const QPointer<QWidget> shownBefore = shown.window();
        const QPointer<QWidget> hiddenBefore = hidden.window();

        // Dark comes first because the desktop starts light; the other way round, the first step
        // would be no change at all.
        for (const auto& [scheme, wanted] : {std::pair(ColorScheme::dark, Appearance::dark),
                                             std::pair(ColorScheme::light, Appearance::light)}) {
            desktop->change(scheme);
            ASSERT_EQ(Theme::appearance(), wanted);
            EXPECT_EQ(made, 2) << "nothing is made anew";
            EXPECT_EQ(shown.window(), shownBefore.data());
            EXPECT_EQ(hidden.window(), hiddenBefore.data());
            EXPECT_EQ(neverOpened.window(), nullptr);
            EXPECT_TRUE(shown.window()->isVisible());
            EXPECT_FALSE(hidden.window()->isVisible()) << "a hidden window stays hidden";
            EXPECT_EQ(shown.window()->geometry(), QRect(QPoint(60, 70), QSize(520, 410)));
            EXPECT_EQ(hidden.window()->geometry(), hiddenFrame);
            // The colour each gave itself is the new appearance's.
            for (const QWidget* window : {shown.window(), hidden.window()}) {
                EXPECT_EQ(window->palette().color(QPalette::Window), Theme::palette(wanted).color(QPalette::Window));
            }
        }
    }
    // Gone with the appearance: no more following.
    desktop->change(ColorScheme::dark);
    // Light is what the last round of the loop left; following the change just made would have
    // turned it dark.
    EXPECT_EQ(Theme::appearance(), Appearance::light);
    EXPECT_EQ(desktop->observers(), 0u);
}

namespace {

// Waits in real time while events are handled, so that Qt timers can fire; a plain sleep would
// hold them back.
void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// A desktop that answers late: until it does, the appearance is the one it
// gave last time (kept in the defaults), and its answer, once in, is kept
// for the next start. Before the first answer the toolkit's guess counts
// for nothing.
TEST_F(SystemAppearanceTest, UntilTheDesktopAnswersItsLastAnswerHolds) {
    struct Case {
        const char* what;
        std::optional<std::string> remembered;
        ColorScheme guess;   // the toolkit's choice before the answer
        ColorScheme answer;
        Appearance first;    // in force before the answer
        int changes;         // changes applied at the answer
    };
    // In the first row the desktop switches from the guessed light to dark, but dark is in force
    // already, so no change is counted. In the second the answer equals the guess, so observers
    // hear nothing, and light has to be applied by the handler waiting for the answer: one change.
    const Case cases[] = {
        {"dark last time, dark now", "dark", ColorScheme::light, ColorScheme::dark, Appearance::dark, 0},
        {"dark last time, light now", "dark", ColorScheme::light, ColorScheme::light, Appearance::dark, 1},
        {"light last time, dark now", "light", ColorScheme::light, ColorScheme::dark, Appearance::light, 1},
        {"nothing kept: the toolkit's guess", std::nullopt, ColorScheme::light, ColorScheme::dark, Appearance::light, 1},
        {"an unknown word: the toolkit's guess", "dim", ColorScheme::dark, ColorScheme::dark, Appearance::dark, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Begins with the opposite of what is expected, so the constructor has to set the
        // appearance itself.
        Theme::apply(c.first == Appearance::dark ? Appearance::light : Appearance::dark);
        auto kept = std::make_shared<Platform::MemoryDefaults>();
        if (c.remembered) kept->setString(SystemAppearance::rememberedKey, *c.remembered);
        auto desktop = std::make_shared<FakeDesktopAppearance>(c.guess);
        desktop->setUnsettled();
        int changes = 0;
        SystemAppearance appearance({QStringLiteral("app")}, desktop, [&] { ++changes; }, kept);
        EXPECT_FALSE(appearance.isSettled());
        EXPECT_EQ(Theme::appearance(), c.first);
        int ready = 0;
        // Far longer than the test runs, so it is the answer that ends the wait and not the time
        // limit.
        appearance.whenSettled(std::chrono::seconds(60), [&] { ++ready; });
        EXPECT_EQ(ready, 0) << "waits for the answer";

        desktop->answer(c.answer);
        const Appearance answered = SystemAppearance::appearance(c.answer);
        EXPECT_TRUE(appearance.isSettled());
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(Theme::appearance(), answered);
        EXPECT_EQ(changes, c.changes);
        // The word is stored even when the answer changed nothing on screen, and an unknown word
        // such as "dim" is replaced.
        EXPECT_EQ(kept->stringValue(SystemAppearance::rememberedKey),
                  std::optional<std::string>(answered == Appearance::dark ? "dark" : "light"));
        appearance.whenSettled(std::chrono::seconds(60), [&] { ++ready; });
        EXPECT_EQ(ready, 2) << "settled: at once";

        // Later changes are followed and kept as well.
        desktop->change(c.answer == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark);
        // One more than at the answer: the second row, for example, goes from 1 to 2.
        EXPECT_EQ(changes, c.changes + 1);
        EXPECT_EQ(kept->stringValue(SystemAppearance::rememberedKey),
                  std::optional<std::string>(answered == Appearance::dark ? "light" : "dark"));
    }
}

// The first window waits for the answer a bounded time only; a fixed
// appearance or a desktop that has answered waits not at all.
TEST_F(SystemAppearanceTest, TheWaitForTheFirstAnswerIsBounded) {
    auto kept = std::make_shared<Platform::MemoryDefaults>();
    // The opposite of the silent desktop's guess, so the checks can tell which of the two is in
    // force.
    kept->setString(SystemAppearance::rememberedKey, "dark");
    {
        auto silent = std::make_shared<FakeDesktopAppearance>(ColorScheme::light);
        silent->setUnsettled();
        SystemAppearance appearance({QStringLiteral("app")}, silent, nullptr, kept);
        int ready = 0;
        appearance.whenSettled(std::chrono::milliseconds(100), [&] { ++ready; });
        spinFor(30);
        EXPECT_EQ(ready, 0);
        // A later wait (the popover's first showing) ends with the first:
        // the bound counts from the first wait.
        int popover = 0;
        appearance.whenSettled(std::chrono::seconds(60), [&] { ++popover; });
        // Well past the 100 ms of the first wait and far short of the 60 s of the second.
        spinFor(300);
        EXPECT_EQ(ready, 1) << "the wait has passed";
        EXPECT_EQ(popover, 1) << "the later wait ends with the first";
        // Once the wait has run out, nothing waits again.
        appearance.whenSettled(std::chrono::seconds(60), [&] { ++popover; });
        // Counted directly after the call, with no events handled in between, so the callback ran
        // inside it.
        EXPECT_EQ(popover, 2);
        EXPECT_EQ(Theme::appearance(), Appearance::dark) << "the remembered appearance stays until an answer";
        // An answer that comes after the wait ran out is still applied. It equals the guess, so it
        // arrives through the settled handler alone, and callbacks already run are not run again.
        silent->answer(ColorScheme::light);
        EXPECT_EQ(ready, 1) << "ready runs once";
        EXPECT_EQ(popover, 2);
        EXPECT_EQ(Theme::appearance(), Appearance::light);
    }
    {
        // The desktop and the stored word both say dark, so light can come from the argument
        // alone.
        auto desktop = std::make_shared<FakeDesktopAppearance>(ColorScheme::dark);
        SystemAppearance fixed({QStringLiteral("app"), QStringLiteral("--appearance"), QStringLiteral("light")}, desktop,
                               nullptr, kept);
        int ready = 0;
        fixed.whenSettled(std::chrono::seconds(60), [&] { ++ready; });
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(Theme::appearance(), Appearance::light) << "a fixed appearance ignores what was kept";
    }
}
