#include "QuorvelVardle/Views/HistoryView.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>

#include "Common/Calendar.h"

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/ListAccessible.h"
#include "QuorvelVardle/Views/ListKeyboard.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/ScrollAnchor.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;
using VardleCore::HistorySummary;

QString plural(std::int64_t n, const char* word) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

// A port line: the port 70 wide, 12 apart, the process, the pill, then the
// seen text at the trailing end; a divider 8 below, and 8 more to the next.
constexpr int lineSpacing = 12;
constexpr int portWidth = 70;
constexpr int dividerGap = 8;
// Room at the sides of the lines for their focus ring.
constexpr int ringRoom = RowList::focusRingOutset;

QFont portFont() { return Theme::font(17, QFont::DemiBold); }
QFont processFont() { return Theme::font(TS::body, QFont::Medium); }
QFont seenFont() { return Theme::font(TS::caption); }

// Draws the port lines that are on screen, nothing else.
class PortSeenDelegate : public QStyledItemDelegate {
public:
    explicit PortSeenDelegate(QObject* parent)
        : QStyledItemDelegate(parent), pill_(QStringLiteral("All networks"), Theme::attention()) {
        pill_.resize(pill_.sizeHint());
        lineHeight_ = std::max({QFontMetrics(portFont()).height(), QFontMetrics(processFont()).height(),
                                QFontMetrics(seenFont()).height(), pill_.height()});
    }

    int lineHeight() const { return lineHeight_; }
    int itemHeight() const { return lineHeight_ + 2 * dividerGap + 1; }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, itemHeight()}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        // The line leaves its focus ring room at the sides.
        const QRect row = option.rect.adjusted(ringRoom, 0, -ringRoom, 0);
        const QRect line(row.left(), row.top(), row.width(), lineHeight_);
        const QString seen = index.data(PortsSeenModel::seenRole).toString();
        const QFontMetrics seenMetrics(seenFont());
        const int seenWidth = seenMetrics.horizontalAdvance(seen);

        painter->setPen(Theme::primary());
        painter->setFont(portFont());
        painter->drawText(QRect(line.left(), line.top(), portWidth, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(PortsSeenModel::portRole).toString());

        int x = line.left() + portWidth + lineSpacing;
        const bool pill = index.data(PortsSeenModel::allNetworksRole).toBool();
        const int pillRoom = pill ? pill_.width() + lineSpacing : 0;
        const int processRoom = std::max(0, line.right() - seenWidth - lineSpacing - pillRoom - x);
        const QFontMetrics processMetrics(processFont());
        const QString process = processMetrics.elidedText(index.data(PortsSeenModel::processRole).toString(),
                                                          Qt::ElideMiddle, processRoom);
        painter->setFont(processFont());
        painter->drawText(QRect(x, line.top(), processRoom, line.height()), Qt::AlignLeft | Qt::AlignVCenter, process);
        x += processMetrics.horizontalAdvance(process) + lineSpacing;
        if (pill) {
            const int y = line.top() + (line.height() - pill_.height()) / 2;
            // The pill's own look: its capsule, colour and font.
            const QRectF capsule(x, y, pill_.width(), pill_.height());
            QPainterPath shape;
            shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(shape, pill_.capsuleColor());
            painter->setPen(pill_.color());
            painter->setFont(pill_.font());
            painter->drawText(capsule, Qt::AlignCenter, pill_.text());
        }

        painter->setPen(Theme::secondary());
        painter->setFont(seenFont());
        painter->drawText(QRect(line.right() - seenWidth + 1, line.top(), seenWidth, line.height()),
                          Qt::AlignRight | Qt::AlignVCenter, seen);

        QColor divider = Theme::primary();
        divider.setAlphaF(0.12f);
        painter->fillRect(QRect(row.left(), line.bottom() + 1 + dividerGap, row.width(), 1), divider);
        if (option.state & QStyle::State_HasFocus) {
            // The focus ring around the line the keyboard is on, halfway into
            // the gaps above and below the line; the first line has no gap
            // above it in the list, and its ring keeps within.
            const double top = index.row() == 0 ? row.top() : row.top() - dividerGap / 2.0;
            const double bottom = row.top() + lineHeight_ + dividerGap / 2.0;
            paintFocusRing(*painter,
                           QRectF(row.left() - ringRoom, top, row.width() + 2 * ringRoom, bottom - top)
                               .adjusted(1.25, 1.25, -1.25, -1.25),
                           option.palette, 6);
        }
        painter->restore();
    }

