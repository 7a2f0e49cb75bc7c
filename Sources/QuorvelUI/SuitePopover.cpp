#include "QuorvelUI/SuitePopover.h"

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteRowsView.h"

#include "Platform/Qt/KeyGate.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace QuorvelUI {

using QuorvelSuite::MetricRef;
using QuorvelSuite::SuiteSettings;

namespace {

// Marks the buttons that open an installed app (drawn as links).
constexpr const char* linkProperty = "quorvelSuiteLink";

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, SuiteRowsView::secondaryColor(parent->palette()));
    line->setPalette(palette);
    return line;
}

QLabel* heading(const QString& words, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    label->setFont(SuiteRowsView::captionFont(parent->font(), QFont::Medium));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, SuiteRowsView::secondaryColor(parent->palette()));
    label->setPalette(palette);
    return label;
}

// A picker as assistive technology sees it: a combo box named by its own
// name ("Menu bar value 1"), labelled by its title, whose value and text are
// the choice it shows (a reader reads a closed combo box's choice from its
// text), with the list of choices as its one child. The toolkit's own combo
// box would be named by its choice.
class PickerAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PickerAccessible(QComboBox* picker) : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    QComboBox* picker() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return picker()->currentText();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = picker()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == picker()->view() ? 0 : -1;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text: the choice shown, read only, selected as a whole (a reader
    // speaks a new text that comes selected, see Picker::tellChoice).
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = index == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return characterCount() > 0 ? 1 : 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString shown = picker()->currentText();
        if (end < 0 || end > shown.size()) end = static_cast<int>(shown.size());
        start = std::clamp(start, 0, end);
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(picker()->currentText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }
};

// A picker: a combo box that assistive technology sees as above, whose open
// list chooses on Return, Enter and Space and closes on Escape, once per key,
// and only the list. The toolkit's list acts on the key's shortcut override,
// sent to the window that has the keyboard; inside the tray's popup, which
// holds the keyboard, that window is the list's only once the window system
// has given it the focus (a matter of timing, lost more often with a screen
// reader, which holds each key press back and hands it over later):
// - the override reached the list: the list chose and closed, and the key
//   press went on to the picker, which has the keyboard again: Return opened
//   the list once more, Escape closed the popover with it;
// - it reached the picker: the list got the key press alone, stayed open
//   and chose nothing.
// So the picker chooses on the key press itself (the entry the keyboard is
// on: current, the list closed, activated, as the list's own choice does),
// never by handing the list a key of its own making, which the key gate
// would judge as a second press; and the press of a key whose override
// closed the list reaches nothing.
class Picker final : public QComboBox {
public:
    explicit Picker(QWidget* parent) : QComboBox(parent) {
        // An interface the toolkit made while the picker was being made is
        // made again, as a picker's.
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
        if (made != nullptr && dynamic_cast<PickerAccessible*>(made) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
        view()->installEventFilter(this);
    }

    // The list opens and closes: told as the picker's expanded state.
    void showPopup() override {
        closedBy_ = 0;
        QComboBox::showPopup();
        tellExpanded();
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        tellExpanded();
        // A choice made in the list comes right after it closes.
        justClosed_ = true;
        QTimer::singleShot(0, this, [this] { justClosed_ = false; });
    }

    // A change of choice, told as the picker's new text: a reader takes no
    // name change of a combo box and the toolkit offers no selection of its
    // entries to read, but it speaks a text inserted selected. (Told as a
    // replacement, the old text's removal would be spoken first, as
    // "selection deleted".) A choice made in the list is not told so: the
    // keyboard's return to the picker tells it, with its value.
    void tellChoice() {
        const QString before = std::exchange(told_, currentText());
        if (before == told_ || justClosed_ || !isVisible()) return;
        QAccessibleTextInsertEvent event(this, 0, told_);
        QAccessible::updateAccessibility(&event);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const int closedBy = std::exchange(closedBy_, 0);
            if (closedBy != 0 && key->key() == closedBy && !key->isAutoRepeat()) {
                key->accept();
                return true;
            }
        }
        return QComboBox::event(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view() || !view()->isVisible()) return QComboBox::eventFilter(watched, event);
        const bool press = event->type() == QEvent::KeyPress;
        if (!press && event->type() != QEvent::ShortcutOverride) return QComboBox::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const int pressed = modifiers == Qt::NoModifier ? key->key() : 0;
        if (!press) {
            // The list acts on this override (Return, Enter, Escape); the
            // press that follows finds the picker.
            if (pressed == Qt::Key_Return || pressed == Qt::Key_Enter || pressed == Qt::Key_Escape) {
                closedBy_ = pressed;
            }
            return QComboBox::eventFilter(watched, event);
        }
        switch (pressed) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            chooseFromList();
            closedBy_ = 0;
            key->accept();
            return true;
        case Qt::Key_Escape:
            // The list alone closes; the popover stays.
            hidePopup();
            closedBy_ = 0;
            key->accept();
            return true;
        default:
            return QComboBox::eventFilter(watched, event);
        }
    }

