// The tray popup's content: made once, with the item, and kept through a
// change of the application's palette (a new light or dark appearance), in
// its new colours; and the popup's one-pixel edge.

#include "QuorvelUI/TrayPopupItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using QuorvelUI::TrayPopupItem;

namespace {

// Runs the event loop without blocking until at least ms milliseconds have passed. The clock is
// read between rounds, and a round is limited to about 10 ms, so the overshoot stays small unless
// a single handler takes long.
void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Starts from the application's current palette so that the other roles keep their colours. The
// three groups are set alike, so a widget shows the same colours whether its window is active or
// not.
QPalette paletteWithWindow(const QColor& window, const QColor& text) {
    QPalette palette = QApplication::palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
    }
    return palette;
}

// Content padded as both popovers are, taking its colour when made.
struct RecordingContent {
    // One entry for each call of make, so its size tells how often content was built.
    std::vector<QColor> madeWith;
    // The content is a child of the popup, which therefore owns it; the recorder must outlive the
    // item because the item's maker refers to it.
    QWidget* make(QWidget* popup) {
        madeWith.push_back(QApplication::palette().color(QPalette::Window));
        auto* content = new QWidget(popup);
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new QLabel(QStringLiteral("content"), content));
        content->setFixedSize(120, 80);
        return content;
    }
};

// Brings a colour down to one brightness from 0 to 255, so that an edge can be compared with its
// background whatever its tint.
int grey(const QColor& colour) { return qGray(colour.rgb()); }

} // namespace

TEST(TrayPopupContent, KeptThroughAChangeOfPalette) {
    // The palette belongs to the whole application, which the tests share, so it is kept here and
    // put back at the end.
    const QPalette original = QApplication::palette();
    RecordingContent content;
    TrayPopupItem item([&](QWidget* popup) { return content.make(popup); });
    ASSERT_EQ(content.madeWith.size(), 1u);
    // A QPointer turns null when its widget is deleted, so content that had been replaced would
    // show up as null and not as a dangling pointer.
    const QPointer<QWidget> first = item.content();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->parentWidget(), item.popup());

    // Open, with the keyboard on a field of its content.
    item.openPopup(QRect(600, 1, 22, 22));
    spinFor(50);
    ASSERT_TRUE(item.isPopupShown());
    // Taken after the events have run, as the place to compare with once the palette has changed.
    const QRect frame = item.popup()->geometry();
    QLabel* label = first->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // A label has no focus policy by default; it is given one to stand in for an input field.
    label->setFocusPolicy(Qt::StrongFocus);
    label->setFocus(Qt::OtherFocusReason);

    const QColor dark(45, 45, 47);
    QApplication::setPalette(paletteWithWindow(dark, Qt::white));
    spinFor(100);
    EXPECT_EQ(content.madeWith.size(), 1u) << "nothing is made anew";
    EXPECT_EQ(item.content(), first.data());
    EXPECT_TRUE(item.isPopupShown()) << "an open popup stays open";
    EXPECT_EQ(item.popup()->geometry(), frame) << "in its place";
    EXPECT_TRUE(label->hasFocus()) << "the keyboard stays where it was";
    EXPECT_EQ(first->palette().color(QPalette::Window), dark) << "in the new colours";
    // Pixel (8, 8) lies within the 16-pixel padding, inside the edge and clear of the label, so it
    // shows the bare background.
    EXPECT_EQ(item.popup()->grab().toImage().pixelColor(8, 8), dark);

    item.closePopup();
    item.withdraw();
    QApplication::setPalette(original);
    spinFor(50);
}

TEST(TrayPopupContent, ThePopupHasAVisibleEdge) {
    const QPalette original = QApplication::palette();
    for (const auto& [window, text] : {std::pair{QColor(236, 236, 236), QColor(0, 0, 0)},
                                       std::pair{QColor(45, 45, 47), QColor(255, 255, 255)}}) {
        QApplication::setPalette(paletteWithWindow(window, text));
        // Made anew in each round, after the palette is set, so that the popup starts out in the
        // colours under test.
        RecordingContent content;
        TrayPopupItem item([&](QWidget* popup) { return content.make(popup); });
        // The popup is not opened in this test, so it is given the size of its content before it
        // is grabbed.
        item.popup()->adjustSize();
        const QImage image = item.popup()->grab().toImage();
        ASSERT_FALSE(image.isNull());
        const int middle = image.height() / 2;
        for (const QPoint edge : {QPoint(0, middle), QPoint(image.width() - 1, middle), QPoint(image.width() / 2, 0),
                                  QPoint(image.width() / 2, image.height() - 1)}) {
            // A difference of 40 in brightness in either direction counts as visible. The light
            // window has grey 236, so its edge must be 196 or darker; the dark one has grey 45, so
            // its edge must be at least 85 or at most 5.
            EXPECT_GE(std::abs(grey(image.pixelColor(edge)) - grey(window)), 40)
                << window.name().toStdString() << " edge at " << edge.x() << "," << edge.y();
        }
        EXPECT_EQ(image.pixelColor(4, middle).rgb(), window.rgb()) << "inside the edge: the background";
        item.withdraw();
    }
    QApplication::setPalette(original);
}

