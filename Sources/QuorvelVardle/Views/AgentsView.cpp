/*
 * Builds the list of agent sessions and keeps it current. Signals from the model reach follow()
 * and, through it, bringUpToDate(), which rewrites the count and the note, pairs each session with
 * its status and gives the pairs to the keyed rows model. The delegate turns a pair into an
 * AgentRowView; updateRow() refreshes a live one in place, and false from it means the row must be
 * made again. The visible text and the words for assistive technology come from the same static
 * functions, so a change to one of them reaches both.
 */
#include "QuorvelVardle/Views/AgentsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <variant>

#include "Common/ByteCountText.h"
#include "Common/Overloaded.h"
#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Format.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;
using VardleCore::AgentSession;
using VardleCore::AgentStatus;
using VardleCore::RunawayReason;

// The length comes from the view, so the text needs no terminating null; the bytes are read as
// UTF-8.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Stands in for a missing figure or project, so that each stat keeps its place in the row.
const QString dash = QStringLiteral("\u2014");

} // namespace

// ---- One row ----

std::pair<QString, QColor> AgentRowView::statusPill(const std::optional<AgentStatus>& status) {
    // Runaway is tested before busy, so a session that is both shows as runaway. A new kind of
    // reason needs its own lambda here, or the visit does not compile.
    if (status && status->runaway) {
        return {std::visit(Common::Overloaded{
                               [](const RunawayReason::Cpu&) { return QStringLiteral("Runaway \u00b7 CPU"); },
                               [](const RunawayReason::Memory&) { return QStringLiteral("Runaway \u00b7 memory"); },
                           },
                           status->runaway->value),
                Theme::attention()};
    }
    if (status && status->isBusy) {
        return {QStringLiteral("Busy"), Theme::accent()};
    }
    // A session without any status ends up here too.
    return {QStringLiteral("Idle"), Theme::secondary()};
}

// A project wins over the orphan mark; a session with neither gets the dash.
QString AgentRowView::projectText(const AgentSession& session) {
    if (session.project) {
        return q(session.project->shownPath());
    }
    if (session.isOrphanDaemon) {
        return QStringLiteral("App server without its command-line tool");
    }
    return dash;
}

