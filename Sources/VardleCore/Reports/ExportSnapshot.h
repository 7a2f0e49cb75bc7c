#pragma once
// What the Export command writes: a self-contained copy of what runs at one
// moment (listening ports, container runtimes with their containers, agent
// sessions) reduced to texts and numbers, and its two file forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Common/Calendar.h"
#include "Common/Json.h"
#include "Common/TimeText.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Reports/HistoryRecord.h"

namespace VardleCore {

// One container runtime as the application hands it to the export.
struct RuntimeSummary {
    std::string name;
    std::vector<ContainerInfo> containers;       // as the engine last listed them
    std::optional<std::uint64_t> macDiskBytes{}; // absent when not measured

    bool operator==(const RuntimeSummary&) const = default;
};

struct ExportSnapshot {
    struct PortEntry {
        std::int64_t port = 0;
        std::string process;
        std::int64_t pid = 0;
        std::string exposure;
        std::vector<std::string> addresses;
        std::string kind;
        std::optional<std::string> project;
        std::optional<std::string> container;

        bool operator==(const PortEntry&) const = default;
    };

    struct ContainerEntry {
        std::string name;
        std::string image;
        std::string state;
        std::vector<std::int64_t> publishedPorts; // distinct, ascending

        bool operator==(const ContainerEntry&) const = default;
    };

    struct RuntimeEntry {
        std::string name;
        std::int64_t running = 0;
        std::int64_t stopped = 0;
        std::optional<std::int64_t> macDiskBytes;
        std::vector<ContainerEntry> containers;

        bool operator==(const RuntimeEntry&) const = default;
    };

    struct AgentEntry {
        std::string tool;
        std::optional<std::string> version;
        std::optional<std::string> project;
        std::optional<std::string> managedBy;
        std::int64_t processes = 0;
        std::optional<double> cpuPercent;
        std::int64_t memoryBytes = 0;
        std::string status; // "runaway", "busy" or "idle"

        bool operator==(const AgentEntry&) const = default;
    };

    Common::TimePoint generatedAt;
    std::vector<PortEntry> ports;
    std::vector<RuntimeEntry> runtimes;
    std::vector<AgentEntry> agents;

    // The snapshot of the given records, every list in its input order.
    static ExportSnapshot make(const std::vector<PortRow>& ports, const std::vector<RuntimeSummary>& runtimes,
                               const std::vector<AgentSession>& sessions, const AgentStatusMap& statuses,
                               Common::TimePoint at);

    // The kind text of a listener role: "macOS", "container runtime",
    // "application", "background service", "process", "system or another user".
    static std::string_view kindText(const ListenerRole& role);

    // Members with their keys, absent optionals left out.
    Common::Json toJson() const;

    bool operator==(const ExportSnapshot&) const = default;
};

// The snapshot's file forms.
namespace ExportRenderer {

// The JSON document: pretty-printed, keys sorted, "/" escaped, generatedAt
// in whole UTC seconds. Nothing when a processor value is not finite; no
// partial document.
std::optional<std::string> json(const ExportSnapshot& snapshot);

// The Markdown report "# What is running", its time in the user's locale
// and the machine's time zone. Where the JSON document writes the stored
// texts "This Mac only" and "macOS", the report reads "This computer only"
// and "Part of the system".
std::string markdown(const ExportSnapshot& snapshot);
// The same with the time in the calendar's zone and a named locale ("en_US";
// empty for the user's).
std::string markdown(const ExportSnapshot& snapshot, const Common::Calendar& calendar, std::string_view locale);

} // namespace ExportRenderer

} // namespace VardleCore
