#include "QuorvelVardle/Views/RootView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QWindow>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

#include "Platform/Qt/AccessibleEvents.h"
#include "Platform/Qt/WindowFocus.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/AppSymbols.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/Sheets.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;

constexpr int segmentIcon = 14;
constexpr int segmentHeight = 26;

// The primary text colour at a small opacity: the picker's track and hover.
QColor wash(qreal opacity) {
    QColor color = Theme::primary();
    color.setAlphaF(opacity);
    return color;
}

// A borderless button that shows a symbol (and a title when given).
QToolButton* headerButton(const QString& symbol, const QString& title, const QString& help, QWidget* parent,
                          QToolButton* button = nullptr) {
    if (button == nullptr) {
        button = new QToolButton;
    }
    button->setParent(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, Theme::primary()));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(help);
    button->setFocusPolicy(Qt::TabFocus);
    if (!title.isEmpty()) {
        button->setText(title);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setFont(Theme::font(TS::body));
    }
    return button;
}

// The export menu's button: borderless, its title followed by a small
// chevron in place of the style's corner arrow.
class MenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;

    QSize sizeHint() const override {
        const QSize base = QToolButton::sizeHint();
        return {base.width() + chevronRoom, base.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~QStyleOptionToolButton::HasMenu;
        option.rect.setWidth(option.rect.width() - chevronRoom);
        // The hover and press frame spans the chevron too.
        QStyleOptionToolButton frame = option;
        frame.rect = rect();
        frame.text.clear();
        frame.icon = QIcon();
        painter.drawComplexControl(QStyle::CC_ToolButton, frame);
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
        option.state |= QStyle::State_AutoRaise;
        painter.drawControl(QStyle::CE_ToolButtonLabel, option);
        const QRectF chevron(width() - chevronRoom - 2, (height() - 9) / 2.0, 9, 9);
        QuorvelUI::Symbols::paint(painter, QuorvelUI::Symbols::chevronDown, chevron, Theme::secondary());
    }

private:
    static constexpr int chevronRoom = 12;
};

// The application menu's button: the symbol alone, without the style's
// corner arrow.
class SymbolMenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

// Icons and kinds for the save panel's folder view from names and file types
// alone. Qt's own provider reads a file's first bytes, on the main thread,
// when its name does not tell its kind: a special file such as the kernel's
// log would block there for good. Nothing here opens a file.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return QFileIconProvider::icon(QAbstractFileIconProvider::Folder);
        return QFileIconProvider::icon(QAbstractFileIconProvider::File);
    }

    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("Folder");
        if (!info.isFile()) return QStringLiteral("Special file");
        const QMimeType mime = database_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        if (!mime.isValid() || mime.isDefault()) return QStringLiteral("File");
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase database_;
};

// The picker's track: a rounded rectangle behind the segments.
class PickerTrack : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash(Theme::appearance() == Appearance::dark ? 0.10 : 0.06));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

// What assistive technology sees of the tab picker: a page-tab list whose
// page tabs are the segments, the chosen one selected.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(TabSegment* segment) : QAccessibleWidget(segment, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<TabSegment*>(widget())->isChecked();
        return state;
    }
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            static_cast<TabSegment*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

const QString pickerName = QStringLiteral("tabPicker");

QAccessibleInterface* pickerAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("QuorvelVardle::TabSegment")) {
        return new SegmentAccessible(static_cast<TabSegment*>(object));
    }
    if (object != nullptr && object->isWidgetType() && object->objectName() == pickerName &&
        className == QLatin1String("QWidget")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    }
    return nullptr;
}

bool takesFocus(const QWidget* widget) {
    return widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

// The list a widget is or lies in, or null.
RowList* listOf(QWidget* widget) {
    for (QWidget* each = widget; each != nullptr && !each->isWindow(); each = each->parentWidget()) {
        if (auto* list = qobject_cast<RowList*>(each)) return list;
    }
    return nullptr;
}

// The row of a list whose key (its display text) is `key`, or -1.
int rowWithKey(const RowList& list, const QString& key) {
    const QAbstractItemModel* model = list.model();
    if (model == nullptr) return -1;
    for (int row = 0, count = model->rowCount(); row < count; ++row) {
        if (model->index(row, 0).data().toString() == key) return row;
    }
    return -1;
}

} // namespace

