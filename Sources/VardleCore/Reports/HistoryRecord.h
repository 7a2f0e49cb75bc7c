#pragma once
// One history record: what the application saw at the end of a refresh (the
// time, every listening port, every agent session with its processor and
// memory use), and its one-line JSON form in the day files.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Json.h"
#include "Common/TimeText.h"
#include "VardleCore/Agents/AgentMonitor.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

// The statuses the application keeps per agent session id.
using AgentStatusMap = std::map<std::string, AgentStatus>;

// One listening port in a record. Equal only when all four fields are.
struct HistoryPort {
    std::int64_t port = 0;
    std::string process;
    std::string exposure; // "This Mac only", "One network" or "All networks"
    std::optional<std::string> project;

    bool operator==(const HistoryPort&) const = default;
};

// One agent session in a record.
struct HistorySession {
    std::string tool; // the tool's display name
    std::optional<std::string> project;
    std::optional<double> cpuPercent; // percent of one core at the time of the record
    std::int64_t memoryBytes = 0;

    bool operator==(const HistorySession&) const = default;
};

struct HistoryEntry {
    Common::TimePoint time;
    std::vector<HistoryPort> ports;
    std::vector<HistorySession> sessions;

    // The record of one refresh: a port per row and a session per agent
    // session, in their order. A session's processor value is the current
    // value of the status kept under its id; a footprint beyond 2^63 - 1 is
    // recorded as 2^63 - 1.
    static HistoryEntry make(Common::TimePoint time, const std::vector<PortRow>& rows,
                             const std::vector<AgentSession>& sessions, const AgentStatusMap& statuses);

    // Members with their keys; absent optionals left out. May hold a
    // processor value that is not finite, which no encoder writes.
    Common::Json toJson() const;

    // The line of the day file: compact JSON, keys sorted, "/" escaped, the
    // time in whole UTC seconds, one line feed at the end. Nothing when a
    // processor value is not finite.
    std::optional<std::string> jsonLine() const;

    // Reads a record back: members in any order, other keys ignored,
    // "project" and "cpuPercent" missing or null for absent; every other key
    // required with its type ("port" and "memoryBytes" whole and within the
    // signed 64-bit range, "time" an internet date-time without fraction).
    static std::expected<HistoryEntry, Common::JsonError> fromJson(const Common::Json& json);
    // One line without its line feed; nothing when it is not a record.
    static std::optional<HistoryEntry> fromJsonLine(std::string_view line);
    // The same into an existing entry, reusing its storage; false (and the
    // entry left unspecified) when the line is not a record.
    static bool fromJsonLine(std::string_view line, HistoryEntry& into);
    // Only lines in the exact form jsonLine() writes, read without a JSON
    // document; false for every other line, record or not. fromJsonLine
    // tries this first; it never reads a line differently.
    static bool fromWrittenJsonLine(std::string_view line, HistoryEntry& into);

    bool operator==(const HistoryEntry&) const = default;
};

} // namespace VardleCore

template <>
struct std::hash<VardleCore::HistoryPort> {
    std::size_t operator()(const VardleCore::HistoryPort& port) const noexcept;
};
