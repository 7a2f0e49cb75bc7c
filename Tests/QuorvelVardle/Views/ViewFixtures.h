#pragma once
// Small values for the view tests: rows, runtimes and sessions, and a way to
// find a view's buttons and texts by what the user sees.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <string>
#include <vector>

#include "QuorvelVardle/App/AppModelTypes.h"
#include "QuorvelVardle/Views/Labels.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Ports/PortModel.h"

namespace ViewsTest {

using Clock = std::chrono::system_clock;

// Microseconds since 1970 of a moment `seconds` ago.
inline std::uint64_t startedAgo(double seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(now - static_cast<std::int64_t>(seconds * 1e6));
}

inline VardleCore::PortRow ownRow(std::uint16_t port, std::string name, std::int32_t pid,
                                  VardleCore::ListenerRole role = VardleCore::ListenerRole::plainProcess()) {
    return VardleCore::PortRow{
        .port = port,
        .addresses = {"127.0.0.1"},
        .addressClass = VardleCore::AddressClass::thisMacOnly,
        .pid = pid,
        .startTime = startedAgo(3'725),
        .processName = std::move(name),
        .executablePath = "/usr/bin/" + std::string("prog"),
        .commandLine = std::vector<std::string>{"prog", "--port", std::to_string(port)},
        .project = VardleCore::ProjectInfo{"~/Projects/shop", true},
        .footprint = 48'200'000,
        .cpuPercent = 3.4,
        .role = std::move(role),
        .isOwnedByUser = true,
    };
}

inline VardleCore::ContainerInfo container(std::string id, std::string name, std::string state,
                                           std::vector<std::uint16_t> publicPorts = {}) {
    VardleCore::ContainerInfo info{.id = std::move(id), .names = {"/" + name}, .image = "postgres:16",
                                   .state = state, .status = state == "running" ? "Up 2 hours" : "Exited (0) 3 days ago",
                                   .ports = {}};
    for (std::uint16_t port : publicPorts) {
        info.ports.push_back({.ip = "0.0.0.0", .privatePort = 5432, .publicPort = port, .type = "tcp"});
    }
    return info;
}

inline QuorvelVardle::RuntimeState runtime(std::string name, bool running, std::optional<std::string> socket) {
    QuorvelVardle::RuntimeState state;
    state.info.kind = VardleCore::RuntimeKind::colima(name);
    state.info.displayName = std::move(name);
    state.info.isRunning = running;
    state.info.socketPath = std::move(socket);
    return state;
}

// The buttons under a widget whose text is exactly `text`, not hidden.
inline std::vector<QAbstractButton*> buttonsTitled(const QWidget& root, const QString& text) {
    std::vector<QAbstractButton*> found;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisibleTo(&root)) {
            found.push_back(button);
        }
    }
    return found;
}

// Every button title under a widget, in creation order (a button hidden
// in its place, a clean-up line with nothing to clean, is none).
inline QStringList buttonTitles(const QWidget& root) {
    QStringList titles;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty() && button->isVisibleTo(&root)) {
            titles << button->text();
        }
    }
    return titles;
}

// The text of the label with this object name, or "" when there is none.
inline QString labelText(const QWidget& root, const char* name) {
    const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    if (const auto* elided = qobject_cast<const QuorvelVardle::ElidedLabel*>(label)) {
        return elided->fullText();
    }
    return label ? label->text() : QString();
}

// Every label text under a widget, in creation order.
inline QStringList labelTexts(const QWidget& root) {
    QStringList texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const auto* elided = qobject_cast<const QuorvelVardle::ElidedLabel*>(label);
        texts << (elided ? elided->fullText() : label->text());
    }
    return texts;
}

} // namespace ViewsTest
