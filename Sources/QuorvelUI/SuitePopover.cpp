#include "QuorvelUI/SuitePopover.h"

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteRowsView.h"

#include "Platform/Qt/KeyGate.h"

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
    setFixedWidth(300);
    // Return and Enter press the button the keyboard is on, as Space does.
    Platform::KeyGate::popover(*this);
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
        auto* picker = new QComboBox(this);
        picker->setObjectName(QStringLiteral("slot%1").arg(slot));
        picker->setAccessibleName(tr("Menu bar value %1").arg(slot + 1));
        // A Tab stop: Space, F4 or Alt+Down opens it, the arrows choose.
        picker->setFocusPolicy(Qt::StrongFocus);
        title->setBuddy(picker);
        line->addWidget(picker, 1);
        menuBar->addLayout(line);
        pickers_[slot] = picker;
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
        const QSignalBlocker quiet(picker);
        picker->clear();
        picker->addItem(tr("None"));
        const std::optional<MetricRef> selected = slotValue(settings, shown, slot);
        int current = 0;
        for (const auto& [ref, label] : all) {
            picker->addItem(label, QStringList{text(QuorvelSuite::rawValue(ref.app)), QString::fromStdString(ref.metric)});
            if (selected && *selected == ref && current == 0) current = picker->count() - 1;
        }
        picker->setCurrentIndex(current);
    }
    const QSignalBlocker quiet(floating_);
    floating_->setChecked(settings.floatingVisible);
    // The shortcut is shown only where it can work (not on Wayland, not
    // while another program holds it).
    const bool hasShortcut = !hotKeyReason_();
    shortcut_->setVisible(hasShortcut);
    floating_->setAccessibleName(hasShortcut ? tr("Show floating bar, shortcut ") + GlobalHotKey::displayName()
                                             : tr("Show floating bar"));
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
    // It opens with the keyboard on its first control (once its window has
    // taken the keyboard), so that a reader names where Tab starts.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() || isAncestorOf(QApplication::focusWidget())) return;
        const std::vector<QWidget*> stops = tabStops();
        if (!stops.empty()) stops.front()->setFocus(Qt::PopupFocusReason);
    });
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