// The shown popup is placed again when its content grows or shrinks: over a
// bottom panel its lower edge stays on the panel's upper edge, under a top
// panel its upper edge stays under the panel.
TEST(TrayPopupContent, PlacedAgainWhenTheContentChangesSizeWhileShown) {
    // Filled in by the maker while the item is constructed, and owned by the popup. It is used
    // only as long as the item lives.
    QWidget* grower = nullptr;
    TrayPopupItem item([&](QWidget* popup) {
        grower = new QWidget(popup);
        grower->setFixedSize(300, 186);
        return grower;
    });
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // right() and bottom() name the last pixel inside a QRect. On a screen 800 by 600 they are 799
    // and 599, so the panel starts at (600, 576) and ends exactly in the corner.
    const QRect bottomPanel(screen.right() - 199, screen.bottom() - 23, 200, 24);
    const QRect topPanel(screen.right() - 199, 0, 200, 24);
    struct Case {
        const char* what;
        QRect panel;
        bool bottom;
    };
    for (const Case& c : {Case{"bottom panel", bottomPanel, true}, Case{"top panel", topPanel, false}}) {
        SCOPED_TRACE(c.what);
        // The same item serves both cases, so the content goes back to its first height before the
        // popup opens again.
        grower->setFixedSize(300, 186);
        item.openPopup(QRect(c.panel.left() + 1, c.panel.top() + 1, 22, 22), c.panel);
        spinFor(50);
        ASSERT_TRUE(item.isPopupShown());
        QWidget* popup = item.popup();
        // Grows from 186 to 197, shrinks to 150, then returns to the first height, all while the
        // popup stays open.
        for (const int height : {197, 150, 186}) {
            grower->setFixedSize(300, height);
            spinFor(50);
            EXPECT_EQ(popup->height(), height);
            if (c.bottom) {
                // bottom() is the last row inside the popup, so touching without overlap means one
                // less than the panel's top: 575 for a panel that starts at 576.
                EXPECT_EQ(popup->geometry().bottom(), c.panel.top() - 1) << "over the panel at " << height;
            } else {
                EXPECT_EQ(popup->geometry().top(), c.panel.bottom() + 1) << "under the panel at " << height;
            }
            EXPECT_TRUE(screen.contains(popup->geometry()));
        }
        item.closePopup();
        spinFor(50);
    }
    item.withdraw();
}


// The first showing waits at the gate: opening before it has let the popup
// through only notes where to open (the latest place); once through, it
// opens there, and later openings do not wait.
TEST(TrayPopupContent, TheFirstShowingWaitsAtTheGate) {
    RecordingContent content;
    TrayPopupItem item([&](QWidget* popup) { return content.make(popup); });
    std::function<void()> open;
    int asked = 0;
    // The gate stores the callback and does not call it, so the test decides when the popup may
    // show.
    item.setFirstShowGate([&](std::function<void()> opens) {
        ++asked;
        open = std::move(opens);
    });
    const QRect panel(500, 0, 200, 24);
    item.openPopup(QRect(520, 1, 22, 22), panel);
    item.openPopup(QRect(600, 1, 22, 22), panel);
    spinFor(50);
    EXPECT_FALSE(item.isPopupShown()) << "waiting at the gate";
    ASSERT_TRUE(open);
    open();
    spinFor(50);
    ASSERT_TRUE(item.isPopupShown());
    // The later icon covers x 600 to 621, so its middle is near 611; the first request would have
    // put the popup's middle near 531. The tolerance takes up the rounding of whole pixels.
    EXPECT_NEAR(item.popup()->geometry().center().x(), 611, 2) << "where it was asked to open last";
    item.closePopup();
    spinFor(300);
    item.openPopup(QRect(600, 1, 22, 22), panel);
    spinFor(50);
    EXPECT_TRUE(item.isPopupShown()) << "later openings do not wait";
    // Three openings, yet the gate was called once: the second request waited on the first one's
    // callback, and the third came after the gate had let the popup through.
    EXPECT_EQ(asked, 1);
    item.withdraw();
}
