#pragma once
// The palette of the suite's own interface: the colour and symbol of each
// level, a few named colours, two card measures, and the two fixed palettes
// (light and dark) every suite view is drawn in.

#include "QuorvelSuite/GlanceRecord.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace QuorvelUI {

enum class Appearance { light, dark };

struct Theme {
    // The level's colour: ok green, notice amber, alert red (sRGB, opaque).
    static QColor color(QuorvelSuite::GlanceLevel level);
    // The level's symbol name (Symbols), absent for ok.
    static std::optional<QString> glyph(QuorvelSuite::GlanceLevel level);

    static QColor accent();
    static QColor secondary();
    // The dark background of the floating bar.
    static QColor ink();

    // The window background of the appearance.
    static QColor page(Appearance appearance);
    // The background of controls and cards in the appearance.
    static QColor card(Appearance appearance);
    // The primary text colour at opacity 0.08.
    static QColor hairline(Appearance appearance);

    static constexpr double cardRadius = 14.0;
    static constexpr double cardPadding = 20.0;

    // The fixed palette of the appearance (Fusion style everywhere).
    static QPalette palette(Appearance appearance);
    // Which appearance a palette is: dark when its window colour is dark.
    static Appearance appearance(const QPalette& palette);
    // Gives the widget (and its children) the appearance's palette.
    static void apply(QWidget& widget, Appearance appearance);

    // The boolean property of a widget that keeps its colours whatever the
    // application's appearance (the floating bar is dark on every desktop):
    // a change of appearance leaves the colours it and its children set of
    // their own.
    static constexpr const char* fixedAppearanceProperty = "quorvelFixedAppearance";
};

} // namespace QuorvelUI
