#include "QuorvelVardle/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "QuorvelUI/Theme.h"

namespace QuorvelVardle {

namespace {

Appearance currentAppearance = Appearance::light;
// Whether apply() has run: the first call sets the appearance the views are
// made in; only later ones restyle live widgets.
bool applied = false;

// What runs after each change, with the objects it belongs to.
struct Follower {
    QPointer<QObject> context;
    std::function<void()> restyle;
};
std::vector<Follower>& followers() {
    static std::vector<Follower> list;
    return list;
}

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

QColor withAlpha(const QColor& colour, int alpha) {
    QColor result = colour;
    result.setAlpha(alpha);
    return result;
}

bool sameRgb(const QColor& a, const QColor& b) { return a.rgb() == b.rgb(); }

// The colours of an appearance that views give widgets of their own, in
// one order for both appearances.
std::array<QColor, 5> namedColours(Appearance appearance) {
    const Colours& c = colours(appearance);
    return {c.window, c.control, c.text, c.secondaryText, withAlpha(c.text, 20)};
}
constexpr std::size_t firstTextColour = 2; // primary, secondary, hairline follow

bool isBackgroundRole(QPalette::ColorRole role) {
    return role == QPalette::Window || role == QPalette::Base || role == QPalette::AlternateBase ||
           role == QPalette::Button || role == QPalette::ToolTipBase;
}

QuorvelUI::Appearance suiteAppearance(Appearance appearance) {
    return appearance == Appearance::dark ? QuorvelUI::Appearance::dark : QuorvelUI::Appearance::light;
}

// The counterpart in `to` of a colour a widget has of its own in `role` of
// `group` while the appearance was `from`; the colour itself when it does
// not follow the appearance.
class Counterparts {
public:
    Counterparts(Appearance from, Appearance to)
        : fromPalette_(Theme::palette(from)), toPalette_(Theme::palette(to)),
          fromSuite_(QuorvelUI::Theme::palette(suiteAppearance(from))),
          toSuite_(QuorvelUI::Theme::palette(suiteAppearance(to))), fromNamed_(namedColours(from)),
          toNamed_(namedColours(to)) {}

    // Whether a widget's own palette is the suite's (its page is the
    // suite's): its colours are looked up in the suite's palette first, as
    // the two palettes share colours whose counterparts differ (the light
    // link and base colours).
    bool isSuite(const QPalette& palette) const {
        return palette.color(QPalette::Active, QPalette::Window) == fromSuite_.color(QPalette::Active, QPalette::Window);
    }

