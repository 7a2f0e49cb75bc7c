#include "QuorvelVardle/Theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace QuorvelVardle {

namespace {

Appearance currentAppearance = Appearance::light;

QColor srgb(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

// The two fixed palettes, as plain values.
struct Colours {
    QColor window;    // page
    QColor control;   // card
    QColor text;      // primary
    QColor secondaryText;
    QColor button;
    QColor mid;
};

const Colours& colours(Appearance appearance) {
    static const Colours light{
        .window = QColor(236, 236, 236),
        .control = QColor(255, 255, 255),
        .text = QColor(0, 0, 0, 217),
        .secondaryText = QColor(0, 0, 0, 128),
        .button = QColor(250, 250, 250),
        .mid = QColor(200, 200, 200),
    };
    static const Colours dark{
        .window = QColor(45, 45, 47),
        .control = QColor(30, 30, 31),
        .text = QColor(255, 255, 255, 217),
        .secondaryText = QColor(255, 255, 255, 140),
        .button = QColor(72, 72, 75),
        .mid = QColor(90, 90, 94),
    };
    return appearance == Appearance::dark ? dark : light;
}

// The one table of text styles: sizes in device-independent pixels.
struct StyleSize {
    Theme::TextStyle style;
    int size;
};
constexpr StyleSize styleSizes[] = {
    {Theme::TextStyle::body, 13},
    {Theme::TextStyle::callout, 12},
    {Theme::TextStyle::caption, 10},
    {Theme::TextStyle::caption2, 10},
    {Theme::TextStyle::title3, 15},
};

} // namespace

QColor Theme::accent() {
    static const QColor colour = srgb(0.42, 0.36, 0.91);
    return colour;
}

QColor Theme::attention() {
    static const QColor colour = srgb(0.86, 0.55, 0.10);
    return colour;
}

QColor Theme::good() {
    static const QColor colour = srgb(0.20, 0.60, 0.40);
    return colour;
}

QColor Theme::page() { return colours(currentAppearance).window; }
QColor Theme::card() { return colours(currentAppearance).control; }
QColor Theme::primary() { return colours(currentAppearance).text; }
QColor Theme::secondary() { return colours(currentAppearance).secondaryText; }
QColor Theme::hairline() {
    QColor colour = primary();
    colour.setAlphaF(0.08f);
    return colour;
}

Appearance Theme::appearance() { return currentAppearance; }

QPalette Theme::palette(Appearance appearance) {
    const Colours& c = colours(appearance);
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? c.secondaryText : c.text;
        palette.setColor(group, QPalette::Window, c.window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, c.control);
        palette.setColor(group, QPalette::AlternateBase, c.window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, c.secondaryText);
        palette.setColor(group, QPalette::Button, c.button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, c.control);
        palette.setColor(group, QPalette::ToolTipText, c.text);
        palette.setColor(group, QPalette::Highlight, accent());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, accent());
        palette.setColor(group, QPalette::Mid, c.mid);
        palette.setColor(group, QPalette::Midlight, c.button.lighter(105));
        palette.setColor(group, QPalette::Light, appearance == Appearance::dark ? c.mid : QColor(255, 255, 255));
        palette.setColor(group, QPalette::Dark, c.mid.darker(130));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
    }
    return palette;
}

void Theme::apply(Appearance appearance) {
    currentAppearance = appearance;
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    // The same palette again changes nothing (and tells no widget).
    const QPalette wanted = palette(appearance);
    if (QApplication::palette() != wanted) QApplication::setPalette(wanted);
    QApplication::setFont(font(TextStyle::body));
}

int Theme::size(TextStyle style) {
    for (const StyleSize& entry : styleSizes) {
        if (entry.style == style) {
            return entry.size;
        }
    }
    return 13;
}

QFont Theme::font(TextStyle style, QFont::Weight weight, Design design) {
    return font(size(style), weight, design);
}

QFont Theme::font(int pixelSize, QFont::Weight weight, Design design) {
    QFont font(design == Design::monospaced ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(design == Design::monospaced ? QFont::Monospace : QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace QuorvelVardle
