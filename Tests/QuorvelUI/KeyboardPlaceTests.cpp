// The keyboard's place across a rebuild: the neighbour that takes the place
// of what goes (by place, and among lines known by their names), the control
// found again in a part made anew, by its place or by its name, and the trail
// that finds a widget made anew in its window.

#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelUI/KeyboardPlace.h"

using namespace QuorvelUI;

namespace {

// One line of the table: of `count` places the one at `at` goes, together with those in `going`,
// and `heir` is the place expected to get the keyboard, or nothing when none stays.
struct HeirCase {
    const char* what;
    std::size_t count;
    std::size_t at;
    std::set<std::size_t> going; // besides `at`
    std::optional<std::size_t> heir;
};

TEST(KeyboardPlace, TheFirstAfterThatStaysElseTheLastBeforeTakesThePlace) {
    // The search runs forwards from `at` first and turns back only when nothing after it stays.
    // With 5 places, 3 and 4 going, it finds nothing ahead and then takes 2, the nearest one
    // behind. With 2, 3 and 4 going it passes 3 and 2 and ends at 1.
    const std::vector<HeirCase> cases = {
        {"the next one stays", 5, 2, {}, 3},
        {"the next ones go too: the first after them", 6, 1, {2, 3}, 4},
        {"nothing after stays: the nearest before, not the first", 5, 3, {4}, 2},
        {"the last goes: the one before it", 4, 3, {}, 2},
        {"the ones just before go too", 5, 4, {2, 3}, 1},
        {"the first goes: the second", 3, 0, {}, 1},
        {"everything goes", 3, 1, {0, 2}, std::nullopt},
        {"the only one", 1, 0, {}, std::nullopt},
    };
    for (const HeirCase& c : cases) {
        // The place at `at` is refused here as well, so a table line need not repeat it in
        // `going`.
        const auto stays = [&](std::size_t place) { return place != c.at && !c.going.contains(place); };
        EXPECT_EQ(KeyboardPlace::heir(c.count, c.at, stays), c.heir) << c.what;
    }
}

TEST(KeyboardPlace, WhereWhatStaysIsNotKnownTheOneNowAtItsPlace) {
    // The place is kept while it exists and otherwise cut to the last one: 7 of 5 becomes 4. A
    // count of zero has no last place and needs its own answer.
    EXPECT_EQ(KeyboardPlace::atPlace(2, 5), std::optional<std::size_t>(2));
    EXPECT_EQ(KeyboardPlace::atPlace(7, 5), std::optional<std::size_t>(4)) << "fewer now: the last";
    EXPECT_EQ(KeyboardPlace::atPlace(0, 0), std::nullopt) << "none left";
}

TEST(KeyboardPlace, AmongNamedLinesItselfElseItsHeirThatCanTakeTheKeyboard) {
    const QStringList before{"a", "b", "c", "d"};
    struct Case {
        const char* what;
        std::size_t at;
        // Each name is a single letter, so a plain string serves as the set of lines: "acd" means
        // that b has no control.
        QString now; // the lines with a control now
        QString heir; // empty: none
    };
    const std::vector<Case> cases = {
        {"still there: itself", 1, "abcd", "b"},
        {"gone: the next", 1, "acd", "c"},
        {"the next has no control: the first after it that has", 0, "d", "d"},
        {"the last gone: the one before it", 3, "abc", "c"},
        {"no line has one", 2, "", ""},
    };
    // A QWidget can be neither copied nor moved; the map builds each one in place and never moves
    // it, so the pointers handed out below stay valid.
    std::map<QString, QWidget> controls;
    for (const QString& name : before) controls[name].setObjectName(name);
    for (const Case& c : cases) {
        // The lookup answers null for a line without a control, and such a line is passed over.
        // From a with only d left, a, b and c are refused and d is taken.
        QWidget* heir = KeyboardPlace::heirOf(before, c.at, [&](const QString& name) {
            return c.now.contains(name) ? &controls[name] : nullptr;
        });
        EXPECT_EQ(heir ? heir->objectName() : QString(), c.heir) << c.what;
    }
}

// A part with controls, some named alike (a card's "Remove…" buttons).
struct Part {
    // Owns the buttons as well: adding them to its layout makes them its children. The pointers in
    // `buttons` are therefore good only as long as the part lives.
    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    std::vector<QPushButton*> buttons;

    explicit Part(const std::vector<QString>& names, const std::set<std::size_t>& hidden = {}) {
        auto* layout = new QVBoxLayout(widget.get());
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto* button = new QPushButton(QStringLiteral("button %1").arg(i));
            button->setObjectName(names[i]);
            layout->addWidget(button);
            // No part is ever put on the screen, so isVisible() is false for all its buttons; only
            // this explicit hiding sets one apart from the others.
            if (hidden.contains(i)) button->setVisible(false);
            buttons.push_back(button);
        }
    }
    QList<QWidget*> controls() const { return {buttons.begin(), buttons.end()}; }
};

