#include "QuorvelVardle/Views/ContainersView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "Common/ByteCountText.h"
#include "QuorvelUI/Symbols.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelUI/KeyboardPlace.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;
using VardleCore::ContainerAction;
using VardleCore::ContainerInfo;

QString q(const std::string& text) { return QString::fromStdString(text); }

QString byteText(std::uint64_t bytes) { return Format::bytes(bytes); }
QString byteText(std::int64_t bytes) { return byteText(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))); }
QString byteText(const std::optional<std::uint64_t>& bytes) {
    return bytes ? byteText(*bytes) : QStringLiteral("\u2014");
}

// Room at the sides of the container rows for their focus ring.
constexpr int ringRoom = RowList::focusRingOutset;

QString plural(std::size_t n, const QString& word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

ContainerRequest makeRequest(const RuntimeState& runtime, ContainerAction action, std::string title,
                             std::string detail, std::vector<std::string> items, bool destructive) {
    ContainerRequest request;
    request.id = QUuid::createUuid();
    request.runtime = runtime.info;
    request.action = std::move(action);
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.items = std::move(items);
    request.destructive = destructive;
    return request;
}

std::vector<ContainerInfo> stoppedContainers(const RuntimeState& runtime) {
    std::vector<ContainerInfo> stopped;
    for (const ContainerInfo& container : runtime.containers) {
        if (container.isStopped()) {
            stopped.push_back(container);
        }
    }
    return stopped;
}

// The parts of a card beside its container rows keep in line with the header
// and with the rows' contents; the rows reach into the card's padding by as
// much as their focus ring needs.
QWidget* inLine(QWidget* part) {
    const QMargins margins = part->contentsMargins();
    part->setContentsMargins(ringRoom, margins.top(), ringRoom, margins.bottom());
    return part;
}

} // namespace

// ---- Requests ----

ContainerRequest RuntimeCard::stopRequest(const RuntimeState& runtime, const ContainerInfo& container) {
    return makeRequest(runtime, ContainerAction::stopContainer(container.id),
                       "Stop container " + container.name() + "?",
                       "Sends the polite stop request (SIGTERM) and waits up to 10 s. It is never forced.",
                       {container.name()}, false);
}

ContainerRequest RuntimeCard::removeStoppedRequest(const RuntimeState& runtime) {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (const ContainerInfo& container : stoppedContainers(runtime)) {
        ids.push_back(container.id);
        names.push_back(container.name());
    }
    const std::size_t n = ids.size();
    return makeRequest(runtime, ContainerAction::removeStoppedContainers(std::move(ids)),
                       "Remove " + std::to_string(n) + " stopped containers?",
                       "Only these stopped containers are removed. Their volumes are kept.", std::move(names), true);
}

ContainerRequest RuntimeCard::removeDanglingRequest(const RuntimeState& runtime) {
    const std::vector<std::string> ids = runtime.sizes ? runtime.sizes->danglingImageIDs : std::vector<std::string>{};
    std::vector<std::string> items;
    for (std::string id : ids) {
        for (std::size_t at = id.find("sha256:"); at != std::string::npos; at = id.find("sha256:")) {
            id.erase(at, 7);
        }
        // Image ids are hexadecimal: the first 12 bytes are 12 characters.
        items.push_back(id.substr(0, 12));
    }
    return makeRequest(runtime, ContainerAction::removeDanglingImages(ids),
                       "Remove " + std::to_string(ids.size()) + " untagged images?",
                       "Images with no name that nothing refers to.", std::move(items), true);
}

ContainerRequest RuntimeCard::clearBuildCacheRequest(const RuntimeState& runtime) {
    const std::int64_t reclaimable = runtime.sizes ? runtime.sizes->usage.reclaimableBuildCache() : 0;
    return makeRequest(runtime, ContainerAction::clearBuildCache(), "Clear the build cache?",
                       "Clears build cache that nothing is using, up to " + byteText(reclaimable).toStdString() +
                           ". The command reports what it actually freed; cache that is still referenced is kept.",
                       {}, true);
}

ContainerRequest RuntimeCard::removeVolumeRequest(const RuntimeState& runtime, const std::string& volume) {
    return makeRequest(runtime, ContainerAction::removeVolume(volume), "Remove volume " + volume + "?",
                       "The data in this volume is deleted and cannot be brought back.", {volume}, true);
}

QString RuntimeCard::portsText(const ContainerInfo& container) {
    std::set<std::uint16_t> ports;
    for (const VardleCore::PublishedPort& port : container.ports) {
        if (port.publicPort) {
            ports.insert(*port.publicPort);
        }
    }
    QStringList words;
    for (std::uint16_t port : ports) {
        words << QStringLiteral(":%1").arg(port);
    }
    return words.join(QLatin1Char(' '));
}

// ---- The card ----

RuntimeCard::Case RuntimeCard::caseOf(const RuntimeState& runtime) {
    if (runtime.info.remoteEndpoint) {
        return Case::remote;
    }
    if (runtime.info.isRunning && runtime.info.socketPath) {
        return Case::measurable;
    }
    return Case::notRunning;
}

