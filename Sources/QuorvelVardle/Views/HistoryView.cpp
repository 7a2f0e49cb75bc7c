#include "QuorvelVardle/Views/HistoryView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Card.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/Pill.h"
#include "QuorvelVardle/Views/ViewModel.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

namespace {

using TS = Theme::TextStyle;
using VardleCore::HistorySummary;

QString format(icu::DateFormat* formatter, std::chrono::system_clock::time_point time) {
    if (!formatter) {
        return {};
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(milliseconds, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

// Formatters in the user's locale (from the environment) and the machine's zone.
std::unique_ptr<icu::DateFormat> skeletonFormat(const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icu::Locale::getDefault(), status));
    return U_SUCCESS(status) ? std::move(formatter) : nullptr;
}

QString plural(std::int64_t n, const char* word) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

std::string HistoryView::key(const HistorySummary::PortSeen& seen) { return std::to_string(seen.port) + "|" + seen.process; }

QString HistoryView::portsText(std::int64_t distinctPorts) {
    return QString::number(distinctPorts) + QStringLiteral(" different ports");
}
QString HistoryView::sessionsText(std::int64_t mostSessions) {
    return QStringLiteral("up to ") + plural(mostSessions, "session");
}
QString HistoryView::readingsText(std::int64_t samples) { return plural(samples, "reading"); }

QString HistoryView::dayText(std::chrono::system_clock::time_point day) {
    return format(skeletonFormat("EEEEdMMM").get(), day);
}

QString HistoryView::dateTimeText(std::chrono::system_clock::time_point time) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault()));
    return format(formatter.get(), time);
}

QString HistoryView::timeText(std::chrono::system_clock::time_point time) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    return format(formatter.get(), time);
}

HistoryView::HistoryView(ViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = makeListScroll();
    layout->addWidget(scroll_);
    connect(&model_, &ViewModel::historySummaryChanged, this, &HistoryView::rebuild);
    rebuild();
}

void HistoryView::rebuild() {
    const std::optional<HistorySummary>& summary = model_.historySummary();
    const int scrolled = scroll_->verticalScrollBar()->value();
    empty_ = !summary || summary->days.empty();
    if (empty_) {
        auto* text = makeLabel(QStringLiteral("History fills in as Vardle runs."), Theme::font(TS::body), Tone::secondary);
        text->setObjectName(QStringLiteral("empty"));
        scroll_->setWidget(makeCentred(text));
        return;
    }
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
        QLabel* date = makeLabel(dayText(day.date), Theme::font(TS::body));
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

    QVBoxLayout* portStack = nullptr;
    QWidget* ports = makePlainBox(portStack, 8);
    for (const HistorySummary::PortSeen& seen : summary->portsSeen) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("portSeen"));
        row->setAccessibleName(QString::fromStdString(key(seen)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        QLabel* port = makeLabel(QString::number(seen.port), Theme::font(17, QFont::DemiBold));
        port->setFixedWidth(70);
        line->addWidget(port, 0, Qt::AlignVCenter);
        QLabel* process = makeLabel(QString::fromStdString(seen.process), Theme::font(TS::body, QFont::Medium));
        process->setObjectName(QStringLiteral("process"));
        line->addWidget(process, 0, Qt::AlignVCenter);
        if (seen.everOnAllNetworks) {
            auto* pill = new Pill(QStringLiteral("All networks"), Theme::attention());
            pill->setObjectName(QStringLiteral("allNetworks"));
            line->addWidget(pill, 0, Qt::AlignVCenter);
        }
        line->addStretch(1);
        QLabel* seenText = makeLabel(dateTimeText(seen.firstSeen) + QStringLiteral(" \u2013 ") + timeText(seen.lastSeen),
                                     Theme::font(TS::caption), Tone::secondary);
        seenText->setObjectName(QStringLiteral("seen"));
        line->addWidget(seenText, 0, Qt::AlignVCenter);
        portStack->addWidget(row);
        portStack->addWidget(new Divider);
    }
    stack->addWidget(new Card(QStringLiteral("Ports seen"), nullptr, ports));
    stack->addStretch(1);
    scroll_->setWidget(body);
    scroll_->verticalScrollBar()->setValue(scrolled);
}

} // namespace QuorvelVardle