private:
    Pill pill_; // measured for its size, font and colours; never shown
    int lineHeight_ = 0;
};

// The list sits in the page, which scrolls as a whole: it is as tall as its
// lines and leaves the wheel to the page. It takes the keyboard and tells
// assistive technology of its lines as every list does.
class PortsSeenList : public QListView, public AccessibleList, public ListKeyboard::Rows {
public:
    PortsSeenList() { AccessibleList::install(); }

    // The part of the list the page shows, in the viewport's coordinates.
    QRect shown() const { return viewport()->isVisible() ? viewport()->visibleRegion().boundingRect() : QRect(); }

    void setModel(QAbstractItemModel* model) override {
        QListView::setModel(model);
        watchRows(model);
    }

    // What assistive technology is told of the lines.
    QWidget* listWidget() override { return this; }
    QAbstractItemModel* rowsModel() const override { return model(); }
    QString rowName(const QModelIndex& index) const override { return index.data(Qt::AccessibleTextRole).toString(); }
    QRect rowOnScreen(const QModelIndex& index) const override {
        const QRect rect = visualRect(index);
        return QRect(viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    bool rowShown(const QModelIndex& index) const override { return visualRect(index).intersects(shown()); }
    int keyboardRow() const override { return currentIndex().isValid() ? currentIndex().row() : -1; }
    int rowAtScreen(QPoint point) const override {
        const QModelIndex index = indexAt(viewport()->mapFromGlobal(point));
        return index.isValid() ? index.row() : -1;
    }

    // What the keyboard asks of the lines (see ListKeyboard).
    int keyboardRowCount() const override { return model() != nullptr ? model()->rowCount() : 0; }
    // The first and last line the page shows (first > last when none).
    std::pair<int, int> keyboardRowsInView() const override {
        const QRect visible = shown();
        if (visible.isEmpty()) return {0, -1};
        const QModelIndex first = indexAt(QPoint(1, visible.top()));
        QModelIndex last = indexAt(QPoint(1, visible.bottom()));
        if (!first.isValid()) return {0, -1};
        return {first.row(), last.isValid() ? last.row() : model()->rowCount() - 1};
    }
    bool keyboardRowWhollyInView(int row) const override {
        const QModelIndex index = model() != nullptr ? model()->index(row, 0) : QModelIndex();
        if (!index.isValid()) return false;
        const QRect line = visualRect(index);
        const QRect visible = shown();
        return !visible.isEmpty() && line.top() >= visible.top() && line.bottom() <= visible.bottom();
    }
    // A page is the page's height, not the list's.
    int keyboardPageRows() const override {
        return ListKeyboard::pageStep(ListKeyboard::shownHeight(*this, true), sizeHintForRow(0));
    }
    void takeKeyboardRow(int row, bool show) override {
        const int count = keyboardRowCount();
        if (count == 0) return;
        toldByView_ = false;
        showing_ = show;
        selectionModel()->setCurrentIndex(model()->index(std::clamp(row, 0, count - 1), 0), QItemSelectionModel::NoUpdate);
        if (show) showOnPage(viewport(), visualRect(currentIndex()), 8);
        showing_ = true;
    }
    void announceKeyboardRowMoved() override {
        updateRing(currentIndex());
        // The list view tells of a new current line itself while it has the
        // focus: once is enough.
        if (!std::exchange(toldByView_, false)) announceKeyboardRow();
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        QListView::currentChanged(current, previous);
        toldByView_ = current.isValid() && hasFocus();
        // A line's focus ring reaches into the gap above it, which belongs to
        // the line before: the whole ring is drawn, and wiped when it goes.
        updateRing(previous);
        updateRing(current);
        // The page follows the line the keyboard is on, unless the keyboard
        // came in on a line in view.
        if (current.isValid() && showing_) showOnPage(viewport(), visualRect(current), 8);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!keyboard_.keyPress(*event)) QListView::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QModelIndex index = indexAt(event->position().toPoint());
        keyboard_.mousePress(index.isValid() ? index.row() : -1);
        QListView::mousePressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        // Where the keyboard comes in (see ListKeyboard), chosen before the
        // list view's own choice of its first line; where the list takes the
        // focus from the page, the page shows that line (see
        // QAbstractItemView's input method query).
        keyboard_.focusIn(event->reason());
        QListView::focusInEvent(event);
        updateRing(currentIndex());
    }
    void focusOutEvent(QFocusEvent* event) override {
        QListView::focusOutEvent(event);
        keyboard_.focusOut();
        updateRing(currentIndex());
    }
    bool focusNextPrevChild(bool next) override {
        keyboard_.leave(next);
        return true;
    }

private:
    void updateRing(const QModelIndex& index) {
        if (index.isValid()) viewport()->update(visualRect(index).adjusted(0, -dividerGap, 0, 0));
    }

    // Whether a new current line is shown on the page.
    bool showing_ = true;
    // The list view told assistive technology of the new current line.
    bool toldByView_ = false;
    ListKeyboard keyboard_{*this, *this};
};

} // namespace