private:
    // The entry the keyboard is on in the open list becomes the choice, as
    // the list's own Return makes it: the list closes, then the choice is
    // made current and activated (also when it was current already).
    void chooseFromList() {
        const QModelIndex entry = view()->currentIndex();
        hidePopup();
        if (!entry.isValid() || !(entry.flags() & Qt::ItemIsEnabled)) return;
        const int index = entry.row();
        setCurrentIndex(index);
        emit activated(index);
        emit textActivated(itemText(index));
    }

    // The key whose override closed the list, until its press comes.
    int closedBy_ = 0;
    // The list closed in the event being handled.
    bool justClosed_ = false;
    // The choice told last.
    QString told_;

    void tellExpanded() {
        QAccessible::State changed;
        changed.expanded = true;
        changed.collapsed = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
};

// (A class without a meta-object of its own asks by its base's name.)
QAccessibleInterface* pickerAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) return nullptr;
    if (auto* picker = dynamic_cast<Picker*>(object)) return new PickerAccessible(picker);
    return nullptr;
}

void tellChoice(QComboBox* picker) {
    if (auto* made = dynamic_cast<Picker*>(picker)) made->tellChoice();
}

// The current list of slot values: the stored choice, else what shows now.
std::vector<MetricRef> currentList(const SuiteSettings& settings, const MenuBarValues& shown) {
    if (settings.menuBarValues) return *settings.menuBarValues;
    std::vector<MetricRef> refs;
    for (const auto& [ref, metric] : shown) refs.push_back(ref);
    return refs;
}

} // namespace

std::vector<std::pair<MetricRef, QString>> SuitePopover::choices(const std::vector<QuorvelSuite::SuiteRow>& rows) {
    std::vector<std::pair<MetricRef, QString>> all;
    for (const QuorvelSuite::SuiteRow& row : rows) {
        const QuorvelSuite::GlanceRecord* record = row.record();
        if (record == nullptr) continue;
        for (const QuorvelSuite::GlanceMetric& metric : record->metrics) {
            all.emplace_back(MetricRef(record->app, metric.id),
                             text(QuorvelSuite::shortName(record->app)) + QStringLiteral(": ") +
                                 QString::fromStdString(metric.label));
        }
    }
    return all;
}

std::optional<MetricRef> SuitePopover::slotValue(const SuiteSettings& settings, const MenuBarValues& shown, int slot) {
    const std::vector<MetricRef> list = currentList(settings, shown);
    if (slot < 0 || static_cast<std::size_t>(slot) >= list.size()) return std::nullopt;
    return list[static_cast<std::size_t>(slot)];
}