RuntimeCard::RuntimeCard(ViewModel& model, RuntimeState runtime, QWidget* parent, RowList* rows)
    : QWidget(parent), model_(model), runtime_(std::move(runtime)), rows_(rows) {
    setObjectName(QStringLiteral("RuntimeCard"));
    const Case kind = caseOf(runtime_);
    Pill* pill = nullptr;
    QVBoxLayout* stack = nullptr;
    QWidget* content = makePlainBox(stack, 14);
    const QFont callout = Theme::font(TS::callout);
    switch (kind) {
    case Case::remote: {
        pill = new Pill(QStringLiteral("Remote"), Theme::secondary());
        QLabel* text = makeWrappingLabel(QStringLiteral("Remote context (") + q(*runtime_.info.remoteEndpoint) +
                                             QStringLiteral("). Listed only; Vardle does not measure or change it."),
                                         Theme::font(TS::body), Tone::secondary);
        text->setObjectName(QStringLiteral("remote"));
        stack->addWidget(text);
        break;
    }
    case Case::measurable: {
        pill = new Pill(QStringLiteral("Running"), Theme::good());
        summary_ = inLine(summary());
        stack->addWidget(summary_);
        if (runtime_.error) {
            error_ = makeWrappingLabel(q(*runtime_.error), callout);
            setTextColor(error_, Theme::attention());
            error_->setObjectName(QStringLiteral("error"));
            stack->addWidget(inLine(error_));
        }
        if (QWidget* list = containerList()) {
            stack->addWidget(list);
            // Shown or hidden once in the card: a list shown before it has
            // a parent would be a window of its own, as tall as all its
            // rows, and make a widget for every one of them.
            list->setVisible(list_ != nullptr);
        }
        cleanup_ = inLine(cleanup());
        stack->addWidget(cleanup_);
        break;
    }
    case Case::notRunning: {
        pill = new Pill(QStringLiteral("Not running"), Theme::secondary());
        QLabel* text = makeLabel(QStringLiteral("Not running. Vardle never starts a runtime."), Theme::font(TS::body),
                                 Tone::secondary);
        text->setObjectName(QStringLiteral("notRunning"));
        stack->addWidget(text);
        QLabel* disk = makeLabel(QStringLiteral("Disk image on this computer: ") + byteText(runtime_.macDiskBytes), callout,
                                 Tone::secondary);
        disk->setObjectName(QStringLiteral("diskLine"));
        stack->addWidget(disk);
        break;
    }
    }
    pill->setObjectName(QStringLiteral("status"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(q(runtime_.info.displayName), pill, content);
    if (kind == Case::measurable) card->setContentBleed(ringRoom);
    layout->addWidget(card);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

bool RuntimeCard::takeState(const RuntimeState& fresh) {
    // A card of another kind, title or set of parts is made anew.
    if (!canTake(fresh)) return false;
    if (fresh == runtime_) return true;
    const RuntimeState before = std::exchange(runtime_, fresh);
    // The rows change by difference: a row that stays keeps its widget and
    // whatever focus it holds.
    static_cast<ContainerRowsModel*>(rows_->model())->update(runtime_.containers);
    list_ = runtime_.containers.empty() ? nullptr : rows_;
    if (rows_->isVisibleTo(this) != (list_ != nullptr)) rows_->setVisible(list_ != nullptr);
    if (error_ != nullptr) error_->setText(q(*runtime_.error));
    if (before.running() != runtime_.running() || before.stopped() != runtime_.stopped() ||
        before.macDiskBytes != runtime_.macDiskBytes || before.sizes != runtime_.sizes) {
        summary_ = replacePart(summary_, inLine(summary()));
    }
    if (before.stopped() != runtime_.stopped() || before.sizes != runtime_.sizes) fillCleanup();
    return true;
}

QWidget* RuntimeCard::replacePart(QWidget* old, QWidget* fresh) {
    // The focus on one of the old part's buttons goes straight to the same
    // button of the new part (by name, and place among those so named).
    QWidget* same = QuorvelUI::KeyboardPlace::takeNamed(QApplication::focusWidget(), old).namedIn(fresh);
    // The layout hands back the old part's item, which is ours to delete.
    delete old->parentWidget()->layout()->replaceWidget(old, fresh);
    fresh->show();
    if (same != nullptr) same->setFocus(Qt::OtherFocusReason);
    old->hide();
    old->deleteLater();
    return fresh;
}

QWidget* RuntimeCard::stat(const QString& label, const QString& value) {
    QVBoxLayout* stack = nullptr;
    QWidget* box = makePlainBox(stack, 2);
    box->setObjectName(QStringLiteral("stat"));
    box->setAccessibleName(label);
    stack->addWidget(makeLabel(label, Theme::font(TS::caption), Tone::secondary));
    QLabel* number = makeLabel(value, Theme::font(20, QFont::DemiBold));
    number->setObjectName(QStringLiteral("value"));
    stack->addWidget(number);
    return box;
}

QWidget* RuntimeCard::summary() {
    QVBoxLayout* stack = nullptr;
    QWidget* box = makePlainBox(stack, 0);
    box->setObjectName(QStringLiteral("summary"));
    auto* line = new QHBoxLayout;
    line->setSpacing(28);
    line->setAlignment(Qt::AlignTop);
    line->addWidget(stat(QStringLiteral("Running"), QString::number(runtime_.running())), 0, Qt::AlignTop);
    line->addWidget(stat(QStringLiteral("Stopped"), QString::number(runtime_.stopped())), 0, Qt::AlignTop);
    line->addWidget(stat(QStringLiteral("On this computer"), byteText(runtime_.macDiskBytes)), 0, Qt::AlignTop);
    if (runtime_.sizes) {
        line->addWidget(stat(QStringLiteral("Images"), byteText(runtime_.sizes->usage.imagesSize())), 0, Qt::AlignTop);
        line->addWidget(stat(QStringLiteral("Unused build cache"),
                             byteText(runtime_.sizes->usage.reclaimableBuildCache())),
                        0, Qt::AlignTop);
    }
    line->addStretch(1);
    auto* measure = new QPushButton(QStringLiteral("Measure sizes"));
    measure->setObjectName(QStringLiteral("measure"));
    measure->setAutoDefault(false);
    shareRowPalette(measure);
    connect(measure, &QPushButton::clicked, this, [this] { model_.loadSizes(); });
    line->addWidget(measure, 0, Qt::AlignTop);
    stack->addLayout(line);
    // The bottom margin of 14 holds the time of the reading at the trailing end.
    auto* margin = new QHBoxLayout;
    margin->addStretch(1);
    if (runtime_.sizes) {
        // The shortened time style: hours and minutes.
        QLabel* read = makeLabel(QStringLiteral("Sizes read ") + Format::clock(runtime_.sizes->readAt, Format::Clock::short_),
                                 Theme::font(TS::caption2), Tone::secondary);
        read->setObjectName(QStringLiteral("sizesRead"));
        margin->addWidget(read, 0, Qt::AlignRight | Qt::AlignBottom);
    }
    auto* marginBox = new QWidget;
    marginBox->setLayout(margin);
    margin->setContentsMargins(0, 0, 0, 0);
    marginBox->setFixedHeight(std::max(14, QFontMetrics(Theme::font(TS::caption2)).height() + 2));
    stack->addWidget(marginBox);
    return box;
}

namespace {

constexpr int dotSize = 8;
constexpr int rowSpacing = 10;

QFont nameFont() { return Theme::font(TS::body, QFont::Medium); }

// A container's row; it keeps the container it shows, so that a change of
// the state text alone is shown in place.
class ContainerRowView : public QWidget {
public:
    ContainerRowView(ContainerInfo container, QWidget* parent) : QWidget(parent), shown_(std::move(container)) {}

    void setStatusLabel(QLabel* label) { status_ = label; }

    // Shows `container` in place when it differs from the one shown only in
    // its state text; false, with nothing changed, otherwise.
    bool showStatus(const ContainerInfo& container) {
        ContainerInfo same = container;
        same.status = shown_.status;
        if (!(same == shown_) || status_ == nullptr) return false;
        shown_ = container;
        status_->setText(q(shown_.status));
        if (const QString name = ContainerRowDelegate::accessibleText(shown_); accessibleName() != name) {
            setAccessibleName(name);
        }
        return true;
    }

private:
    ContainerInfo shown_;
    QLabel* status_ = nullptr;
};

// A running container with a published port: the row with the most in it.
ContainerInfo sampleContainer() {
    ContainerInfo sample;
    sample.id = "sample";
    sample.names = {"/sample"};
    sample.image = "sample";
    sample.state = "running";
    sample.status = "Up 2 hours";
    sample.ports = {{.ip = "0.0.0.0", .privatePort = 80, .publicPort = 8080, .type = "tcp"}};
    return sample;
}

} // namespace

ContainerRowDelegate::ContainerRowDelegate(const ContainerRowsModel& rows, QObject* parent)
    : RowDelegate(parent), rows_(rows) {
    // Whatever changes the rows may change the names; they are looked at
    // once, after the change, on the next turn of the event loop.
    const auto changed = [this] { namesMayHaveChanged(); };
    connect(&rows_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&rows_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&rows_, &QAbstractItemModel::modelReset, this, changed);
    connect(&rows_, &QAbstractItemModel::dataChanged, this, changed);
}

void ContainerRowDelegate::namesMayHaveChanged() {
    namesDirty_ = true;
    if (checkPending_) return;
    checkPending_ = true;
    QTimer::singleShot(0, this, [this] {
        checkPending_ = false;
        const std::optional<int> before = widest_;
        if (widestName() != before) emit nameColumnChanged();
    });
}

int ContainerRowDelegate::widestName() {
    if (!namesDirty_ && widest_) return *widest_;
    namesDirty_ = false;
    const QFontMetrics metrics(nameFont());
    // Names no row shows any more are forgotten.
    std::unordered_map<std::string, int> widths;
    widths.reserve(rows_.rows().size());
    int widest = 0;
    for (const ContainerInfo& container : rows_.rows()) {
        std::string name = container.name();
        if (const auto found = widths.find(name); found != widths.end()) continue;
        int width = 0;
        if (const auto known = nameWidths_.find(name); known != nameWidths_.end()) {
            width = known->second;
        } else {
            width = metrics.horizontalAdvance(q(name)) + 2;
            ++namesMeasured_;
        }
        widest = std::max(widest, width);
        widths.emplace(std::move(name), width);
    }
    nameWidths_ = std::move(widths);
    widest_ = widest;
    return widest;
}

int ContainerRowDelegate::nameColumn(int rowWidth) {
    const QFontMetrics metrics(nameFont());
    const int least = metrics.horizontalAdvance(QStringLiteral("M\u2026M"));
    const int most = std::max(least, (rowWidth - dotSize - 2 * rowSpacing) * 3 / 10);
    return std::clamp(widestName(), least, most);
}

int ContainerRowDelegate::rowHeight(const QModelIndex&, int width) {
    width_ = width;
    if (!height_) {
        // One height for every row: that of a row with "Stop…" and ports,
        // as its layout gives it.
        std::unique_ptr<QWidget> sample(make(sampleContainer(), width, nullptr));
        height_ = sample->sizeHint().height();
    }
    return *height_;
}

QWidget* ContainerRowDelegate::createRow(const QModelIndex& index, QWidget* parent) {
    return make(rows_.row(index.row()), width_, parent);
}

bool ContainerRowDelegate::updateRow(QWidget* widget, const QModelIndex& index) {
    auto* view = dynamic_cast<ContainerRowView*>(widget);
    return view != nullptr && view->showStatus(rows_.row(index.row()));
}

void ContainerRowDelegate::forget() {
    height_.reset();
    nameWidths_.clear();
    widest_.reset();
    namesDirty_ = true;
}

QString ContainerRowDelegate::accessibleText(const QModelIndex& index) {
    return accessibleText(rows_.row(index.row()));
}

QString ContainerRowDelegate::accessibleText(const ContainerInfo& container) {
    QStringList words{q(container.name()), q(container.image), q(container.state), q(container.status)};
    if (const QString ports = RuntimeCard::portsText(container); !ports.isEmpty()) words << ports;
    words.removeAll(QString());
    return words.join(QStringLiteral(", "));
}

QWidget* ContainerRowDelegate::make(const ContainerInfo& container, int width, QWidget* parent) {
    ++rowsMade_;
    auto* row = new ContainerRowView(container, parent);
    row->setObjectName(QStringLiteral("container"));
    row->setAccessibleName(accessibleText(container));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 5, 0, 5);
    line->setSpacing(rowSpacing);
    // A stopped container's dot: the secondary colour (which follows the
    // appearance) at 0.4.
    auto* mark = new SymbolView(QuorvelUI::Symbols::circleFill,
                                container.isRunning() ? Theme::good() : Theme::secondary(), dotSize);
    if (!container.isRunning()) mark->setOpacity(0.4);
    mark->setObjectName(QStringLiteral("dot"));
    line->addWidget(mark, 0, Qt::AlignVCenter);
    // The name in the card's name column, cut in the middle beyond it; the
    // image takes what the row leaves, so the row never gets wider than the
    // card and its state and "Stop…" stay in view.
    ElidedLabel* name = makeNameLabel(q(container.name()), nameFont());
    name->setObjectName(QStringLiteral("name"));
    name->setFixedWidth(nameColumn(width));
    line->addWidget(name, 0, Qt::AlignVCenter);
    ElidedLabel* image = makeNameLabel(q(container.image), Theme::font(TS::callout), Tone::secondary);
    image->setObjectName(QStringLiteral("image"));
    image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->addWidget(image, 1, Qt::AlignVCenter);
    const QString ports = RuntimeCard::portsText(container);
    if (!ports.isEmpty()) {
        QLabel* portLabel = makeLabel(ports, Theme::font(TS::caption), Theme::accent());
        portLabel->setObjectName(QStringLiteral("ports"));
        line->addWidget(portLabel, 0, Qt::AlignVCenter);
    }
    QLabel* status = makeLabel(q(container.status), Theme::font(TS::caption), Tone::secondary);
    status->setObjectName(QStringLiteral("containerStatus"));
    line->addWidget(status, 0, Qt::AlignVCenter);
    row->setStatusLabel(status);
    if (container.isRunning()) {
        auto* stop = new QPushButton(QStringLiteral("Stop\u2026"));
        stop->setObjectName(QStringLiteral("stop"));
        // Whose row it is, for a reader that lands straight on the button.
        stop->setAccessibleDescription(QStringLiteral("Stop container ") + q(container.name()));
        stop->setAutoDefault(false);
        stop->setFont(Theme::font(TS::callout));
        shareRowPalette(stop);
        const std::string id = container.id;
        connect(stop, &QPushButton::clicked, row, [this, id] {
            // The container as the rows have it now.
            const int at = rows_.indexOf(id);
            if (at >= 0 && stop_) stop_(rows_.row(at));
        });
        line->addWidget(stop, 0, Qt::AlignVCenter);
    }
    return row;
}

std::string containerRowKey(const ContainerInfo& container) { return container.id; }

RowList* RuntimeCard::makeContainerList() {
    auto* list = new RowList;
    list->setObjectName(QStringLiteral("containers"));
    list->setEmbedded(true);
    list->setDividerAfterLast(true);
    list->setInsets(QMargins(ringRoom, 0, ringRoom, 0));
    auto* rows = new ContainerRowsModel(list);
    auto* delegate = new ContainerRowDelegate(*rows, list);
    list->setDelegate(delegate);
    list->setModel(rows);
    // The name column follows the names of the card.
    connect(delegate, &ContainerRowDelegate::nameColumnChanged, list, &RowList::renewRows);
    return list;
}

QWidget* RuntimeCard::containerList() {
    if (rows_ == nullptr) rows_ = makeContainerList();
    // Assistive technology names the list by what it lists (set only when it
    // changes: setting it tells assistive technology of a change).
    const QString name = QStringLiteral("Containers of ") + q(runtime_.info.displayName);
    if (rows_->accessibleName() != name) rows_->setAccessibleName(name);
    auto* model = static_cast<ContainerRowsModel*>(rows_->model());
    model->update(runtime_.containers);
    static_cast<ContainerRowDelegate*>(rows_->delegate())->setStop(
        [this](const ContainerInfo& container) { request(stopRequest(runtime_, container)); });
    // Without containers it is kept for those to come, out of sight.
    if (!runtime_.containers.empty()) list_ = rows_;
    return rows_;
}

QWidget* RuntimeCard::cleanup() {
    QVBoxLayout* stack = nullptr;
    QWidget* box = makePlainBox(stack, 8);
    box->setObjectName(QStringLiteral("cleanup"));
    stack->setContentsMargins(0, 6, 0, 0);
    stack->addWidget(makeLabel(QStringLiteral("Clean up"), Theme::font(13, QFont::DemiBold), Tone::secondary));

    // Every line is made once; a refresh changes its text, shows or hides
    // it, so that the button the keyboard is on stays the same widget.
    cleanupParts_.buttons = new QWidget;
    auto* buttons = new QHBoxLayout(cleanupParts_.buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    auto addButton = [&](const QString& name, std::function<ContainerRequest()> build) {
        auto* button = new QPushButton;
        button->setObjectName(name);
        button->setAutoDefault(false);
        shareRowPalette(button);
        connect(button, &QPushButton::clicked, this, [this, build] { request(build()); });
        buttons->addWidget(button);
        return button;
    };
    cleanupParts_.removeStopped =
        addButton(QStringLiteral("removeStopped"), [this] { return removeStoppedRequest(runtime_); });
    cleanupParts_.removeUntagged =
        addButton(QStringLiteral("removeUntagged"), [this] { return removeDanglingRequest(runtime_); });
    cleanupParts_.clearBuildCache = addButton(QStringLiteral("clearBuildCache"), [this] {
        return clearBuildCacheRequest(runtime_);
    });
    cleanupParts_.clearBuildCache->setText(QStringLiteral("Clear build cache\u2026"));
    buttons->addStretch(1);
    stack->addWidget(cleanupParts_.buttons);

    cleanupParts_.volumesHeading =
        makeLabel(QStringLiteral("Volumes no container uses \u2014 removed one at a time, never in bulk"),
                  Theme::font(TS::caption), Tone::secondary);
    QLabel* heading = cleanupParts_.volumesHeading;
    heading->setContentsMargins(0, 4, 0, heading->contentsMargins().bottom());
    stack->addWidget(heading);
    cleanupParts_.volumes = new QWidget;
    auto* volumes = new QVBoxLayout(cleanupParts_.volumes);
    volumes->setContentsMargins(0, 0, 0, 0);
    volumes->setSpacing(8);
    stack->addWidget(cleanupParts_.volumes);

    cleanupParts_.status = makeLabel(QString(), Theme::font(TS::callout), Tone::secondary);
    cleanupParts_.status->setObjectName(QStringLiteral("cleanupStatus"));
    stack->addWidget(cleanupParts_.status);
    fillCleanup();
    return box;
}

QWidget* RuntimeCard::volumeLine(const std::string& name) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("volume"));
    row->setAccessibleName(q(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new SymbolView(QuorvelUI::Symbols::externalDrive, Theme::secondary(), 14), 0, Qt::AlignVCenter);
    line->addWidget(makeNameLabel(q(name), Theme::font(TS::body)), 0, Qt::AlignVCenter);
    line->addStretch(1);
    auto* remove = new QPushButton(QStringLiteral("Remove\u2026"));
    remove->setObjectName(QStringLiteral("removeVolume"));
    // Whose line it is, for a reader that lands straight on the button.
    remove->setAccessibleDescription(QStringLiteral("Remove volume ") + q(name));
    remove->setAutoDefault(false);
    shareRowPalette(remove);
    remove->setFont(Theme::font(TS::callout));
    connect(remove, &QPushButton::clicked, this, [this, name] { request(removeVolumeRequest(runtime_, name)); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    return row;
}

void RuntimeCard::fillCleanup() {
    CleanupParts& parts = cleanupParts_;
    const std::size_t stopped = stoppedContainers(runtime_).size();
    const auto& sizes = runtime_.sizes;
    const std::size_t dangling = sizes ? sizes->danglingImageIDs.size() : 0;
    const std::int64_t reclaimable = sizes ? sizes->usage.reclaimableBuildCache() : 0;
    const std::vector<VardleCore::DiskUsage::Volume> volumes =
        sizes ? sizes->usage.unusedVolumes() : std::vector<VardleCore::DiskUsage::Volume>{};

    // A text is set only when it changes: setting it tells assistive
    // technology of a new name.
    const auto line = [](QWidget* widget, bool shown, const QString& text = {}) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        auto* label = qobject_cast<QLabel*>(widget);
        if (shown && button != nullptr && !text.isEmpty() && button->text() != text) button->setText(text);
        if (shown && label != nullptr && label->text() != text) label->setText(text);
        if (widget->isVisibleTo(widget->parentWidget()) != shown) widget->setVisible(shown);
    };
    line(parts.removeStopped, stopped > 0,
         QStringLiteral("Remove ") + plural(stopped, QStringLiteral("stopped container")) + QStringLiteral("\u2026"));
    line(parts.removeUntagged, dangling > 0,
         QStringLiteral("Remove ") + plural(dangling, QStringLiteral("untagged image")) + QStringLiteral("\u2026"));
    line(parts.clearBuildCache, reclaimable > 0);
    line(parts.buttons, stopped > 0 || dangling > 0 || reclaimable > 0);

    // The volumes' lines, by name: a line that stays keeps its widget. A line
    // that goes with the keyboard on its button hands it to the same button
    // of the line that takes its place (QuorvelUI::KeyboardPlace::heir, in the order
    // before the change; where none stays, the line now at its place).
    const auto stays = [&](std::size_t at) {
        return std::any_of(volumes.begin(), volumes.end(),
                           [&](const auto& volume) { return volume.name == parts.volumeLines[at].first; });
    };
    QWidget* focused = QApplication::focusWidget();
    std::optional<std::string> heir;
    std::size_t focusedPlace = 0;
    QuorvelUI::KeyboardPlace focusedControl;
    for (std::size_t at = 0; at < parts.volumeLines.size() && focused != nullptr; ++at) {
        if (!parts.volumeLines[at].second->isAncestorOf(focused) || stays(at)) continue;
        focusedPlace = at;
        focusedControl = QuorvelUI::KeyboardPlace::takeNamed(focused, parts.volumeLines[at].second);
        if (const auto taking = QuorvelUI::KeyboardPlace::heir(parts.volumeLines.size(), at, stays)) {
            heir = parts.volumeLines[*taking].first;
        }
    }
    std::vector<std::pair<std::string, QWidget*>> lines;
    for (const VardleCore::DiskUsage::Volume& volume : volumes) {
        const auto found = std::find_if(parts.volumeLines.begin(), parts.volumeLines.end(),
                                        [&](const auto& each) { return each.first == volume.name; });
        if (found != parts.volumeLines.end()) {
            lines.push_back(*found);
            parts.volumeLines.erase(found);
        } else {
            lines.emplace_back(volume.name, volumeLine(volume.name));
        }
    }
    auto* layout = static_cast<QVBoxLayout*>(parts.volumes->layout());
    for (std::size_t at = 0; at < lines.size(); ++at) {
        QWidget* widget = lines[at].second;
        if (layout->indexOf(widget) != static_cast<int>(at)) {
            layout->removeWidget(widget);
            layout->insertWidget(static_cast<int>(at), widget);
        }
    }
    for (const auto& [name, widget] : parts.volumeLines) {
        layout->removeWidget(widget);
        if (focused != nullptr && widget->isAncestorOf(focused) && !lines.empty()) {
            const auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& each) { return each.first == heir; });
            QWidget* taking =
                found != lines.end() ? found->second : lines[*QuorvelUI::KeyboardPlace::atPlace(focusedPlace, lines.size())].second;
            if (QWidget* same = focusedControl.namedIn(taking)) same->setFocus(Qt::OtherFocusReason);
        }
        widget->hide();
        widget->deleteLater();
    }
    parts.volumeLines = std::move(lines);
    line(parts.volumesHeading, !volumes.empty(), parts.volumesHeading->text());
    line(parts.volumes, !volumes.empty());

    const bool nothing = dangling == 0 && reclaimable <= 0 && volumes.empty();
    line(parts.status, stopped == 0 && (!sizes || nothing),
         sizes ? QStringLiteral("Nothing to clean up.") : QStringLiteral("Measure sizes to see what can be cleaned up."));
}

void RuntimeCard::request(ContainerRequest request) { model_.setPending(PendingAction::container(std::move(request))); }

// ---- The tab ----

int ContainersView::measurableCount(const std::vector<RuntimeState>& runtimes) {
    return static_cast<int>(std::count_if(runtimes.begin(), runtimes.end(), [](const RuntimeState& runtime) {
        return runtime.info.isRunning && runtime.info.socketPath.has_value();
    }));
}

ContainersView::ContainersView(ViewModel& model, QWidget* parent) : ListTab(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = makeListScroll();
    layout->addWidget(scroll_);
    connect(&model_, &ViewModel::runtimesChanged, this, [this] {
        follow();
        runSizesTask();
    });
    // Only the empty card reads the time of the refresh.
    connect(&model_, &ViewModel::lastRefreshChanged, this, [this] {
        if (model_.runtimes().empty()) {
            follow();
        }
    });
    bringUpToDate();
}

void ContainersView::showEvent(QShowEvent* event) {
    ListTab::showEvent(event);
    sizesKey_.reset();
    runSizesTask();
}

void ContainersView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    sizesKey_.reset();
}