// ---- TabSegment ----

TabSegment::TabSegment(Tab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setCheckable(true);
    setText(RootView::title(tab));
    setFont(Theme::font(TS::body));
    // Only the chosen segment is a stop of the Tab chain (see
    // RootView::updateTab): the picker is one control, as a group of radio
    // buttons is.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
}

QSize TabSegment::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {segmentIcon + 6 + textWidth + 24, segmentHeight};
}

QSize TabSegment::minimumSizeHint() const { return sizeHint(); }

void TabSegment::focusInEvent(QFocusEvent* event) {
    // The focus ring and the selection move together: focus given to any
    // segment (the window's first focus, Tab, Backtab) belongs to the
    // chosen one.
    QAbstractButton* chosen = group() ? group()->checkedButton() : nullptr;
    if (!isChecked() && chosen && chosen != this) {
        chosen->setFocus(event->reason());
        return;
    }
    QAbstractButton::focusInEvent(event);
}

void TabSegment::keyPressEvent(QKeyEvent* event) {
    // The arrows choose the neighbouring segment, which takes the focus
    // with the selection; there is no wrapping at either end.
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: step = -1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: step = 1; break;
    default: QAbstractButton::keyPressEvent(event); return;
    }
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    const int next = static_cast<int>(tab_) + step;
    QAbstractButton* neighbour = group() ? group()->button(next) : nullptr;
    if (neighbour != nullptr) neighbour->click();
    event->accept();
}

void TabSegment::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TabSegment::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TabSegment::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isChecked()) {
        // The chosen segment stands out as a raised card.
        painter.setPen(QPen(Theme::hairline(), 1));
        painter.setBrush(Theme::appearance() == Appearance::dark ? wash(0.16) : QColor(Qt::white));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    } else if (hovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash(0.05));
        painter.drawRoundedRect(box, 5, 5);
    }
    const QColor ink = isChecked() ? Theme::primary() : Theme::secondary();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int contentWidth = segmentIcon + 6 + textWidth;
    const int left = (width() - contentWidth) / 2;
    const QRectF icon(left, (height() - segmentIcon) / 2.0, segmentIcon, segmentIcon);
    QuorvelUI::Symbols::paint(painter, RootView::symbol(tab_), icon, ink);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRect(left + segmentIcon + 6, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 5, 5);
    }
}

// ---- RootView ----

QString RootView::title(Tab tab) {
    switch (tab) {
    case Tab::ports: return QStringLiteral("Ports");
    case Tab::containers: return QStringLiteral("Containers");
    case Tab::agents: return QStringLiteral("Agents");
    case Tab::history: return QStringLiteral("History");
    }
    return {};
}

QString RootView::symbol(Tab tab) {
    switch (tab) {
    case Tab::ports: return AppSymbols::network;
    case Tab::containers: return AppSymbols::shippingbox;
    case Tab::agents: return AppSymbols::cpu;
    case Tab::history: return AppSymbols::clockArrowCirclepath;
    }
    return {};
}

QString RootView::updatedText(Time time) {
    // The standard (medium) time style: hours, minutes and seconds, no date.
    return QStringLiteral("Updated ") + Format::clock(time, Format::Clock::medium);
}

std::optional<std::string> RootView::sheetID(const ViewModel& model) {
    if (model.pending()) {
        return "confirm-" + model.pending()->id();
    }
    if (model.notice()) {
        return "notice-" + uuidText(model.notice()->id);
    }
    return std::nullopt;
}