SuiteSettings SuitePopover::withSlot(const SuiteSettings& settings, const MenuBarValues& shown, int slot,
                                     const std::optional<MetricRef>& value) {
    std::vector<MetricRef> list = currentList(settings, shown);
    const MetricRef placeholder(QuorvelSuite::SuiteApp::vardle, std::string());
    const auto index = static_cast<std::size_t>(std::max(0, slot));
    while (list.size() <= index) list.push_back(placeholder);
    list[index] = value.value_or(placeholder);
    std::erase_if(list, [](const MetricRef& ref) { return ref.metric.empty(); });
    SuiteSettings changed = settings;
    changed.menuBarValues = list;
    return changed;
}

std::optional<QStringList> SuitePopover::execCommand(const QString& desktopFile) {
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QStringLiteral("Exec="))) continue;
        QStringList words = QProcess::splitCommand(line.mid(5));
        QStringList command;
        for (QString word : words) {
            // Field codes stand for files, URLs, icons and names handed over by
            // a launcher; this launch hands none.
            if (word.size() == 2 && word[0] == QLatin1Char('%') && word[1] != QLatin1Char('%')) continue;
            word.replace(QStringLiteral("%%"), QStringLiteral("%"));
            command.append(word);
        }
        if (command.isEmpty()) return std::nullopt;
        return command;
    }
    return std::nullopt;
}

bool SuitePopover::launch(const QString& desktopFile) {
    const auto command = execCommand(desktopFile);
    if (!command) return false;
    QStringList arguments = *command;
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}

std::vector<SuitePopover::InstalledApp> SuitePopover::installedApps() {
    std::vector<InstalledApp> found;
    for (const QuorvelSuite::SuiteApp app : QuorvelSuite::allSuiteApps) {
        const QString name =
            QStringLiteral("applications/") + QString::fromStdString(QuorvelSuite::bundleIdentifier(app)) + ".desktop";
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, name);
        if (!path.isEmpty() && execCommand(path)) found.push_back({app, path});
    }
    return found;
}