TEST(KeyboardPlace, TheControlAtTheSamePlaceInThePartMadeAgain) {
    const Part before({"stop", "open", "more"});
    // What is kept is the position in the list, here 1, and not the button, so it can be looked up
    // in a list of entirely different widgets.
    const KeyboardPlace second = KeyboardPlace::take(before.buttons[1], before.controls());
    ASSERT_TRUE(second.isValid());
    const Part again({"stop", "open", "more"});
    EXPECT_EQ(second.in(again.controls()), again.buttons[1]);
    const Part fewer({"stop"});
    EXPECT_EQ(second.in(fewer.controls()), nullptr) << "fewer controls: none of them (the caller's own fallback)";

    const QWidget outside;
    const KeyboardPlace none = KeyboardPlace::take(&outside, before.controls());
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.in(again.controls()), nullptr);
    EXPECT_FALSE(KeyboardPlace::take(nullptr, before.controls()).isValid());
}

TEST(KeyboardPlace, TheControlOfTheSameNameInThePartMadeAgain) {
    // The third "remove" (the button between them has another name).
    const Part before({"remove", "measure", "remove", "remove"});
    // The name is kept along with its count among equal names: button 3 is the third "remove",
    // after 0 and 2. In the next part the third is again button 3, after 1 and 2.
    const KeyboardPlace third = KeyboardPlace::takeNamed(before.buttons[3], before.widget.get());
    ASSERT_TRUE(third.isValid());
    const Part again({"measure", "remove", "remove", "remove"});
    EXPECT_EQ(third.namedIn(again.widget.get()), again.buttons[3]);
    const Part fewer({"remove", "measure", "remove"});
    EXPECT_EQ(third.namedIn(fewer.widget.get()), fewer.buttons[2]) << "fewer so named: the last";
    const Part other({"measure"});
    EXPECT_EQ(third.namedIn(other.widget.get()), nullptr);

    // Counted among the shown ones only: a hidden "remove" is no place.
    const Part shown({"remove", "remove", "remove"}, {0});
    // With the last argument true, button 0 is left out of the count, so button 2 is the second.
    // In the new part all three are shown and the second is button 1.
    const KeyboardPlace second = KeyboardPlace::takeNamed(shown.buttons[2], shown.widget.get(), true);
    const Part shownAgain({"remove", "remove", "remove"}, {});
    EXPECT_EQ(second.namedIn(shownAgain.widget.get()), shownAgain.buttons[1]);

    const Part unnamed({""});
    EXPECT_FALSE(KeyboardPlace::takeNamed(unnamed.buttons[0], unnamed.widget.get()).isValid()) << "no name";
    EXPECT_FALSE(KeyboardPlace::takeNamed(before.buttons[0], again.widget.get()).isValid()) << "not in the part";
}

TEST(KeyboardPlace, AWidgetMadeAnewIsFoundByItsTrail) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The buttons of all cards have the same text and object name; only the accessible name of the
    // box around them differs.
    const auto card = [&](const QString& name) {
        auto* box = new QWidget;
        box->setAccessibleName(name);
        auto* button = new QPushButton(QStringLiteral("Remove\u2026"), box);
        button->setObjectName(QStringLiteral("remove"));
        layout->addWidget(box);
        return button;
    };
    QPushButton* first = card(QStringLiteral("docker"));
    QPushButton* second = card(QStringLiteral("podman"));
    // Taken while the widget still exists. The trail is a list of strings and holds no pointer, so
    // it outlives the widget.
    const QStringList trail = KeyboardPlace::trail(second);
    EXPECT_NE(trail, KeyboardPlace::trail(first)) << "the card it lies in tells them apart";

    const auto any = [](const QWidget*) { return true; };
    // Deleting the box deletes its button too, so `second` must not be used from here on. The
    // docker card's button is still in the window and must not be taken for it.
    delete second->parentWidget();
    EXPECT_EQ(KeyboardPlace::withTrail(&window, trail, any), nullptr) << "gone, none made in its place";
    QPushButton* again = card(QStringLiteral("podman"));
    EXPECT_EQ(KeyboardPlace::withTrail(&window, trail, any), again);
    // A refused match gives null; the search does not fall back on the other card's button.
    EXPECT_EQ(KeyboardPlace::withTrail(&window, trail, [&](const QWidget* each) { return each != again; }), nullptr)
        << "only one the caller accepts";
}

} // namespace