void ContainersView::runSizesTask() {
    if (!isVisible()) {
        return;
    }
    const int key = measurableCount(model_.runtimes());
    if (sizesKey_ == key) {
        return;
    }
    sizesKey_ = key;
    model_.loadSizes();
}

namespace {

// The cards of the page, from its top.
std::vector<RuntimeCard*> cardsFromTop(const std::vector<RuntimeCard*>& cards) {
    std::vector<RuntimeCard*> sorted = cards;
    std::stable_sort(sorted.begin(), sorted.end(), [](RuntimeCard* a, RuntimeCard* b) { return a->y() < b->y(); });
    return sorted;
}

// The card's list of rows while it shows, or null.
RowList* shownRows(RuntimeCard* card) {
    RowList* list = card->containerRows();
    return list != nullptr && list->isVisibleTo(card) ? list : nullptr;
}

} // namespace

ContainersView::PageAnchor ContainersView::captureAnchor() {
    PageAnchor anchor;
    if (body_ == nullptr) return anchor;
    const QScrollBar* bar = scroll_->verticalScrollBar();
    anchor.atEnd = atScrollEnd(*bar);
    const int y = bar->value();
    anchor.delta = y;
    const std::vector<RuntimeCard*> cards = cardsFromTop(this->cards());
    // The row the keyboard is on, in view, keeps its place on screen.
    for (std::size_t i = 0; i < cards.size(); ++i) {
        RowList* list = shownRows(cards[i]);
        if (list != nullptr && list->anchorAtKeyboardRow(y - list->mapTo(body_, QPoint(0, 0)).y())) {
            anchor.atEnd = false;
            anchor.runtime = cards[i]->runtime().id();
            anchor.card = i;
            anchor.cardDelta = y - cards[i]->y();
            anchor.part = PageAnchor::Part::rows;
            return anchor;
        }
    }
    // The last card whose top is at or above the page's top.
    const auto after =
        std::upper_bound(cards.begin(), cards.end(), y, [](int value, RuntimeCard* card) { return value < card->y(); });
    if (after == cards.begin()) return anchor;
    RuntimeCard* card = *(after - 1);
    anchor.runtime = card->runtime().id();
    anchor.card = static_cast<std::size_t>(after - cards.begin()) - 1;
    anchor.cardDelta = anchor.delta = y - card->y();
    if (RowList* list = shownRows(card)) {
        const int top = list->mapTo(body_, QPoint(0, 0)).y();
        const int bottom = top + list->height();
        if (y >= bottom) {
            anchor.part = PageAnchor::Part::belowRows;
            anchor.delta = y - bottom;
        } else if (y >= top) {
            anchor.part = PageAnchor::Part::rows;
            list->anchorAt(y - top);
        }
    }
    return anchor;
}

