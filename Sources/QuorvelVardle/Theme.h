#pragma once
// The application's look: its two fixed palettes (light and dark) on the
// Fusion style, its six named colours, and the one table of text styles.
// Sizes are device-independent pixels; the fonts are DejaVu Sans and DejaVu
// Sans Mono, so every machine renders the same.

#include <QColor>
#include <QFont>
#include <QPalette>

#include <functional>

class QObject;
class QWidget;

namespace QuorvelVardle {

enum class Appearance { light, dark };

class Theme {
public:
    // The fixed colours.
    static QColor accent();    // sRGB 0.42, 0.36, 0.91
    static QColor attention(); // sRGB 0.86, 0.55, 0.10
    static QColor good();      // sRGB 0.20, 0.60, 0.40

    // The colours that follow the appearance.
    static QColor page();      // the window background
    static QColor card();      // the control background: cards, the search bar, the command box
    static QColor hairline();  // the primary text colour at opacity 0.08
    static QColor primary();   // the text colour
    static QColor secondary(); // the secondary text colour

    // The appearance now in use; light until apply() says otherwise.
    static Appearance appearance();
    // Switches the application to the Fusion style (once), the palette of the
    // appearance and the body font. Call on the main thread.
    //
    // A later change restyles the live widgets where they stand: no window
    // is made anew, shown, raised or activated, so the focus, what is typed
    // and selected, the scroll positions and every window's place stay as
    // they are. The colours a widget was given of its own (setPalette with a
    // colour of the appearance, as labels in a secondary tone, backgrounds
    // in the page or card colour, the suite's palettes) are exchanged for
    // their counterparts of the new appearance, then the application's
    // palette changes and every widget repaints; views that draw a kept
    // colour draw it through current(), and whenChanged() runs what else a
    // view derives from the appearance. A widget whose property
    // QuorvelUI::Theme::fixedAppearanceProperty is true keeps its colours,
    // and so do its children.
    static void apply(Appearance appearance);
    // The fixed palette of an appearance.
    static QPalette palette(Appearance appearance);

    // A colour that follows the appearance (the page, card, hairline,
    // primary or secondary colour of either appearance, or the text colour
    // at another opacity) as the appearance now in use has it; any other
    // colour as it is.
    static QColor current(const QColor& colour);
    // Runs `restyle` after each later change of appearance, once every
    // widget has the new palette, for as long as `context` lives.
    static void whenChanged(QObject* context, std::function<void()> restyle);

    // The named text styles, one size each (see font()).
    enum class TextStyle { body, callout, caption, caption2, title3 };
    // Proportional or fixed-pitch; "rounded" digits of the design are the
    // proportional face's tabular digits.
    enum class Design { proportional, monospaced };

    // The size of a named style, in device-independent pixels.
    static int size(TextStyle style);
    static QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, Design design = Design::proportional);
    // A font of a size the views give directly (the port column, statistics).
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal, Design design = Design::proportional);
};

} // namespace QuorvelVardle