struct HistoryDateTexts::Formatters {
    std::unique_ptr<icu::DateFormat> day;
    std::unique_ptr<icu::DateFormat> dateTime;
    std::unique_ptr<icu::DateFormat> time;
};

namespace {

// The user's locale (from the environment) and the live zone, the zone of the
// day files and of the summary's days.
std::unique_ptr<icu::DateFormat> inLiveZone(icu::DateFormat* formatter) {
    std::unique_ptr<icu::DateFormat> owned(formatter);
    if (owned) {
        owned->adoptTimeZone(Common::Calendar::current().icuTimeZone().release());
    }
    return owned;
}

QString format(const icu::DateFormat* formatter, std::chrono::system_clock::time_point time) {
    if (!formatter) return {};
    const double milliseconds = std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(milliseconds, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

HistoryDateTexts::HistoryDateTexts() : formatters_(std::make_unique<Formatters>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormat* day =
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("EEEEdMMM"), icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        delete day;
        day = nullptr;
    }
    formatters_->day = inLiveZone(day);
    formatters_->dateTime = inLiveZone(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    formatters_->time = inLiveZone(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
}

HistoryDateTexts::~HistoryDateTexts() = default;

QString HistoryDateTexts::day(std::chrono::system_clock::time_point day) const { return format(formatters_->day.get(), day); }
QString HistoryDateTexts::dateTime(std::chrono::system_clock::time_point time) const {
    return format(formatters_->dateTime.get(), time);
}
QString HistoryDateTexts::time(std::chrono::system_clock::time_point time) const {
    return format(formatters_->time.get(), time);
}

void PortsSeenModel::reset(std::vector<HistorySummary::PortSeen> ports, std::shared_ptr<const HistoryDateTexts> texts) {
    beginResetModel();
    ports_ = std::move(ports);
    texts_ = std::move(texts);
    endResetModel();
}

int PortsSeenModel::indexOf(const std::string& key) const {
    const auto found = std::find_if(ports_.begin(), ports_.end(),
                                    [&](const HistorySummary::PortSeen& seen) { return HistoryView::key(seen) == key; });
    return found == ports_.end() ? -1 : static_cast<int>(found - ports_.begin());
}

int PortsSeenModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ports_.size());
}

QVariant PortsSeenModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= ports_.size()) return {};
    const HistorySummary::PortSeen& seen = ports_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case keyRole: return QString::fromStdString(HistoryView::key(seen));
    case portRole: return QString::number(seen.port);
    case Qt::DisplayRole:
    case processRole: return QString::fromStdString(seen.process);
    case seenRole:
        return texts_ ? texts_->dateTime(seen.firstSeen) + QStringLiteral(" \u2013 ") + texts_->time(seen.lastSeen)
                      : QString();
    case allNetworksRole: return seen.everOnAllNetworks;
    case Qt::AccessibleTextRole: {
        // What the line shows, in words.
        QString text = QString::number(seen.port) + QStringLiteral(", ") + QString::fromStdString(seen.process);
        if (seen.everOnAllNetworks) text += QStringLiteral(", All networks");
        const QString when = data(index, seenRole).toString();
        return when.isEmpty() ? text : text + QStringLiteral(", ") + when;
    }
    default: return {};
    }
}