// Lays out one row from a copy of the session and its status, both kept for showFigures() to
// compare against. The version label, the managing app's line and the stop button exist only when
// the session calls for them, which is why a change in those needs a new row.
AgentRowView::AgentRowView(ViewModel& model, AgentSession session, std::optional<AgentStatus> status, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)), status_(std::move(status)) {
    setObjectName(QStringLiteral("AgentRow"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(16);
    line->setAlignment(Qt::AlignTop);

    // The inner layouts and their widgets start without a parent. They become children of this row
    // when the column joins its layout below, and are deleted with it.
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    QLabel* tool = makeLabel(q(VardleCore::displayName(session_.tool)), Theme::font(TS::body, QFont::DemiBold));
    tool->setObjectName(QStringLiteral("tool"));
    title->addWidget(tool);
    if (session_.version) {
        ElidedLabel* version = makeNameLabel(q(*session_.version), Theme::font(TS::caption), Tone::secondary);
        version->setObjectName(QStringLiteral("version"));
        title->addWidget(version);
    }
    const auto [pillText, pillColour] = statusPill(status_);
    auto* pill = new Pill(pillText, pillColour);
    pill->setObjectName(QStringLiteral("status"));
    title->addWidget(pill);
    title->addStretch(1);
    column->addLayout(title);

    auto* project = new ElidedLabel(projectText(session_));
    project->setObjectName(QStringLiteral("project"));
    project->setFont(Theme::font(TS::callout));
    setTextColor(project, Theme::secondary());
    column->addWidget(project);

    auto* stats = new QHBoxLayout;
    stats->setSpacing(14);
    // The class name is needed here: a plain figures would mean the variable being declared, not
    // the function.
    const std::vector<QString> figures = AgentRowView::figures(session_, status_);
    const std::vector<QString>& labels = statLabels();
    // Labels and figures are matched by index, so both lists must have the same length and order.
    for (std::size_t i = 0; i < figures.size(); ++i) stats->addWidget(stat(labels[i], figures[i]));
    stats->addStretch(1);
    column->addLayout(stats);

    if (session_.managedBy) {
        QLabel* managed = makeNameLabel(managedText(session_), Theme::font(TS::callout), Theme::accent());
        managed->setObjectName(QStringLiteral("managedBy"));
        column->addWidget(managed);
    }
    line->addLayout(column, 1);
    line->addSpacing(12);
    // A managed session gets no button; the line above names its app instead.
    if (!session_.managedBy) {
        auto* stop = new QPushButton(QStringLiteral("Stop session\u2026"));
        stop->setObjectName(QStringLiteral("stop"));
        // Whose row it is, for a reader that lands straight on the button.
        stop->setAccessibleDescription(stopDescription(session_));
        stop->setAutoDefault(false);
        shareRowPalette(stop);
        // The lambda reads session_ at the click, so the model gets the state last stored by
        // showFigures(), not the one the row was built with.
        connect(stop, &QPushButton::clicked, this, [this] { model_.requestStop(session_); });
        line->addWidget(stop, 0, Qt::AlignTop);
    }
    setAccessibleName(accessibleText(session_, status_));
}

// Built on the first call and shared by all rows. Adding or moving a label means the same change
// in figures().
const std::vector<QString>& AgentRowView::statLabels() {
    static const std::vector<QString> labels{QStringLiteral("CPU"), QStringLiteral("5 min"), QStringLiteral("Memory"),
                                             QStringLiteral("Processes"), QStringLiteral("Running")};
    return labels;
}

// Gives one value per label, whatever is missing. A processor figure is a dash both when there is
// no status and when the status lacks that reading. Memory and process count come from the session
// and need no status. The running time is measured to the moment of the call, so the same session
// can give different text a minute later.
std::vector<QString> AgentRowView::figures(const AgentSession& session, const std::optional<AgentStatus>& status) {
    return {status && status->cpuNow ? Format::percent(*status->cpuNow) : dash,
            status && status->cpuLastFiveMinutes ? Format::percent(*status->cpuLastFiveMinutes) : dash,
            Format::bytes(session.footprint), QString::number(session.processCount()),
            q(Format::age(session.startTime, std::chrono::system_clock::now()))};
}

QString AgentRowView::managedText(const AgentSession& session) {
    return session.managedBy ? QStringLiteral("Managed by the ") + q(*session.managedBy) + QStringLiteral(" app")
                             : QString();
}

// Without a project, the process number tells two sessions of one tool apart.
QString AgentRowView::stopDescription(const AgentSession& session) {
    const QString tool = q(VardleCore::displayName(session.tool));
    if (session.project) return QStringLiteral("Stop the ") + tool + QStringLiteral(" session in ") + q(session.project->path);
    // Without a project: its process.
    return QStringLiteral("Stop the ") + tool + QStringLiteral(" session of process ") + QString::number(session.root.identity.pid);
}

// Joins the parts with commas and leaves out a missing version or managing app; a stat reads as
// "Processes 3". The running time is among them, so the text goes stale unless it is set again
// along with the figures.
QString AgentRowView::accessibleText(const AgentSession& session, const std::optional<AgentStatus>& status) {
    QStringList words{q(VardleCore::displayName(session.tool))};
    if (session.version) words << q(*session.version);
    words << statusPill(status).first << projectText(session);
    const std::vector<QString> values = figures(session, status);
    const std::vector<QString>& labels = statLabels();
    for (std::size_t i = 0; i < values.size(); ++i) words << labels[i] + QLatin1Char(' ') + values[i];
    if (const QString managed = managedText(session); !managed.isEmpty()) words << managed;
    return words.join(QStringLiteral(", "));
}

// Compares the parts that only the constructor builds before storing anything, so a refusal leaves
// the row untouched. The pills are compared, not the statuses: a busy session whose processor use
// moves is updated in place, while one that turns from idle to busy needs a new row. Both pills
// are worked out now, so a change of appearance alone counts as no difference.
bool AgentRowView::showFigures(const AgentSession& session, const std::optional<AgentStatus>& status) {
    // The title, project line, managing app and stop button stay as they are.
    if (session.tool != session_.tool || session.version != session_.version ||
        session.managedBy != session_.managedBy || projectText(session) != projectText(session_) ||
        statusPill(status) != statusPill(status_)) {
        return false;
    }
    session_ = session;
    status_ = status;
    const std::vector<QString> figures = AgentRowView::figures(session_, status_);
    // One index serves both lists, because stat() filled values_ in the order of the figures.
    for (std::size_t i = 0; i < figures.size() && i < values_.size(); ++i) {
        if (values_[i]->text() != figures[i]) values_[i]->setText(figures[i]);
    }
    if (const QString name = accessibleText(session_, status_); accessibleName() != name) setAccessibleName(name);
    return true;
}

// Besides returning the box, this appends the value's label to values_, so it must be called once
// per stat and in the order of statLabels().
QWidget* AgentRowView::stat(const QString& label, const QString& value) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("stat"));
    box->setAccessibleName(label);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(1);
    stack->addWidget(makeLabel(label, Theme::font(TS::caption2), Tone::secondary));
    QLabel* text = makeLabel(value, Theme::font(TS::callout));
    text->setObjectName(QStringLiteral("value"));
    values_.push_back(text);
    stack->addWidget(text);
    return box;
}

