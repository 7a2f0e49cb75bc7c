#pragma once
// Renders a view to PNG files in the build folder (ViewsRenders/), once in
// the light and once in the dark appearance, for a person to look at, and
// checks what each picture is for: every text shown in the room it asks for
// (nothing clipped), the appearance drawn (a dark picture is dark), a focus
// ring drawn, a size within the screen.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace ViewsTest {

// The texts under root, shown, that have less room than they need: a plain
// label smaller than its size hint, a wrapping one lower than its height for
// its width; a cut label (ElidedLabel) with a line wider than it or lower than
// its lines (being cut to fit is what it is for); a pill, a push button
// smaller than its text needs (a prominent button cuts its title to fit, and
// is measured by what it draws). Each as "class 'text' w x h, needs w x h".
inline QStringList clippedTexts(const QWidget& root) {
    QStringList clipped;
    const auto note = [&](const QWidget& widget, const QString& text, QSize needs) {
        clipped << QStringLiteral("%1 '%2' %3 x %4, needs %5 x %6")
                       .arg(QString::fromLatin1(widget.metaObject()->className()), text.left(60))
                       .arg(widget.width())
                       .arg(widget.height())
                       .arg(needs.width())
                       .arg(needs.height());
    };
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->width() <= 0) continue;
        if (const auto* elided = qobject_cast<const QuorvelVardle::ElidedLabel*>(widget)) {
            const QFontMetrics metrics(elided->font());
            const QStringList lines = elided->text().split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
            const QSize needs(widest, QuorvelVardle::ElidedLabel::linesHeight(elided->font(), elided->text(),
                                                                              static_cast<int>(lines.size())));
            const QRect room = elided->contentsRect();
            if (!elided->text().isEmpty() && (needs.width() > room.width() + 1 || needs.height() > room.height() + 1)) {
                note(*elided, elided->text(), needs);
            }
        } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            if (label->text().isEmpty()) continue;
            const QSize needs =
                label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
            if (needs.width() > label->width() || needs.height() > label->height()) note(*label, label->text(), needs);
        } else if (const auto* pill = qobject_cast<const QuorvelVardle::Pill*>(widget)) {
            if (pill->sizeHint().width() > pill->width() || pill->sizeHint().height() > pill->height()) {
                note(*pill, pill->text(), pill->sizeHint());
            }
        } else if (const auto* prominent = qobject_cast<const QuorvelVardle::ProminentButton*>(widget)) {
            const QFontMetrics metrics(prominent->font());
            const QSize needs(metrics.horizontalAdvance(prominent->shownText()), metrics.height());
            if (needs.width() > prominent->width() || needs.height() > prominent->height()) {
                note(*prominent, prominent->shownText(), needs);
            }
        } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            if (button->text().isEmpty()) continue;
            if (button->sizeHint().width() > button->width() || button->sizeHint().height() > button->height()) {
                note(*button, button->text(), button->sizeHint());
            }
        }
    }
    return clipped;
}

// The median luminance of a picture's pixels, from 0 (black) to 1 (white):
// its background's, as the background covers most of it.
inline double luminance(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    std::vector<long> counts(256, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            const double value = 0.2126 * qRed(line[x]) + 0.7152 * qGreen(line[x]) + 0.0722 * qBlue(line[x]);
            ++counts[static_cast<std::size_t>(std::clamp(static_cast<int>(value + 0.5), 0, 255))];
        }
    }
    const long half = static_cast<long>(pixels.width()) * pixels.height() / 2;
    long seen = 0;
    for (std::size_t level = 0; level < counts.size(); ++level) {
        seen += counts[level];
        if (seen > half) return static_cast<double>(level) / 255.0;
    }
    return 0;
}