std::string HistoryView::key(const HistorySummary::PortSeen& seen) { return std::to_string(seen.port) + "|" + seen.process; }

QString HistoryView::portsText(std::int64_t distinctPorts) {
    return QString::number(distinctPorts) + QStringLiteral(" different ports");
}
QString HistoryView::sessionsText(std::int64_t mostSessions) {
    return QStringLiteral("up to ") + plural(mostSessions, "session");
}
QString HistoryView::readingsText(std::int64_t samples) { return plural(samples, "reading"); }

QString HistoryView::dayText(std::chrono::system_clock::time_point day) { return HistoryDateTexts().day(day); }

QString HistoryView::dateTimeText(std::chrono::system_clock::time_point time) {
    return HistoryDateTexts().dateTime(time);
}

QString HistoryView::timeText(std::chrono::system_clock::time_point time) { return HistoryDateTexts().time(time); }

HistoryView::HistoryView(ViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), portsSeen_(new PortsSeenModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = makeListScroll();
    layout->addWidget(scroll_);
    anchor_.setModel(portsSeen_, PortsSeenModel::keyRole);
    connect(&model_, &ViewModel::historySummaryChanged, this, &HistoryView::rebuild);
    rebuild();
}

void HistoryView::rebuild() {
    const std::optional<HistorySummary>& summary = model_.historySummary();
    // Taken before the page is made anew, from the page as it shows.
    captureAnchor();
    portsList_ = nullptr;
    // Until the first load has finished nothing is known: the days may well
    // exist, so the tab says it is loading rather than that it is empty.
    loading_ = !summary;
    empty_ = !summary || summary->days.empty();
    if (loading_) {
        portsSeen_->reset({}, nullptr);
        auto* spinner = new Spinner;
        spinner->setObjectName(QStringLiteral("loading"));
        scroll_->setWidget(makeCentred(spinner));
        return;
    }
    if (empty_) {
        portsSeen_->reset({}, nullptr);
        auto* text = makeLabel(QStringLiteral("History fills in as Vardle runs."), Theme::font(TS::body), Tone::secondary);
        text->setObjectName(QStringLiteral("empty"));
        scroll_->setWidget(makeCentred(text));
        return;
    }
    // One set of formatters for the whole rebuild and the lines drawn later.
    const auto texts = std::make_shared<const HistoryDateTexts>();
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    QVBoxLayout* dayStack = nullptr;
    QWidget* days = makePlainBox(dayStack, 8);
    const QFont secondaryFont = Theme::font(TS::body);
    for (const HistorySummary::Day& day : summary->days) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("day"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* date = makeLabel(texts->day(day.date), Theme::font(TS::body));
        date->setObjectName(QStringLiteral("date"));
        date->setFixedWidth(190);
        line->addWidget(date, 0, Qt::AlignVCenter);
        QLabel* ports = makeLabel(portsText(day.distinctPorts), secondaryFont, Tone::secondary);
        ports->setObjectName(QStringLiteral("ports"));
        line->addWidget(ports, 0, Qt::AlignVCenter);
        line->addStretch(1);
        QLabel* sessions = makeLabel(sessionsText(day.mostSessions), secondaryFont, Tone::secondary);
        sessions->setObjectName(QStringLiteral("sessions"));
        line->addWidget(sessions, 0, Qt::AlignVCenter);
        QLabel* readings = makeLabel(readingsText(day.samples), Theme::font(TS::caption), Tone::secondary);
        readings->setObjectName(QStringLiteral("readings"));
        readings->setFixedWidth(90);
        readings->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(readings, 0, Qt::AlignVCenter);
        dayStack->addWidget(row);
        dayStack->addWidget(new Divider);
    }
    stack->addWidget(new Card(QStringLiteral("Last 7 days"), nullptr, days));

    portsSeen_->reset(summary->portsSeen, texts);
    auto* list = new PortsSeenList;
    list->setObjectName(QStringLiteral("portsSeen"));
    list->setAccessibleName(QStringLiteral("History"));
    auto* delegate = new PortSeenDelegate(list);
    list->setItemDelegate(delegate);
    list->setModel(portsSeen_);
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // One stop in the Tab order; the arrow keys, Page Up, Page Down, Home and
    // End walk the lines.
    list->setFocusPolicy(Qt::StrongFocus);
    list->setTabKeyNavigation(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    list->setAttribute(Qt::WA_TranslucentBackground);
    list->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // As tall as its lines, the last one without the gap after its divider;
    // the page scrolls, and only the lines in view are drawn.
    const qint64 height = static_cast<qint64>(portsSeen_->rowCount()) * delegate->itemHeight() - dividerGap;
    list->setFixedHeight(static_cast<int>(std::clamp<qint64>(height, 0, QWIDGETSIZE_MAX)));
    portsList_ = list;
    auto* portsCard = new Card(QStringLiteral("Ports seen"), nullptr, list);
    portsCard->setContentBleed(ringRoom);
    stack->addWidget(portsCard);
    stack->addStretch(1);
    scroll_->setWidget(body);
    // Laid out first, so that the places on the page are known.
    body->layout()->activate();
    restoreAnchor();
}

int HistoryView::portsListTop() const {
    return portsList_ != nullptr && scroll_->widget() != nullptr ? portsList_->mapTo(scroll_->widget(), QPoint(0, 0)).y()
                                                                 : 0;
}

void HistoryView::captureAnchor() {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // The lines are all as tall: the line at the page's top follows from its
    // height in the list; below the last line, the last line. Above the
    // lines, the page's height.
    const int y = bar->value() - portsListTop();
    const int lineHeight = portsList_ != nullptr ? portsList_->sizeHintForRow(0) : 0;
    if (portsList_ == nullptr || portsSeen_->rowCount() == 0 || y < 0 || lineHeight <= 0) {
        anchor_.take(atScrollEnd(*bar), -1, bar->value());
        return;
    }
    const int row = std::min(y / lineHeight, portsSeen_->rowCount() - 1);
    anchor_.take(atScrollEnd(*bar), row, y - row * lineHeight);
}

void HistoryView::restoreAnchor() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The same line, or when it went the one now in its place.
    const int top = portsListTop();
    const qint64 lineHeight = portsList_ != nullptr ? portsList_->sizeHintForRow(0) : 0;
    const std::optional<int> y = anchor_.position(
        [&](int row) { return static_cast<int>(std::clamp<qint64>(top + row * lineHeight, 0, QWIDGETSIZE_MAX)); },
        bar->maximum());
    if (y) bar->setValue(std::clamp(*y, 0, bar->maximum()));
}

} // namespace QuorvelVardle