// ---- The tab ----

QString AgentsView::countText(std::size_t sessions) {
    // Zero takes the plural too: "0 sessions", "1 session", "2 sessions".
    return QString::number(sessions) + QStringLiteral(" session") + (sessions == 1 ? QString() : QStringLiteral("s"));
}

QString AgentsView::runawayNote(double memoryThresholdGB) {
    // The whole number of GB, cut toward zero; a value outside the range of
    // a 64-bit integer (the stored setting accepts any positive number) is
    // written as the nearest end of that range.
    QString number;
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(memoryThresholdGB)) {
        number = QStringLiteral("0");
    } else if (memoryThresholdGB >= 9.2e18) {
        // The limit of 9.2e18 lies just under the largest 64-bit integer, about 9.223e18, so what
        // stays below it fits the cast. Infinity lands here as well.
        number = QString::number(std::numeric_limits<std::int64_t>::max());
    } else if (memoryThresholdGB <= -9.2e18) {
        number = QString::number(std::numeric_limits<std::int64_t>::min());
    } else {
        // 7.9 becomes 7, and 0.5 becomes 0.
        number = QString::number(static_cast<std::int64_t>(std::trunc(memoryThresholdGB)));
    }
    // Only the memory figure follows the setting; the share of a core and the minutes are fixed
    // words.
    return QStringLiteral("Runaway: 90% of one core for 10 minutes, or over ") + number + QStringLiteral(" GB");
}

// ---- The list ----

std::string agentRowKey(const AgentRowData& row) { return row.session.id(); }

// Keeps references, so the view model and the rows must outlive every use of the delegate.
AgentRowDelegate::AgentRowDelegate(ViewModel& model, const AgentRowsModel& rows, QObject* parent)
    : RowDelegate(parent), model_(model), rows_(rows) {}

// Measures one sample row for each shape and keeps the result, so 200 sessions of one shape cost
// one sample. A session with a version and no managing app has the shape "v-". Any further line
// that comes and goes in AgentRowView must be added to the shape, or rows get a wrong height.
int AgentRowDelegate::rowHeight(const QModelIndex& index, int width) {
    // Kept heights hold for one width only. As width_ starts at -1, the first real width also
    // passes through here.
    if (width != width_) {
        heights_.clear();
        width_ = width;
    }
    const AgentRowData& row = rows_.row(index.row());
    // The lines that come and go: the version in the title, the managing app.
    const std::string shape = std::string(row.session.version ? "v" : "-") + (row.session.managedBy ? "m" : "-");
    if (const auto found = heights_.find(shape); found != heights_.end()) return found->second;
    // A row without a parent that is never shown; it is gone when the function returns.
    AgentRowView sample(model_, row.session, row.status);
    const int height = sample.hasHeightForWidth() ? sample.heightForWidth(width) : sample.sizeHint().height();
    heights_.emplace(shape, height);
    return height;
}