RootView::RootView(ViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    AppSymbols::registerAll();
    static const bool accessible = [] {
        QAccessible::installFactory(pickerAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("RootView"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::page());
    setPalette(background);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(new Divider(this));

    pages_ = new QStackedWidget(this);
    pages_->addWidget(new PortsView(model_));
    pages_->addWidget(new ContainersView(model_));
    pages_->addWidget(new AgentsView(model_));
    history_ = new HistoryView(model_);
    pages_->addWidget(history_);
    // Each time the History tab is shown its history is read again.
    history_->installEventFilter(this);
    stack->addWidget(pages_, 1);

    connect(&model_, &ViewModel::tabChanged, this, &RootView::updateTab);
    connect(&model_, &ViewModel::isWorkingChanged, this, &RootView::updateWorking);
    connect(&model_, &ViewModel::lastRefreshChanged, this, &RootView::updateRefreshTime);
    // A new pending action is always drawn anew, even when its id equals the
    // one shown: the sheet must describe what confirming will run.
    connect(&model_, &ViewModel::pendingChanged, this, [this] { routeSheet(model_.pending().has_value()); });
    connect(&model_, &ViewModel::noticeChanged, this, [this] { routeSheet(false); });
    updateTab();
    updateWorking();
    updateRefreshTime();
    routeSheet(false);
}

QWidget* RootView::makeHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(8);

    auto* track = new PickerTrack(header);
    track->setObjectName(pickerName);
    track->setMaximumWidth(pickerMaxWidth);
    track->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* picker = new QHBoxLayout(track);
    picker->setContentsMargins(0, 0, 0, 0);
    picker->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    for (Tab tab : allTabs) {
        auto* segment = new TabSegment(tab, track);
        segments_->addButton(segment, static_cast<int>(tab));
        picker->addWidget(segment);
    }
    connect(segments_, &QButtonGroup::idClicked, this, [this](int id) {
        const Tab chosen = static_cast<Tab>(id);
        if (chosen != model_.tab()) {
            model_.setTab(chosen);
        }
        // A model that keeps its tab keeps the picker on it.
        updateTab();
        // A click or an arrow key: the focus ring is where the selection is.
        segment(model_.tab())->setFocus(Qt::OtherFocusReason);
    });
    row->addWidget(track, 1);
    row->addStretch(0);

    spinner_ = new Spinner(14, header);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);

    updated_ = makeLabel(QString(), Theme::font(TS::caption), Tone::secondary, header);
    updated_->setObjectName(QStringLiteral("updated"));
    row->addWidget(updated_, 0, Qt::AlignVCenter);

    export_ = headerButton(AppSymbols::squareAndArrowUp, QStringLiteral("Export"),
                           QStringLiteral("Save what is running as a file"), header, new MenuButton);
    export_->setObjectName(QStringLiteral("export"));
    export_->setPopupMode(QToolButton::InstantPopup);
    export_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* menu = new QMenu(export_);
    menu->addAction(QStringLiteral("Markdown\u2026"), this, [this] { exportAs(ViewModel::ExportFormat::markdown); });
    menu->addAction(QStringLiteral("JSON\u2026"), this, [this] { exportAs(ViewModel::ExportFormat::json); });
    opensOnFirstLineByKeyboard(*menu);
    export_->setMenu(menu);
    row->addWidget(export_, 0, Qt::AlignVCenter);

    refresh_ = headerButton(AppSymbols::arrowClockwise, QString(), QStringLiteral("Refresh now"), header);
    refresh_->setObjectName(QStringLiteral("refresh"));
    refresh_->setAccessibleName(QStringLiteral("Refresh now"));
    // Never disabled: a press during a refresh starts another beside it.
    connect(refresh_, &QToolButton::clicked, this, [this] { model_.refresh(); });
    row->addWidget(refresh_, 0, Qt::AlignVCenter);

    // The application's menu: the desktop has no menu bar to hold it. Its
    // actions belong to the view too, so their shortcuts work while the menu
    // is closed.
    menu_ = headerButton(AppSymbols::line3Horizontal, QString(), QStringLiteral("Menu"), header, new SymbolMenuButton);
    menu_->setObjectName(QStringLiteral("menu"));
    menu_->setAccessibleName(QStringLiteral("Menu"));
    menu_->setPopupMode(QToolButton::InstantPopup);
    auto* appMenu = new QMenu(menu_);
    settingsAction_ = appMenu->addAction(QStringLiteral("Settings\u2026"), this, [this] { emit settingsRequested(); });
    settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsAction_->setShortcutContext(Qt::WindowShortcut);
    settingsAction_->setAutoRepeat(false);
    // A menu that drops from a button counts as a context menu, whose
    // shortcut texts the desktop may hide: these are shown.
    settingsAction_->setShortcutVisibleInContextMenu(true);
    quitAction_ = appMenu->addAction(QStringLiteral("Quit"), this, [this] { emit quitRequested(); });
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    quitAction_->setAutoRepeat(false);
    quitAction_->setShortcutVisibleInContextMenu(true);
    addAction(settingsAction_);
    addAction(quitAction_);
    // Find goes to the Ports search, from any tab.
    auto* find = new QAction(QStringLiteral("Find"), this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    find->setAutoRepeat(false);
    connect(find, &QAction::triggered, this, [this] {
        if (model_.tab() != Tab::ports) model_.setTab(Tab::ports);
        if (auto* ports = qobject_cast<PortsView*>(page(Tab::ports))) {
            ports->searchField()->setFocus(Qt::ShortcutFocusReason);
            ports->searchField()->selectAll();
        }
    });
    addAction(find);
    opensOnFirstLineByKeyboard(*appMenu);
    menu_->setMenu(appMenu);
    row->addWidget(menu_, 0, Qt::AlignVCenter);
    return header;
}

TabSegment* RootView::segment(Tab tab) const {
    return static_cast<TabSegment*>(segments_->button(static_cast<int>(tab)));
}

QWidget* RootView::page(Tab tab) const { return pages_->widget(static_cast<int>(tab)); }

QWidget* RootView::currentPage() const { return pages_->currentWidget(); }

void RootView::updateTab() {
    const Tab tab = model_.tab();
    TabSegment* chosen = segment(tab);
    const bool pickerHadFocus = std::ranges::any_of(allTabs, [this](Tab each) { return segment(each)->hasFocus(); });
    const bool changed = selectedTab_ != tab;
    const std::optional<Tab> before = std::exchange(selectedTab_, tab);
    chosen->setChecked(true);
    for (Tab each : allTabs) {
        segment(each)->setFocusPolicy(each == tab ? Qt::StrongFocus : Qt::NoFocus);
        if (changed && (each == tab || each == before) && QAccessible::isActive()) {
            // The selection of the page tabs left and chosen follows.
            QAccessible::State selected;
            selected.selected = true;
            QAccessibleStateChangeEvent event(segment(each), selected);
            QAccessible::updateAccessibility(&event);
        }
    }
    // A tab chosen elsewhere (the popover, a launch option) moves the ring
    // along when the picker has the keyboard.
    if (pickerHadFocus && !chosen->hasFocus()) {
        chosen->setFocus(Qt::OtherFocusReason);
    }
    // The page left and the page shown tell assistive technology of
    // themselves alone, not of each of their parts (hundreds, with a long
    // list in view).
    const Platform::AccessibleEvents::Quiet leaving(pages_->currentWidget());
    const Platform::AccessibleEvents::Quiet shown(page(tab));
    pages_->setCurrentIndex(static_cast<int>(tab));
}

void RootView::updateWorking() { spinner_->setVisible(model_.isWorking()); }

void RootView::updateRefreshTime() {
    const auto& time = model_.lastRefresh();
    updated_->setVisible(time.has_value());
    updated_->setText(time ? updatedText(*time) : QString());
}

void RootView::routeSheet(bool redraw) {
    const std::optional<std::string> wanted = sheetID(model_);
    if (wanted == sheetID_ && !(redraw && wanted)) {
        return;
    }
    if (!sheet_ && wanted) {
        // Where the keyboard was before the first sheet, to go back there.
        QWidget* focused = QApplication::focusWidget();
        focusBeforeSheet_ = focused && (focused == window() || window()->isAncestorOf(focused)) ? focused : nullptr;
        focusTrailBeforeSheet_ = focusBeforeSheet_ ? QuorvelUI::KeyboardPlace::trail(focusBeforeSheet_) : QStringList();
        rememberRow(focusBeforeSheet_);
    }
    const bool hadSheet = sheet_ != nullptr;
    // A new item replaces the sheet. The old one is taken away without
    // answering for it: the model has moved on.
    if (sheet_) {
        QDialog* old = sheet_;
        sheet_ = nullptr;
        old->hide();
        old->deleteLater();
    }
    sheetID_ = wanted;
    if (!wanted) {
        if (hadSheet) {
            returnFromSheet();
        }
        return;
    }
    QDialog* sheet = nullptr;
    if (model_.pending()) {
        sheet = new ConfirmSheet(model_, *model_.pending(), this);
    } else {
        sheet = new NoticeSheet(model_, *model_.notice(), this);
    }
    // Attached to the main window, over its top edge.
    sheet->setWindowFlags((sheet->windowFlags() & ~Qt::WindowType_Mask) | Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    // The sheet answers the model itself (its buttons, Escape, closing it):
    // the model then clears what it showed, and the next item follows.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            sheet->deleteLater();
            returnFromSheet();
        }
    });
    if (isVisible()) {
        showSheetOnScreen();
    }
}

