#pragma once
// The application model's own value types: a runtime as the views show it, the
// action awaiting confirmation and the notice shown as a sheet.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QUuid>

#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Containers/ContainerService.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Ports/ProcessRef.h"
#include "VardleCore/Stop/StopPlan.h"

namespace QuorvelVardle {

// The standard upper-case hyphenated text of a UUID.
std::string uuidText(const QUuid& id);

// One container runtime as the views show it; identity = info.id().
struct RuntimeState {
    VardleCore::RuntimeInfo info;
    std::vector<VardleCore::ContainerInfo> containers;  // as last read; empty when none were read
    std::optional<std::uint64_t> macDiskBytes;         // its disk images on this machine
    std::optional<VardleCore::CachedSizes> sizes;      // its last disk-usage reading
    std::optional<std::string> error;                  // the text shown in its card
    // Its engine answered the container query of that pass.
    bool answered = false;
    // Its engine runs, was read before and did not answer this time (its
    // query failed, or it did not answer its probe in time): containers stay
    // empty, and the last answer's containers are kept for the port rows.
    bool unread = false;
    std::vector<VardleCore::ContainerInfo> keptContainers{};
    // The runtime name its forwarders carry ("Docker", "Podman", ...): as its
    // engine's answer tells, else as last told; absent when never told.
    std::optional<std::string> forwarderRuntime{};

    std::string id() const { return info.id(); }
    // Containers whose state is exactly "running".
    std::size_t running() const;
    // Containers that are exited, created or dead.
    std::size_t stopped() const;

    bool operator==(const RuntimeState&) const = default;
};

// A container action awaiting confirmation; identity = id.
struct ContainerRequest {
    QUuid id = QUuid::createUuid();
    VardleCore::RuntimeInfo runtime;
    VardleCore::ContainerAction action;
    std::string title;
    std::string detail;
    std::vector<std::string> items;
    bool destructive = false;
};

// The action awaiting the user's confirmation. No value equality: two requests
// for the same thing are still two requests.
struct PendingAction {
    struct Stop {
        VardleCore::StopPlan plan;
        bool session = false; // the plan stops an agent session
    };
    struct QuitApp {
        std::string name;
        std::string bundlePath;
    };
    // The command text of a container request whose command cannot be run.
    static constexpr const char* toolNotFoundText = "(the docker command-line tool was not found)";
    // A container request as the model prepared it: where the docker tool was
    // found, and the command line it will run as the sheet shows it.
    struct Container {
        ContainerRequest request;
        std::optional<std::string> dockerPath; // absent: no tool was found
        std::string commandText = toolNotFoundText;
    };

    std::variant<Stop, QuitApp, Container> value;

    static PendingAction stop(VardleCore::StopPlan plan, bool session) { return {Stop{std::move(plan), session}}; }
    static PendingAction quitApp(std::string name, std::string bundlePath) {
        return {QuitApp{std::move(name), std::move(bundlePath)}};
    }
    // A request not yet prepared: no tool, and the text that says so.
    static PendingAction container(ContainerRequest request) {
        return {Container{std::move(request), std::nullopt, toolNotFoundText}};
    }
    static PendingAction container(ContainerRequest request, std::optional<std::string> dockerPath,
                                   std::string commandText) {
        return {Container{std::move(request), std::move(dockerPath), std::move(commandText)}};
    }

    // "stop-" + the target's identity text, "quit-" + the bundle path, or
    // "container-" + the request's UUID text.
    std::string id() const;

    template <class Case>
    const Case* get() const {
        return std::get_if<Case>(&value);
    }
};

// An outcome or refusal shown as a sheet; identity = id. No value equality.
struct Notice {
    QUuid id = QUuid::createUuid();
    std::string title;
    std::string message;
    std::optional<std::string> detail;
    std::vector<VardleCore::ProcessRef> survivors; // still running after a stop; each offered its own stop

    static Notice make(std::string title, std::string message, std::optional<std::string> detail = std::nullopt,
                       std::vector<VardleCore::ProcessRef> survivors = {}) {
        Notice notice;
        notice.title = std::move(title);
        notice.message = std::move(message);
        notice.detail = std::move(detail);
        notice.survivors = std::move(survivors);
        return notice;
    }
};

// The export menu's choice, in the menu's order.
enum class ExportFormat { markdown, json };
// A document to save: its suggested file name and its bytes.
struct ExportFile {
    std::string name;
    std::string data;
    bool operator==(const ExportFile&) const = default;
};

} // namespace QuorvelVardle