// A picture drawn in the appearance: a dark one mostly dark, a light one
// mostly light.
inline void expectAppearance(const QImage& image, QuorvelVardle::Appearance appearance, const std::string& what) {
    const double light = luminance(image);
    if (appearance == QuorvelVardle::Appearance::dark) {
        EXPECT_LT(light, 0.3) << what << ": the dark picture is dark";
    } else {
        EXPECT_GT(light, 0.7) << what << ": the light picture is light";
    }
}

// The pixels of a picture near `colour` (as the focus ring draws it over the
// background) in the band `reach` pixels wide around rect's outline, in the
// picture's own pixels (rect in device-independent pixels).
inline int ringPixels(const QImage& image, const QRect& rect, const QColor& colour, int reach) {
    const qreal scale = image.devicePixelRatio();
    const QRect outer = QRect(rect.adjusted(-reach, -reach, reach, reach).topLeft() * scale,
                              rect.adjusted(-reach, -reach, reach, reach).size() * scale) &
                        image.rect();
    const QRect inner(rect.adjusted(reach, reach, -reach, -reach).topLeft() * scale,
                      rect.adjusted(reach, reach, -reach, -reach).size() * scale);
    int count = 0;
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y)) continue;
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60) {
                ++count;
            }
        }
    }
    return count;
}

// Whether the whole of part lies inside root (as drawn in root's picture).
inline bool liesWithin(const QWidget& root, const QWidget& part) {
    return part.isVisibleTo(&root) && root.rect().contains(QRect(part.mapTo(&root, QPoint(0, 0)), part.size()));
}

// Whether a size fits a screen's available area.
inline bool fitsScreen(QSize size, const QScreen& screen) {
    const QSize area = screen.availableGeometry().size();
    return size.width() <= area.width() && size.height() <= area.height();
}

// Whether a size fits the available area of every screen, the smallest too.
inline bool fitsEveryScreen(QSize size) {
    const auto screens = QGuiApplication::screens();
    return std::all_of(screens.begin(), screens.end(),
                       [&](const QScreen* screen) { return fitsScreen(size, *screen); });
}

inline QString renderFolder() {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/ViewsRenders");
    QDir().mkpath(folder);
    return folder;
}

// Lays the widget out as a window of the given width (and height, or its
// own height when 0) without showing it on a screen.
inline void layOut(QWidget& widget, int width, int height = 0) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
    const int h = height > 0 ? height : std::max(widget.heightForWidth(width), widget.sizeHint().height());
    widget.resize(width, h);
    QApplication::processEvents();
}

// What a test checks of a picture beyond what every picture is checked for:
// the widget as drawn, its picture and the appearance.
using RenderCheck = std::function<void(QWidget&, const QImage&, QuorvelVardle::Appearance)>;

// Builds the view once per appearance (after the appearance is applied, as
// the views take their colours when they are built) and saves
// <name>-light.png and <name>-dark.png. Every picture is checked: nothing
// clipped, drawn in its appearance; and `check`, when given. Leaves the light
// appearance applied.
inline void renderBoth(const std::string& name, const std::function<std::unique_ptr<QWidget>()>& build, int width,
                       int height = 0, const RenderCheck& check = {}) {
    using QuorvelVardle::Appearance;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        QuorvelVardle::Theme::apply(appearance);
        std::unique_ptr<QWidget> widget = build();
        widget->setAutoFillBackground(true);
        layOut(*widget, width, height);
        // Rows that follow the layout take their places.
        QApplication::processEvents();
        const std::string file = name + (appearance == Appearance::dark ? "-dark.png" : "-light.png");
        const QImage image = widget->grab().toImage();
        EXPECT_TRUE(image.save(renderFolder() + QLatin1Char('/') + QString::fromStdString(file))) << file;
        EXPECT_EQ(clippedTexts(*widget).join(QStringLiteral("; ")).toStdString(), "") << file << ": clipped texts";
        expectAppearance(image, appearance, file);
        if (check) {
            SCOPED_TRACE(file);
            check(*widget, image, appearance);
        }
    }
    QuorvelVardle::Theme::apply(Appearance::light);
}

} // namespace ViewsTest
