#pragma once
// The History tab: the digest of the last seven days, one line per day and
// one per (port, process) pair seen; a spinner until the first load has
// finished, and an empty state for a summary without days. It only reads the
// model. The port lines are a list over a model that draws only the lines on
// screen, so a summary of tens of thousands of listeners opens at once.

#include <QAbstractListModel>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelVardle/Views/ScrollAnchor.h"
#include "VardleCore/Reports/HistorySummary.h"

class QListView;
class QScrollArea;

namespace QuorvelVardle {

class ViewModel;

// The date and time texts of the tab in the user's locale and the live time
// zone. Made once per rebuild: ICU formatters are costly to make and cheap
// to use.
class HistoryDateTexts {
public:
    HistoryDateTexts();
    ~HistoryDateTexts();
    HistoryDateTexts(const HistoryDateTexts&) = delete;
    HistoryDateTexts& operator=(const HistoryDateTexts&) = delete;

    // The weekday in full, the day of the month and the abbreviated month.
    QString day(std::chrono::system_clock::time_point day) const;
    // An abbreviated date with a short time.
    QString dateTime(std::chrono::system_clock::time_point time) const;
    // A short time alone.
    QString time(std::chrono::system_clock::time_point time) const;

private:
    struct Formatters;
    std::unique_ptr<Formatters> formatters_;
};

// The "Ports seen" lines, in the summary's order. Texts are made when a line
// is drawn, not before.
class PortsSeenModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        keyRole = Qt::UserRole + 1, // "80|web"
        portRole,                   // the port in decimal
        processRole,
        seenRole,                   // first seen – last seen
        allNetworksRole,            // bool
    };

    explicit PortsSeenModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void reset(std::vector<VardleCore::HistorySummary::PortSeen> ports, std::shared_ptr<const HistoryDateTexts> texts);
    // The line with this key (see HistoryView::key), or -1.
    int indexOf(const std::string& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<VardleCore::HistorySummary::PortSeen> ports_;
    std::shared_ptr<const HistoryDateTexts> texts_;
};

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

    // The tab's date texts, each with formatters of its own (see
    // HistoryDateTexts for the tab's shared ones).
    static QString dayText(std::chrono::system_clock::time_point day);
    static QString dateTimeText(std::chrono::system_clock::time_point time);
    static QString timeText(std::chrono::system_clock::time_point time);

    bool showsEmptyState() const { return empty_; }
    // Before the first load has finished.
    bool showsLoading() const { return loading_; }
    // The "Ports seen" lines.
    const PortsSeenModel& portsSeen() const { return *portsSeen_; }
    QListView* portsSeenList() const { return portsList_; }

private:
    void rebuild();
    // The top of the port lines in the page.
    int portsListTop() const;
    // Where the page stands (see ScrollAnchor): at the end, on the port
    // line at its top, or at a height of the page above the lines.
    void captureAnchor();
    // Brings the page, made anew, back to the anchor: the same line at its
    // top, or the end.
    void restoreAnchor();

    ViewModel& model_;
    QScrollArea* scroll_;
    PortsSeenModel* portsSeen_;
    QListView* portsList_ = nullptr;
    ScrollAnchor anchor_{this};
    bool empty_ = true;
    bool loading_ = true;
};

} // namespace QuorvelVardle