SuitePopover::SuitePopover(SuiteModel& suite, QWidget* parent, GlobalHotKey::ReasonSource hotKeyReason)
    : QWidget(parent),
      suite_(suite),
      hotKeyReason_(hotKeyReason ? std::move(hotKeyReason) : GlobalHotKey::ReasonSource(&GlobalHotKey::unavailableReason)) {
    static const bool accessible = [] {
        QAccessible::installFactory(pickerAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFixedWidth(300);
    // (Return and Enter press the button the keyboard is on, as Space does:
    // Platform/Qt/KeyGate.h.)
    // The ring follows the keyboard from control to control.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* from, QWidget* to) {
        if (isAncestorOf(from) || isAncestorOf(to)) update();
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    rows_ = new SuiteRowsView(suite_, true, this);
    layout->addWidget(rows_);
    layout->addWidget(divider(this));

    auto* menuBar = new QVBoxLayout;
    menuBar->setSpacing(6);
    menuBar->addWidget(heading(tr("Show in menu bar"), this));
    for (int slot = 0; slot < 2; ++slot) {
        auto* line = new QHBoxLayout;
        auto* title = new QLabel(tr("Value %1").arg(slot + 1), this);
        line->addWidget(title);
        auto* picker = new Picker(this);
        picker->setObjectName(QStringLiteral("slot%1").arg(slot));
        picker->setAccessibleName(tr("Menu bar value %1").arg(slot + 1));
        // A Tab stop: Space, F4 or Alt+Down opens it, the arrows choose.
        picker->setFocusPolicy(Qt::StrongFocus);
        title->setBuddy(picker);
        line->addWidget(picker, 1);
        menuBar->addLayout(line);
        pickers_[slot] = picker;
        connect(picker, &QComboBox::currentIndexChanged, this, [picker] { tellChoice(picker); });
        connect(picker, &QComboBox::activated, this, [this, slot, picker](int index) {
            std::optional<MetricRef> value;
            if (index > 0) {
                const QStringList parts = picker->itemData(index).toStringList();
                if (const auto app = QuorvelSuite::suiteAppFromRawValue(parts.value(0).toStdString())) {
                    value = MetricRef(*app, parts.value(1).toStdString());
                }
            }
            suite_.setSettings(withSlot(suite_.settings(), suite_.menuBarValues(), slot, value));
        });
    }
    layout->addLayout(menuBar);

    auto* floatingLine = new QHBoxLayout;
    floating_ = new QCheckBox(tr("Show floating bar"), this);
    floating_->setFocusPolicy(Qt::StrongFocus);
    connect(floating_, &QCheckBox::clicked, this, [this](bool on) {
        SuiteSettings settings = suite_.settings();
        settings.floatingVisible = on;
        suite_.setSettings(settings);
        refresh();
    });
    floatingLine->addWidget(floating_);
    floatingLine->addStretch(1);
    shortcut_ = heading(GlobalHotKey::displayName(), this);
    floatingLine->addWidget(shortcut_);
    layout->addLayout(floatingLine);
    layout->addWidget(divider(this));

    apps_ = new QVBoxLayout;
    apps_->setSpacing(4);
    apps_->addWidget(heading(tr("Quorvel apps"), this));
    layout->addLayout(apps_);

    // After the rows view's own rebuild (connected first, in its constructor).
    connect(&suite_, &SuiteModel::rowsChanged, this, &SuitePopover::refresh);
    connect(&suite_, &SuiteModel::settingsChanged, this, &SuitePopover::refresh);
    refresh();
}

std::vector<QWidget*> SuitePopover::tabStops() const {
    std::vector<QWidget*> stops;
    // The rows' "Open" buttons, top to bottom, then the pickers, the switch
    // and the apps' links, as they stand on the page.
    // (made in the rows' order).
    for (QPushButton* open : rows_->findChildren<QPushButton*>(QStringLiteral("open"))) stops.push_back(open);
    stops.push_back(pickers_[0]);
    stops.push_back(pickers_[1]);
    stops.push_back(floating_);
    for (int i = 1; i < apps_->count(); ++i) {
        if (QWidget* link = apps_->itemAt(i)->widget()) stops.push_back(link);
    }
    return stops;
}

void SuitePopover::orderTabStops() {
    const std::vector<QWidget*> stops = tabStops();
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void SuitePopover::refresh() {
    const std::vector<QuorvelSuite::SuiteRow> rows = suite_.rows();
    const SuiteSettings settings = suite_.settings();
    const MenuBarValues shown = suite_.menuBarValues();
    const auto all = choices(rows);
    for (int slot = 0; slot < 2; ++slot) {
        QComboBox* picker = pickers_[slot];
        // The entries: "None", then every choice with its app and metric.
        std::vector<std::pair<QString, QStringList>> entries{{tr("None"), QStringList()}};
        const std::optional<MetricRef> selected = slotValue(settings, shown, slot);
        int current = 0;
        for (const auto& [ref, label] : all) {
            entries.emplace_back(label, QStringList{text(QuorvelSuite::rawValue(ref.app)), QString::fromStdString(ref.metric)});
            if (selected && *selected == ref && current == 0) current = static_cast<int>(entries.size()) - 1;
        }
        const QSignalBlocker quiet(picker);
        // A refresh of the rows leaves entries that stay as they are: an
        // open list keeps the entry the keyboard is on (Return and Space
        // choose it), and nothing is told that did not change.
        bool same = picker->count() == static_cast<int>(entries.size());
        for (int i = 0; same && i < picker->count(); ++i) {
            const auto& [label, entry] = entries[static_cast<std::size_t>(i)];
            same = picker->itemText(i) == label && picker->itemData(i).toStringList() == entry;
        }
        if (!same) {
            QAbstractItemView* list = picker->view();
            const bool open = list->isVisible();
            const QStringList onEntry = open ? picker->itemData(list->currentIndex().row()).toStringList() : QStringList();
            const QString onText = open ? picker->itemText(list->currentIndex().row()) : QString();
            picker->clear();
            for (const auto& [label, entry] : entries) {
                if (entry.isEmpty()) {
                    picker->addItem(label);
                } else {
                    picker->addItem(label, entry);
                }
            }
            if (open) {
                int at = current;
                for (int i = 0; i < picker->count(); ++i) {
                    if (picker->itemText(i) == onText && picker->itemData(i).toStringList() == onEntry) at = i;
                }
                picker->setCurrentIndex(current);
                list->setCurrentIndex(picker->model()->index(at, picker->modelColumn()));
            }
        }
        if (picker->currentIndex() != current) picker->setCurrentIndex(current);
        tellChoice(picker);
    }
    const QSignalBlocker quiet(floating_);
    floating_->setChecked(settings.floatingVisible);
    // The shortcut is shown only where it can work (not on Wayland, not
    // while another program holds it).
    const bool hasShortcut = !hotKeyReason_();
    shortcut_->setVisible(hasShortcut);
    const QString switchName = hasShortcut ? tr("Show floating bar, shortcut ") + GlobalHotKey::displayName()
                                           : tr("Show floating bar");
    if (floating_->accessibleName() != switchName) floating_->setAccessibleName(switchName);
    orderTabStops();
}

void SuitePopover::fillApps() {
    while (apps_->count() > 1) {
        QLayoutItem* item = apps_->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const InstalledApp& installed : installedApps()) {
        const QString name = text(QuorvelSuite::displayName(installed.app));
        auto* link = new QPushButton(name, this);
        link->setObjectName(text(QuorvelSuite::rawValue(installed.app)));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFocusPolicy(Qt::StrongFocus);
        link->setAccessibleName(tr("Open ") + name);
        link->setProperty(linkProperty, true);
        const QString file = installed.desktopFile;
        connect(link, &QPushButton::clicked, this, [file] { launch(file); });
        apps_->addWidget(link);
    }
    colourLinks();
    orderTabStops();
}

void SuitePopover::colourLinks() {
    // A style sheet fixes its colour when it is set: it is set again from
    // the palette in force whenever that changes. The keyboard's ring is a
    // frame in the link's colour, kept clear of the text by the padding it
    // always has.
    const QString ink = palette().color(QPalette::Link).name();
    const QString sheet = QStringLiteral("QPushButton { text-align: left; padding: 1px 3px;"
                                         " border: 1px solid transparent; border-radius: 3px; color: %1; }"
                                         "QPushButton:focus { border-color: %1; }")
                              .arg(ink);
    for (QPushButton* link : findChildren<QPushButton*>()) {
        if (link->property(linkProperty).toBool() && link->styleSheet() != sheet) link->setStyleSheet(sheet);
    }
}

void SuitePopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fillApps();
    // It opens with the keyboard on its first control, every time, not on
    // the one it was closed on: set as the popup shows, before the popup
    // gives the keyboard to the control it remembers, so that a reader
    // hears of one control only, where Tab starts.
    const std::vector<QWidget*> stops = tabStops();
    if (!stops.empty()) stops.front()->setFocus(Qt::PopupFocusReason);
}

void SuitePopover::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || !isAncestorOf(focused) || !focused->isVisible() ||
        focused->property(linkProperty).toBool()) {
        return;
    }
    // Drawn beneath the control, in the room around it: the colour of the
    // palette in force, read now.
    const QRectF around = QRectF(QRect(focused->mapTo(this, QPoint(0, 0)), focused->size())).adjusted(-2, -2, 2, 2);
    QColor ring = palette().color(QPalette::Highlight);
    ring.setAlphaF(0.85f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(around, 5, 5);
}

void SuitePopover::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) colourLinks();
}

} // namespace QuorvelUI
