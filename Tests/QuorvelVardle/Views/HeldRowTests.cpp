// A held row across changes of its model: the keyboard's neighbour rule
// (QuorvelUI::KeyboardPlace::heir) where rows go, the row now at its place
// where the model is made anew.

#include <QStringListModel>

#include <gtest/gtest.h>

#include <vector>

#include "QuorvelVardle/Views/HeldRow.h"

using namespace QuorvelVardle;

namespace {

// A held row over a model whose rows go, or which is made anew.
struct HeldCase {
    const char* what;
    QStringList before;
    QString held;
    // Rows removed: the first and how many; or, with none, the model made
    // anew with `after`.
    int first = -1;
    int count = 0;
    QStringList after;
    QString now; // empty: no row held
};

TEST(HeldRow, FollowsTheNeighbourRule) {
    const QStringList six{"a", "b", "c", "d", "e", "f"};
    const std::vector<HeldCase> cases = {
        {"a row before it goes: it stays itself", six, "d", 0, 2, {}, "d"},
        {"it goes: the next", six, "c", 2, 1, {}, "d"},
        {"it goes with the rows around it: the first after them", six, "c", 1, 3, {}, "e"},
        {"it goes with every row after it: the last before them", six, "d", 3, 3, {}, "c"},
        {"the last goes: the one before it", six, "f", 5, 1, {}, "e"},
        {"every row goes", six, "b", 0, 6, {}, ""},
        {"made anew with it: the same row, moved", six, "c", -1, 0, {"x", "c", "a"}, "c"},
        {"made anew without it: the row now at its place", six, "e", -1, 0, {"x", "y", "z", "w", "v"}, "v"},
        {"made anew, fewer rows: the last", six, "e", -1, 0, {"x", "y"}, "y"},
        {"made anew, empty", six, "e", -1, 0, {}, ""},
    };
    for (const HeldCase& c : cases) {
        QStringListModel model(c.before);
        HeldRow held;
        held.setModel(&model);
        held.hold(static_cast<int>(c.before.indexOf(c.held)));
        if (c.first >= 0) {
            model.removeRows(c.first, c.count);
        } else {
            model.setStringList(c.after);
        }
        EXPECT_EQ(held.isValid() ? held.index().data().toString() : QString(), c.now) << c.what;
        const bool itself = held.isValid() && held.index().data().toString() == c.held;
        EXPECT_EQ(held.takeReplaced(), !itself) << c.what << ": told once that another took its place";
        EXPECT_FALSE(held.takeReplaced()) << c.what;
    }
}

} // namespace
