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

    // The status pill's text and colour: "Idle", "Runaway · CPU",
    // "Runaway · memory" or "Busy".
    static std::pair<QString, QColor> statusPill(const std::optional<VardleCore::AgentStatus>& status);
    // The project line: the project path, the orphan app server's words, or "—".
    static QString projectText(const VardleCore::AgentSession& session);

private:
    QWidget* stat(const QString& label, const QString& value);

    ViewModel& model_;
    VardleCore::AgentSession session_;
    std::optional<VardleCore::AgentStatus> status_;
};

class AgentsView : public QWidget {
    Q_OBJECT
public:
    explicit AgentsView(ViewModel& model, QWidget* parent = nullptr);

    QString countText() const;
    QString runawayNote() const;
    std::vector<AgentRowView*> rowViews() const;
    QString emptyText() const;
    bool showsSpinner() const { return spinner_; }

    // "N session" + "s" unless N is 1.
    static QString countText(std::size_t sessions);
    // The runaway note with the memory threshold's whole number of GB.
    static QString runawayNote(double memoryThresholdGB);

private:
    void rebuild();

    ViewModel& model_;
    QLabel* count_;
    QLabel* note_;
    QScrollArea* scroll_;
    QWidget* body_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    bool spinner_ = false;
};

} // namespace QuorvelVardle
