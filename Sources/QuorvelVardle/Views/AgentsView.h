#pragma once
// The Agents tab: the coding-agent sessions of the last refresh, one row per
// session with its tool, version, status, project, processor and memory use,
// process count and running time, and a stop button for every session that
// no desktop app manages. The button only calls the model.

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

#include "QuorvelVardle/Views/ListTab.h"
#include "QuorvelVardle/Views/RowList.h"
#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Agents/AgentSession.h"

class QLabel;
class QScrollArea;

namespace QuorvelVardle {

class ViewModel;

class AgentRowView : public QWidget {
    Q_OBJECT
public:
    AgentRowView(ViewModel& model, VardleCore::AgentSession session, std::optional<VardleCore::AgentStatus> status,
                 QWidget* parent = nullptr);

    const VardleCore::AgentSession& session() const { return session_; }
    // Shows this state of the session in place when only its figures and
    // running time differ from what the row shows: true when done; false,
    // with nothing changed, when the row must be made again.
    bool showFigures(const VardleCore::AgentSession& session, const std::optional<VardleCore::AgentStatus>& status);

    // The status pill's text and colour: "Idle", "Runaway · CPU",
    // "Runaway · memory" or "Busy".
    static std::pair<QString, QColor> statusPill(const std::optional<VardleCore::AgentStatus>& status);
    // The project line: the project path, the orphan app server's words, or "—".
    static QString projectText(const VardleCore::AgentSession& session);
    // The stats' labels: "CPU", "5 min", "Memory", "Processes", "Running".
    static const std::vector<QString>& statLabels();
    // The stats' values, in the order of their labels ("—" where the
    // status has none).
    static std::vector<QString> figures(const VardleCore::AgentSession& session,
                                        const std::optional<VardleCore::AgentStatus>& status);
    // The managing app's line, or "" for a session no app manages.
    static QString managedText(const VardleCore::AgentSession& session);
    // What the stop button does and to whom, for assistive technology:
    // "Stop the Claude Code session in ~/Projects/shop".
    static QString stopDescription(const VardleCore::AgentSession& session);
    // Everything the row shows, in words, for assistive technology: the
    // tool, its version, its state ("Idle", "Busy", "Runaway · CPU"…), the
    // project, each stat as its label and value, and the managing app.
    static QString accessibleText(const VardleCore::AgentSession& session,
                                  const std::optional<VardleCore::AgentStatus>& status);

private:
    QWidget* stat(const QString& label, const QString& value);

    ViewModel& model_;
    VardleCore::AgentSession session_;
    std::optional<VardleCore::AgentStatus> status_;
    std::vector<QLabel*> values_;
};

// One listed session with the model's status for it.
struct AgentRowData {
    VardleCore::AgentSession session;
    std::optional<VardleCore::AgentStatus> status;
    bool operator==(const AgentRowData&) const = default;
};
// Keyed by the session's id: its root process's identity.
std::string agentRowKey(const AgentRowData& row);
using AgentRowsModel = KeyedRowsModel<AgentRowData, &agentRowKey>;

// Makes an AgentRowView for a session in view; every row of one shape (with
// or without a version, a managing app) has one height.
class AgentRowDelegate : public RowDelegate {
    Q_OBJECT
public:
    AgentRowDelegate(ViewModel& model, const AgentRowsModel& rows, QObject* parent = nullptr);

    int rowHeight(const QModelIndex& index, int width) override;
    QWidget* createRow(const QModelIndex& index, QWidget* parent) override;
    bool updateRow(QWidget* widget, const QModelIndex& index) override;
    void forget() override { heights_.clear(); }
    // What the row shows (AgentRowView::accessibleText).
    QString accessibleText(const QModelIndex& index) override;

private:
    ViewModel& model_;
    const AgentRowsModel& rows_;
    int width_ = -1;
    std::unordered_map<std::string, int> heights_;
};

class AgentsView : public ListTab {
    Q_OBJECT
public:
    explicit AgentsView(ViewModel& model, QWidget* parent = nullptr);

    QString countText() const;
    QString runawayNote() const;
    // The rows in view, in order.
    std::vector<AgentRowView*> rowViews() const;
    // Every session listed, in order, in view or not.
    const AgentRowsModel& rows() const { return *rows_; }

    // "N session" + "s" unless N is 1.
    static QString countText(std::size_t sessions);
    // The runaway note with the memory threshold's whole number of GB.
    static QString runawayNote(double memoryThresholdGB);

private:
    // Brings the tab up to date now when it shows, else when it is shown.
    void follow(bool renew);
    void bringUpToDate() override;

    ViewModel& model_;
    QLabel* count_;
    QLabel* note_;
    AgentRowsModel* rows_;
    // The rows in view show their running times anew.
    bool renew_ = false;
};

} // namespace QuorvelVardle
