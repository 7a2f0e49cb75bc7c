#pragma once
// The History tab: the digest of the last seven days, one line per day and
// one per (port, process) pair seen, or an empty state until a summary with
// days has been loaded. It only reads the model.

#include <QString>
#include <QWidget>

#include <chrono>
#include <string>

#include "VardleCore/Reports/HistorySummary.h"

class QScrollArea;

namespace QuorvelVardle {

class ViewModel;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(ViewModel& model, QWidget* parent = nullptr);

    // The identity of a port line: the port, "|", the process name.
    static std::string key(const VardleCore::HistorySummary::PortSeen& seen);
    // "N different ports", "up to N session(s)", "N reading(s)".
    static QString portsText(std::int64_t distinctPorts);
    static QString sessionsText(std::int64_t mostSessions);
    static QString readingsText(std::int64_t samples);

    // Texts in the user's locale and time zone: the weekday in full, the day
    // of the month and the abbreviated month; an abbreviated date with a
    // short time; a short time alone.
    static QString dayText(std::chrono::system_clock::time_point day);
    static QString dateTimeText(std::chrono::system_clock::time_point time);
    static QString timeText(std::chrono::system_clock::time_point time);

    bool showsEmptyState() const { return empty_; }

private:
    void rebuild();

    ViewModel& model_;
    QScrollArea* scroll_;
    bool empty_ = true;
};

} // namespace QuorvelVardle