    QColor of(const QColor& colour, QPalette::ColorGroup group, QPalette::ColorRole role, bool suite) const {
        // The appearance's own colour of that role (of the widget's own
        // palette's kind first, then of the other).
        const QPalette* kinds[] = {&fromPalette_, &fromSuite_};
        const QPalette* counterparts[] = {&toPalette_, &toSuite_};
        if (suite) {
            std::swap(kinds[0], kinds[1]);
            std::swap(counterparts[0], counterparts[1]);
        }
        for (int index = 0; index < 2; ++index) {
            if (colour == kinds[index]->color(group, role)) return counterparts[index]->color(group, role);
        }
        // A named colour: text colours in any role (a hairline fills a
        // divider), backgrounds only in background roles.
        for (std::size_t index = 0; index < fromNamed_.size(); ++index) {
            if ((index >= firstTextColour || isBackgroundRole(role)) && colour == fromNamed_[index]) {
                return toNamed_[index];
            }
        }
        // The text colour at another opacity (a secondary text, a divider).
        if (colour.alpha() < 255) {
            for (const auto& [from, to] : {std::pair(fromPalette_.color(QPalette::Active, QPalette::WindowText),
                                                     toPalette_.color(QPalette::Active, QPalette::WindowText)),
                                           std::pair(fromSuite_.color(QPalette::Active, QPalette::WindowText),
                                                     toSuite_.color(QPalette::Active, QPalette::WindowText))}) {
                if (sameRgb(colour, from)) return withAlpha(to, colour.alpha());
            }
        }
        return colour;
    }

private:
    QPalette fromPalette_;
    QPalette toPalette_;
    QPalette fromSuite_;
    QPalette toSuite_;
    std::array<QColor, 5> fromNamed_;
    std::array<QColor, 5> toNamed_;
};

bool keepsColours(const QWidget& widget) {
    for (const QWidget* each = &widget; each != nullptr; each = each->parentWidget()) {
        if (each->property(QuorvelUI::Theme::fixedAppearanceProperty).toBool()) return true;
    }
    return false;
}

// Gives every live widget's own colours their counterparts in `to`.
void restyleOwnColours(Appearance from, Appearance to) {
    const Counterparts counterparts(from, to);
    // Many widgets share one palette (the rows' buttons): each shared
    // palette is restyled once, and stays shared.
    std::map<qint64, std::optional<QPalette>> done;
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetPalette) || keepsColours(*widget)) continue;
        QPalette palette = widget->palette();
        const qint64 key = palette.cacheKey();
        if (const auto found = done.find(key); found != done.end()) {
            if (found->second) widget->setPalette(*found->second);
            continue;
        }
        bool changed = false;
        const bool suite = counterparts.isSuite(palette);
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (int index = 0; index < QPalette::NColorRoles; ++index) {
                const auto role = static_cast<QPalette::ColorRole>(index);
                if (role == QPalette::NoRole) continue;
                const QColor colour = palette.color(group, role);
                const QColor wanted = counterparts.of(colour, group, role, suite);
                if (wanted != colour) {
                    palette.setColor(group, role, wanted);
                    changed = true;
                }
            }
        }
        done.emplace(key, changed ? std::optional(palette) : std::nullopt);
        if (changed) widget->setPalette(palette);
    }
}

void runFollowers() {
    auto& list = followers();
    std::erase_if(list, [](const Follower& follower) { return follower.context.isNull(); });
    // A follower may add another: run those known now, by index.
    const std::size_t count = list.size();
    for (std::size_t index = 0; index < count && index < list.size(); ++index) {
        if (!list[index].context.isNull() && list[index].restyle) list[index].restyle();
    }
}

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

QColor Theme::current(const QColor& colour) {
    const std::array<QColor, 5> now = namedColours(currentAppearance);
    for (const Appearance each : {Appearance::light, Appearance::dark}) {
        if (each == currentAppearance) continue;
        const std::array<QColor, 5> other = namedColours(each);
        for (std::size_t index = 0; index < other.size(); ++index) {
            if (colour == other[index]) return now[index];
        }
        if (colour.alpha() < 255 && sameRgb(colour, colours(each).text)) return withAlpha(primary(), colour.alpha());
    }
    return colour;
}

void Theme::whenChanged(QObject* context, std::function<void()> restyle) {
    if (context == nullptr || !restyle) return;
    auto& list = followers();
    // Objects that have gone leave their places to new ones.
    if (list.size() >= 64 && list.size() == list.capacity()) {
        std::erase_if(list, [](const Follower& follower) { return follower.context.isNull(); });
    }
    list.push_back({context, std::move(restyle)});
}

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
    const Appearance before = currentAppearance;
    const bool change = applied && appearance != before;
    applied = true;
    currentAppearance = appearance;
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    if (change) restyleOwnColours(before, appearance);
    // The same palette again changes nothing (and tells no widget). A new
    // one reaches every widget, which repaints.
    const QPalette wanted = palette(appearance);
    if (QApplication::palette() != wanted) {
        QApplication::setPalette(wanted);
        // The toolkit tells a new application palette at once to the
        // windows the window system knows; a window made but never shown yet
        // (the tray's popup, made at start) learns it only from a later
        // event. Shown in the same turn (the popup opens as soon as the
        // desktop has answered), it would draw its first frame in the old
        // colours. Each such window is told here, at once.
        QEvent changed(QEvent::ApplicationPaletteChange);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowHandle() == nullptr) QCoreApplication::sendEvent(window, &changed);
        }
    }
    if (QApplication::font() != font(TextStyle::body)) QApplication::setFont(font(TextStyle::body));
    if (change) runFollowers();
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