void ContainersView::restoreAnchor(const PageAnchor& anchor) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (anchor.atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    if (!anchor.runtime) {
        bar->setValue(anchor.delta);
        return;
    }
    const std::vector<RuntimeCard*> cards = cardsFromTop(this->cards());
    if (cards.empty()) return;
    const auto found = std::find_if(cards.begin(), cards.end(),
                                    [&](RuntimeCard* card) { return card->runtime().id() == *anchor.runtime; });
    if (found == cards.end()) {
        // The card went: the one now in its place is at the top.
        bar->setValue(cards[std::min(anchor.card, cards.size() - 1)]->y());
        return;
    }
    RuntimeCard* card = *found;
    int y = card->y() + anchor.cardDelta;
    RowList* list = shownRows(card);
    const int top = list != nullptr ? list->mapTo(body_, QPoint(0, 0)).y() : 0;
    switch (anchor.part) {
    case PageAnchor::Part::cardTop: y = card->y() + anchor.delta; break;
    case PageAnchor::Part::rows:
        if (const std::optional<int> row = list != nullptr ? list->anchorY() : std::nullopt) y = top + *row;
        break;
    case PageAnchor::Part::belowRows:
        if (list != nullptr) y = top + list->height() + anchor.delta;
        break;
    }
    bar->setValue(y);
}

