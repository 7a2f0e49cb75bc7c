/*
 * Supplies level colours, symbol names and the two fixed palettes. page(), card() and hairline()
 * read their colours out of palette(), so a change there reaches them too. appearance() goes the
 * other way and classifies a palette by its window colour, which lets a caller match the desktop's
 * appearance and pass the result to apply().
 */
#include "QuorvelUI/Theme.h"

#include "QuorvelUI/Symbols.h"

#include <QWidget>

namespace QuorvelUI {

using QuorvelSuite::GlanceLevel;

QColor Theme::color(GlanceLevel level) {
    // There is no default case, so a compiler can warn when a level is added; a value outside the
    // three falls through to an invalid colour.
    switch (level) {
    case GlanceLevel::ok: return QColor::fromRgbF(0.13f, 0.66f, 0.42f);
    case GlanceLevel::notice: return QColor::fromRgbF(0.93f, 0.62f, 0.10f);
    case GlanceLevel::alert: return QColor::fromRgbF(0.86f, 0.24f, 0.22f);
    }
    return {};
}

std::optional<QString> Theme::glyph(GlanceLevel level) {
    switch (level) {
    case GlanceLevel::ok: return std::nullopt;
    // The strings returned here are keys of the table in Symbols, so they can go straight to
    // Symbols::paint.
    case GlanceLevel::notice: return Symbols::noticeCircle;
    case GlanceLevel::alert: return Symbols::alertTriangle;
    }
    return std::nullopt;
}

QColor Theme::accent() { return QColor::fromRgbF(0.42f, 0.36f, 0.91f); }
QColor Theme::secondary() { return QColor::fromRgbF(0.93f, 0.44f, 0.56f); }
QColor Theme::ink() { return QColor::fromRgbF(0.11f, 0.10f, 0.20f); }

QColor Theme::page(Appearance appearance) { return palette(appearance).color(QPalette::Window); }
QColor Theme::card(Appearance appearance) { return palette(appearance).color(QPalette::Base); }

QColor Theme::hairline(Appearance appearance) {
    QColor colour = palette(appearance).color(QPalette::WindowText);
    // Only the alpha changes, to about 20 of 255, so the line darkens a light page and lightens a
    // dark one.
    colour.setAlphaF(0.08f);
    return colour;
}

QPalette Theme::palette(Appearance appearance) {
    const bool dark = appearance == Appearance::dark;
    const QColor window = dark ? QColor(0x1e, 0x1e, 0x22) : QColor(0xec, 0xec, 0xee);
    const QColor base = dark ? QColor(0x2a, 0x2a, 0x2f) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf5) : QColor(0x1d, 0x1d, 0x1f);
    const QColor muted = dark ? QColor(0x9a, 0x9a, 0xa3) : QColor(0x6e, 0x6e, 0x73);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x40) : QColor(0xf7, 0xf7, 0xf8);
    QPalette p;
    // Setting the roles in each group keeps a window's colours the same when it loses focus.
    // Disabled differs only in the three text roles and the highlight, which turn muted: on dark,
    // 0xf2f2f5 becomes 0x9a9aa3.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, dark ? QColor(0x32, 0x32, 0x38) : QColor(0xf4, 0xf4, 0xf6));
        p.setColor(group, QPalette::WindowText, disabled ? muted : text);
        p.setColor(group, QPalette::Text, disabled ? muted : text);
        p.setColor(group, QPalette::ButtonText, disabled ? muted : text);
        p.setColor(group, QPalette::PlaceholderText, muted);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::Light, dark ? QColor(0x4a, 0x4a, 0x52) : QColor(0xff, 0xff, 0xff));
        p.setColor(group, QPalette::Midlight, dark ? QColor(0x40, 0x40, 0x48) : QColor(0xe2, 0xe2, 0xe6));
        p.setColor(group, QPalette::Mid, dark ? QColor(0x2e, 0x2e, 0x34) : QColor(0xc8, 0xc8, 0xcc));
        p.setColor(group, QPalette::Dark, dark ? QColor(0x14, 0x14, 0x18) : QColor(0xa0, 0xa0, 0xa6));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
        p.setColor(group, QPalette::Highlight, disabled ? muted : accent());
        p.setColor(group, QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
        // Links stay readable on the dark page.
        const QColor link = dark ? accent().lighter(150) : accent();
        // lighter(150) multiplies the HSV value by 1.5. The accent's 0.91 would pass the maximum,
        // so Qt takes the surplus off the saturation and the link turns paler.
        p.setColor(group, QPalette::Link, link);
        p.setColor(group, QPalette::LinkVisited, link);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::BrightText, QColor(0xff, 0xff, 0xff));
    }
    return p;
}

Appearance Theme::appearance(const QPalette& palette) {
    // The fixed palettes fall well to either side of the limit: the dark window has a lightness of
    // about 0.13, the light one about 0.93.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

void Theme::apply(QWidget& widget, Appearance appearance) {
    widget.setPalette(palette(appearance));
    // A child widget does not paint its window colour by default, so the palette alone would leave
    // its parent showing through.
    widget.setAutoFillBackground(true);
}

} // namespace QuorvelUI