void RootView::returnFromSheet() {
    // What changed while the sheet was up is laid out now, not at the next
    // turn of the event loop, so the body never shows blank.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* stack = layout()) {
        stack->activate();
    }
    update();
    if (!isVisible()) {
        return;
    }
    QWidget* target = focusBeforeSheet_.data();
    if (!target || !takesFocus(target)) {
        // A row's button or a list: the same button of the same row, else
        // the list, on its current row (the neighbour of a row that went).
        target = rowTarget();
    }
    if ((!target || !takesFocus(target)) && !focusTrailBeforeSheet_.isEmpty() && !listBeforeSheet_) {
        // The widget was made anew meanwhile (a refresh rebuilt its card or
        // its row): the one that stands in its place.
        target = QuorvelUI::KeyboardPlace::withTrail(window(), focusTrailBeforeSheet_, takesFocus);
    }
    if (!target || !takesFocus(target)) {
        // Nothing stands in its place: the chosen tab's segment.
        target = segment(model_.tab());
    }
    focusBeforeSheet_ = nullptr;
    focusTrailBeforeSheet_.clear();
    listBeforeSheet_ = nullptr;
    // The window's focus widget now, so the keyboard lands there as soon as
    // the window is active again.
    target->setFocus(Qt::OtherFocusReason);
    if (auto* list = qobject_cast<RowList*>(target); list != nullptr && list->currentRow() >= 0) {
        list->showRow(list->currentRow());
    }
    // Where the sheet was the active window (the user was in this program),
    // the main window takes activation back once the sheet has finished
    // hiding (a window manager may not do it). A sheet that went while
    // another program had the focus leaves the focus there.
    Platform::WindowFocus::takeBack(*window());
    QTimer::singleShot(0, this, [this, keep = QPointer<QWidget>(target)] {
        if (sheet_ || !window()->isVisible()) {
            return;
        }
        if (keep) {
            keep->setFocus(Qt::OtherFocusReason);
        }
    });
}