bool ContainersView::updateCards() {
    // The same runtimes, in the same order, each once: every card takes its
    // runtime's new state where it is.
    const std::vector<RuntimeState>& runtimes = model_.runtimes();
    if (body_ == nullptr || runtimes.empty()) return false;
    const std::vector<RuntimeCard*> cards = cardsFromTop(this->cards());
    if (cards.size() != runtimes.size()) return false;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::string id = runtimes[i].id();
        if (cards[i]->runtime().id() != id || !ids.insert(id).second) return false;
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!cards[i]->canTake(runtimes[i])) return false;
    }
    const PageAnchor anchor = captureAnchor();
    for (std::size_t i = 0; i < cards.size(); ++i) cards[i]->takeState(runtimes[i]);
    // A part made again is a Tab stop in its place, not after the page.
    orderTabStops(body_);
    // Laid out first, the page too, so that the places on it are known.
    body_->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    restoreAnchor(anchor);
    return true;
}

void ContainersView::bringUpToDate() {
    // A refresh that leaves the cards as they are changes them in place: the
    // keyboard stays where it is, and nothing is made again.
    if (updateCards()) return;
    // Taken before the cards take the new runtimes (and their lists the new
    // rows), from the page as it shows.
    const PageAnchor anchor = captureAnchor();
    // The list the keyboard is in keeps it, on the same button of its row
    // (which moving the list into its new card makes anew).
    QPointer<RowList> focused;
    QuorvelUI::KeyboardPlace action;
    for (const auto& [id, list] : lists_) {
        if (list && (list->hasFocus() || list->isAncestorOf(QApplication::focusWidget()))) {
            focused = list;
            action = QuorvelUI::KeyboardPlace::take(QApplication::focusWidget(), list->keyboardRowActions());
        }
    }
    // A button of a card (its clean-up lines, "Measure sizes") with the
    // keyboard: the same button of the runtime's new card takes it.
    struct CardFocus {
        std::string runtime;
        QuorvelUI::KeyboardPlace place;
    };
    std::optional<CardFocus> cardFocus;
    if (QWidget* widget = QApplication::focusWidget();
        widget != nullptr && focused == nullptr && body_ != nullptr && body_->isAncestorOf(widget)) {
        for (RuntimeCard* card : cards()) {
            QuorvelUI::KeyboardPlace place = QuorvelUI::KeyboardPlace::takeNamed(widget, card, true);
            if (place.isValid()) cardFocus = CardFocus{card->runtime().id(), place};
        }
    }
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);
    const std::vector<RuntimeState>& runtimes = model_.runtimes();
    if (runtimes.empty()) {
        QVBoxLayout* texts = nullptr;
        QWidget* content = makePlainBox(texts, 6);
        QLabel* first = makeLabel(model_.lastRefresh() ? QStringLiteral("No container runtime found")
                                                       : QStringLiteral("Looking for container runtimes\u2026"),
                                  Theme::font(TS::title3, QFont::DemiBold));
        first->setObjectName(QStringLiteral("emptyTitle"));
        texts->addWidget(first);
        texts->addWidget(makeWrappingLabel(
            QStringLiteral("Vardle looks for the Docker engine, rootless Docker, and Podman or any other engine "
                           "that DOCKER_HOST or a docker context names. It never starts one."),
            Theme::font(TS::body), Tone::secondary));
        stack->addWidget(new Card(std::nullopt, nullptr, content));
    }
    // The container lists of the runtimes still listed move into the new
    // cards with their rows; those of gone runtimes go with the old cards.
    std::map<std::string, QPointer<RowList>> lists;
    for (const RuntimeState& runtime : runtimes) {
        const std::string id = runtime.id();
        if (lists.contains(id)) {
            // A second state with the same id lists its own rows.
            stack->addWidget(new RuntimeCard(model_, runtime));
            continue;
        }
        RowList* list = nullptr;
        if (const auto found = lists_.find(id); found != lists_.end()) list = found->second;
        auto* card = new RuntimeCard(model_, runtime, nullptr, list);
        if (RuntimeCard::caseOf(runtime) == RuntimeCard::Case::measurable) {
            lists.emplace(id, card->findChild<RowList*>(QStringLiteral("containers")));
        }
        stack->addWidget(card);
    }
    stack->addStretch(1);
    scroll_->setWidget(body);
    body_ = body;
    lists_ = std::move(lists);
    // A list moved in from the old page is a Tab stop in its place.
    orderTabStops(body);
    // Laid out first, so that the places on the page are known.
    body->layout()->activate();
    restoreAnchor(anchor);
    if (focused && focused->window() == window()) {
        focused->syncNow();
        QWidget* target = action.in(focused->keyboardRowActions());
        if (target == nullptr) target = focused.data();
        if (QApplication::focusWidget() != target) target->setFocus(Qt::OtherFocusReason);
    }
    for (RuntimeCard* card : cardFocus ? cards() : std::vector<RuntimeCard*>{}) {
        if (card->runtime().id() != cardFocus->runtime) continue;
        if (QWidget* same = cardFocus->place.namedIn(card)) same->setFocus(Qt::OtherFocusReason);
        break;
    }
}

std::vector<RuntimeCard*> ContainersView::cards() const {
    std::vector<RuntimeCard*> cards;
    for (RuntimeCard* card : body_->findChildren<RuntimeCard*>()) {
        cards.push_back(card);
    }
    return cards;
}

} // namespace QuorvelVardle