// Reads the row's data and not its widget, so it also answers for a session that has no widget.
QString AgentRowDelegate::accessibleText(const QModelIndex& index) {
    const AgentRowData& row = rows_.row(index.row());
    return AgentRowView::accessibleText(row.session, row.status);
}

// The cast gives null for a widget of another class, which counts as a refusal, just as changed
// fixed parts do.
bool AgentRowDelegate::updateRow(QWidget* widget, const QModelIndex& index) {
    auto* view = qobject_cast<AgentRowView*>(widget);
    const AgentRowData& row = rows_.row(index.row());
    return view != nullptr && view->showFigures(row.session, row.status);
}

// The row takes copies, so later data reaches it only through updateRow().
QWidget* AgentRowDelegate::createRow(const QModelIndex& index, QWidget* parent) {
    const AgentRowData& row = rows_.row(index.row());
    return new AgentRowView(model_, row.session, row.status, parent);
}

// ---- The tab ----

AgentsView::AgentsView(ViewModel& model, QWidget* parent)
    : ListTab(parent), model_(model), rows_(new AgentRowsModel(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    auto* header = new QHBoxLayout;
    count_ = makeLabel(QString(), Theme::font(TS::callout), Tone::secondary);
    count_->setObjectName(QStringLiteral("count"));
    header->addWidget(count_);
    header->addStretch(1);
    note_ = makeLabel(QString(), Theme::font(TS::caption), Tone::secondary);
    note_->setObjectName(QStringLiteral("runawayNote"));
    header->addWidget(note_);
    stack->addLayout(header);

    // The delegate refers to rows_, which the initializer list has already made; list() is used
    // only after this call.
    addList(stack, rows_, new AgentRowDelegate(model_, *rows_));
    // Assistive technology names the list by what it lists.
    list()->setAccessibleName(QStringLiteral("Agents"));

    // These signals have one type, so one loop connects them. They change data the rows hold, so
    // no renewal is asked for.
    for (auto signal : {&ViewModel::sessionsChanged, &ViewModel::statusesChanged, &ViewModel::memoryThresholdGBChanged}) {
        connect(&model_, signal, this, [this] { follow(false); });
    }
    // The running times are not in the rows: the rows in view show them anew.
    connect(&model_, &ViewModel::lastRefreshChanged, this, [this] { follow(true); });
    // Fills the labels and rows without waiting for a signal. In a constructor this call runs this
    // class's own version, even for a derived object.
    bringUpToDate();
}

// A request to renew is kept until bringUpToDate() has met it. If a refresh comes while the tab is
// hidden and a status change follows, true || false stays true, and the running times are still
// renewed.
void AgentsView::follow(bool renew) {
    renew_ = renew_ || renew;
    ListTab::follow();
}

void AgentsView::bringUpToDate() {
    const auto& sessions = model_.sessions();
    count_->setText(countText(sessions.size()));
    note_->setText(runawayNote(model_.memoryThresholdGB()));

    // Before the first refresh an empty list does not show that nothing runs, so no text is given
    // until there has been one.
    if (sessions.empty()) {
        setEmpty(model_.lastRefresh() ? std::optional<QString>(QStringLiteral("No agent sessions are running"))
                                      : std::nullopt);
    }
    std::vector<AgentRowData> rows;
    rows.reserve(sessions.size());
    const auto& statuses = model_.statuses();
    for (const AgentSession& session : sessions) {
        // A session without an entry is still listed; it shows as idle, with dashes for its
        // processor figures.
        const auto found = statuses.find(session.id());
        rows.push_back({session, found == statuses.end() ? std::nullopt : std::optional<AgentStatus>(found->second)});
    }
    rows_->update(std::move(rows));
    // Must follow the update above, so that the rows are renewed from the new data. Clearing the
    // flag keeps later plain changes from renewing again.
    if (renew_) {
        renew_ = false;
        list()->updateRows();
    }
    showList(!sessions.empty());
}

// Reads the label, so the answer is as of the last bringUpToDate(), not the model's present state.
QString AgentsView::countText() const { return count_->text(); }
QString AgentsView::runawayNote() const { return note_->text(); }

std::vector<AgentRowView*> AgentsView::rowViews() const { return rowViewsAs<AgentRowView>(); }

} // namespace QuorvelVardle