void RootView::rememberRow(QWidget* focused) {
    listBeforeSheet_ = focused ? listOf(focused) : nullptr;
    rowBeforeSheet_.clear();
    rowActionBeforeSheet_ = QuorvelUI::KeyboardPlace();
    RowList* list = listBeforeSheet_.data();
    if (list == nullptr || list->model() == nullptr) return;
    int row = list->currentRow();
    if (focused != list) {
        const auto [first, last] = list->rowsInView();
        for (int each = first; each <= last; ++each) {
            QWidget* widget = list->rowWidget(each);
            if (widget != nullptr && widget->isAncestorOf(focused)) {
                row = each;
                rowActionBeforeSheet_ = QuorvelUI::KeyboardPlace::take(focused, RowList::rowActions(widget));
                break;
            }
        }
        // The row whose button opened the sheet is the list's current row
        // (a click on the button leaves it where it was): should the row
        // go, its neighbour takes its place.
        if (row >= 0 && row != list->currentRow()) list->setCurrentRow(row);
    }
    if (row >= 0) rowBeforeSheet_ = list->model()->index(row, 0).data().toString();
}

QWidget* RootView::rowTarget() const {
    RowList* list = listBeforeSheet_.data();
    if (list == nullptr || !takesFocus(list)) return nullptr;
    const int row = rowBeforeSheet_.isEmpty() ? -1 : rowWithKey(*list, rowBeforeSheet_);
    if (QWidget* widget = row >= 0 ? list->rowWidget(row) : nullptr) {
        QWidget* action = rowActionBeforeSheet_.in(RowList::rowActions(widget));
        if (action != nullptr && takesFocus(action)) return action;
    }
    // The row went (or its button did): the list's current row, which
    // the list moved to a neighbour. A list without rows has no place for
    // the keyboard.
    return list->model() != nullptr && list->model()->rowCount() > 0 ? list : nullptr;
}

