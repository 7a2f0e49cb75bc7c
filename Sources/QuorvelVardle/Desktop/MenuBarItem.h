#pragma once
// The application's own tray item: its label (one symbol, "server.rack", or
// the warning triangle while an agent session runs away or alerts went
// unseen), the popover under it, and its context menu: "Open Vardle",
// "Settings…", the own-icon switch, a separator and "Quit". The label reads
// on any panel colour: a light ink inside a dark outline, one of which keeps
// at least 3:1 contrast against each panel, drawn anew for each size trays
// ask for. While it shows the warning triangle, or a window of the program
// waits for the user without the focus (a late notice), the item asks the
// panel for attention and its attention icon is the warning triangle; an
// XEmbed tray, without an attention state, shows the triangle itself. It is in the tray only while the application shows its own
// icon; without a tray the application runs without it.

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace QuorvelUI {
class TrayPopupItem;
}

namespace QuorvelVardle {

class AppModel;
class AppModelViews;
class PopoverView;

class MenuBarItem : public QObject {
    Q_OBJECT
public:
    // The system symbol of the label.
    static constexpr const char* normalSymbol = "server.rack";
    static constexpr const char* attentionSymbol = "exclamationmark.triangle.fill";

    struct Actions {
        std::function<void()> openMain;       // "Open Vardle" and the popover's button
        std::function<void()> openSettings;   // "Settings…"
        std::function<void()> quit;           // the normal quit
        std::function<bool()> showsOwnIcon;   // whether the own icon is shown
        std::function<void(bool)> setShowsOwnIcon;
        // What the popover's first showing waits for (none: nothing).
        std::function<void(std::function<void()>)> whenPopoverMayShow;
    };

    MenuBarItem(AppModel& model, Actions actions, QObject* parent = nullptr);
    ~MenuBarItem() override;

    // Whether the label shows the warning triangle.
    static bool attention(const AppModel& model);
    // The symbol shown now.
    QString symbol() const { return symbol_; }
    // The label's image for a symbol, drawn for a square of `side` pixels:
    // the symbol in its ink inside an outline (one pixel wide at 16, wider
    // at larger sizes) whose edges lie on whole pixels, so that at 16 pixels
    // at least a quarter of the symbol keeps 3:1 contrast against every
    // panel colour in panelColours().
    static QImage labelImage(bool attention, int side);
    // The label at every size of TrayPopupItem::iconSides, in that order.
    static QList<QImage> labelImages(bool attention);
    // The ink of each symbol and the outline around both.
    static QColor labelColor(bool attention);
    static QColor outlineColor();
    // Panel colours the label must read on: black, white, a dark grey, the
    // light grey of a plain tray, a blue tray and the red of a panel's
    // needs-attention state.
    static std::array<QColor, 6> panelColours();
    // WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrast(const QColor& a, const QColor& b);

    // Shows or removes the item as the own-icon value says. Call when it
    // changes.
    void updateInserted();

    // Whether the own icon stands in a tray now.
    bool isInTray() const;

    // The item while it is in the tray; null otherwise.
    QuorvelUI::TrayPopupItem* tray() const { return tray_.get(); }
    QMenu* menu() const { return menu_.get(); }
    QAction* ownIconAction() const { return ownIcon_; }

signals:
    // isInTray() may have changed.
    void inTrayChanged();

private:
    void updateLabel();

    AppModel& model_;
    // The model as the popover sees it.
    std::unique_ptr<AppModelViews> views_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    QAction* ownIcon_ = nullptr;
    std::unique_ptr<QuorvelUI::TrayPopupItem> tray_;
    QString symbol_;
};

} // namespace QuorvelVardle