void RootView::exportAs(ViewModel::ExportFormat format) {
    std::optional<ViewModel::ExportFile> file = model_.exportFile(format);
    if (!file) {
        return;
    }
    const bool json = format == ViewModel::ExportFormat::json;
    // A separate window, not attached to the main window, that does not block it.
    auto* panel = new QFileDialog(this, QStringLiteral("Export"));
    panel->setWindowFlags((panel->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    panel->setWindowModality(Qt::NonModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // One for the life of the process: the panels' models may ask it for as
    // long as they exist.
    static auto* const iconProvider = new NameOnlyIconProvider;
    panel->setIconProvider(iconProvider);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(json ? QStringLiteral("JSON (*.json)") : QStringLiteral("Markdown (*.md)"));
    panel->setDefaultSuffix(json ? QStringLiteral("json") : QStringLiteral("md"));
    panel->setDirectory(QDir::homePath());
    panel->selectFile(QString::fromStdString(file->name));
    connect(panel, &QFileDialog::fileSelected, this, [this, file = std::move(*file)](const QString& path) {
        // OK without a location does nothing.
        if (!path.isEmpty()) {
            model_.saveExport(file, path.toStdString());
        }
    });
    savePanel_ = panel;
    // Opened by the user's own act (the menu item); a Return held as it
    // closes presses nothing beneath it (Platform/Qt/KeyGate.h).
    Platform::WindowFocus::showAsked(*panel);
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sheet keeps to the top centre of the window as it moves and resizes.
    window()->installEventFilter(this);
    model_.setIsWindowOpen(true);
    model_.setIsVisible(true);
    // A sheet the window had while hidden (or that its content was made
    // anew with) shows once the window itself is on the screen: a window
    // manager that meets the sheet before the window it belongs to takes it
    // for a window of its own, and a task bar gives it an entry of its own.
    showSheetOnScreen();
}

void RootView::showSheetOnScreen() {
    QWindow* handle = window()->windowHandle();
    // A window kept off the screen (drawn to an image) is never exposed.
    if (handle != nullptr && !handle->isExposed() && !window()->testAttribute(Qt::WA_DontShowOnScreen)) {
        handle->installEventFilter(this);
    } else {
        showPendingSheet();
    }
}

void RootView::showPendingSheet() {
    if (QDialog* sheet = sheet_.data(); sheet != nullptr && !sheet->isVisible() && isVisible()) {
        // Another program keeps the focus: the sheet takes it only where the
        // user is in this program or has asked for its window.
        Platform::WindowFocus::showUnasked(*sheet);
    }
}

void RootView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.setIsWindowOpen(false);
    model_.setIsVisible(false);
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (auto* handle = qobject_cast<QWindow*>(watched); handle != nullptr && event->type() == QEvent::Expose) {
        if (handle->isExposed()) {
            handle->removeEventFilter(this);
            // After the window has taken the exposure itself.
            QTimer::singleShot(0, this, &RootView::showPendingSheet);
        }
    } else if (watched == history_ && event->type() == QEvent::Show) {
        model_.loadHistory();
    } else if (watched == window() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        if (QDialog* sheet = sheet_.data(); sheet != nullptr && sheet->isVisible()) {
            placeAsSheet(*sheet);
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace QuorvelVardle
