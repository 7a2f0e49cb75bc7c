#include "VardleCore/Reports/HistoryRecord.h"

#include <limits>

#include "Common/JsonWriter.h"

namespace VardleCore {
namespace {

constexpr std::uint64_t largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t cappedBytes(std::uint64_t bytes) {
    return static_cast<std::int64_t>(bytes < largestSigned ? bytes : largestSigned);
}

Common::Json portJson(const HistoryPort& port) {
    Common::Json json = Common::Json::object();
    json["exposure"] = port.exposure;
    json["port"] = port.port;
    json["process"] = port.process;
    if (port.project) json["project"] = *port.project;
    return json;
}

Common::Json sessionJson(const HistorySession& session) {
    Common::Json json = Common::Json::object();
    if (session.cpuPercent) json["cpuPercent"] = *session.cpuPercent;
    json["memoryBytes"] = session.memoryBytes;
    if (session.project) json["project"] = *session.project;
    json["tool"] = session.tool;
    return json;
}

template <class T>
using Result = std::expected<T, Common::JsonError>;

Result<HistoryPort> portFromJson(const Common::Json& json) {
    auto port = Common::jsonRequired<std::int64_t>(json, "port");
    if (!port) return std::unexpected(port.error());
    auto process = Common::jsonRequired<std::string>(json, "process");
    if (!process) return std::unexpected(process.error());
    auto exposure = Common::jsonRequired<std::string>(json, "exposure");
    if (!exposure) return std::unexpected(exposure.error());
    auto project = Common::jsonOptional<std::string>(json, "project");
    if (!project) return std::unexpected(project.error());
    return HistoryPort{*port, std::move(*process), std::move(*exposure), std::move(*project)};
}

Result<HistorySession> sessionFromJson(const Common::Json& json) {
    auto tool = Common::jsonRequired<std::string>(json, "tool");
    if (!tool) return std::unexpected(tool.error());
    auto project = Common::jsonOptional<std::string>(json, "project");
    if (!project) return std::unexpected(project.error());
    auto cpu = Common::jsonOptional<double>(json, "cpuPercent");
    if (!cpu) return std::unexpected(cpu.error());
    auto memory = Common::jsonRequired<std::int64_t>(json, "memoryBytes");
    if (!memory) return std::unexpected(memory.error());
    return HistorySession{std::move(*tool), std::move(*project), *cpu, *memory};
}

template <class T, class Read>
Result<std::vector<T>> listFromJson(const Common::Json& json, std::string_view key, Read read) {
    auto member = Common::jsonRequired<Common::Json>(json, key);
    if (!member) return std::unexpected(member.error());
    if (auto checked = Common::jsonExpectArray(*member); !checked) {
        return std::unexpected(Common::detail::jsonKeyError(key, checked.error()));
    }
    std::vector<T> result;
    result.reserve(member->size());
    for (const Common::Json& element : *member) {
        auto value = read(element);
        if (!value) return std::unexpected(Common::detail::jsonKeyError(key, value.error()));
        result.push_back(std::move(*value));
    }
    return result;
}

} // namespace

HistoryEntry HistoryEntry::make(Common::TimePoint time, const std::vector<PortRow>& rows,
                                const std::vector<AgentSession>& sessions, const AgentStatusMap& statuses) {
    HistoryEntry entry{time, {}, {}};
    entry.ports.reserve(rows.size());
    for (const PortRow& row : rows) {
        entry.ports.push_back(HistoryPort{row.port, row.processName, std::string(label(row.addressClass)),
                                          row.project ? std::optional(row.project->path) : std::nullopt});
    }
    entry.sessions.reserve(sessions.size());
    for (const AgentSession& session : sessions) {
        std::optional<double> cpu;
        if (const auto found = statuses.find(session.id()); found != statuses.end()) cpu = found->second.cpuNow;
        entry.sessions.push_back(HistorySession{std::string(displayName(session.tool)),
                                                session.project ? std::optional(session.project->path) : std::nullopt,
                                                cpu, cappedBytes(session.footprint)});
    }
    return entry;
}

Common::Json HistoryEntry::toJson() const {
    Common::Json json = Common::Json::object();
    Common::Json portList = Common::Json::array();
    for (const HistoryPort& port : ports) portList.push_back(portJson(port));
    Common::Json sessionList = Common::Json::array();
    for (const HistorySession& session : sessions) sessionList.push_back(sessionJson(session));
    json["ports"] = std::move(portList);
    json["sessions"] = std::move(sessionList);
    json["time"] = Common::iso8601Text(time);
    return json;
}

std::optional<std::string> HistoryEntry::jsonLine() const {
    auto text = Common::encodeJson(toJson(), Common::JsonStyle::compact);
    if (!text) return std::nullopt;
    text->push_back('\n');
    return text;
}

std::expected<HistoryEntry, Common::JsonError> HistoryEntry::fromJson(const Common::Json& json) {
    auto timeText = Common::jsonRequired<std::string>(json, "time");
    if (!timeText) return std::unexpected(timeText.error());
    const auto time = Common::parseISO8601(*timeText);
    if (!time) return std::unexpected(Common::JsonError{"\"time\": not an internet date-time in whole seconds"});
    auto portList = listFromJson<HistoryPort>(json, "ports", portFromJson);
    if (!portList) return std::unexpected(portList.error());
    auto sessionList = listFromJson<HistorySession>(json, "sessions", sessionFromJson);
    if (!sessionList) return std::unexpected(sessionList.error());
    return HistoryEntry{*time, std::move(*portList), std::move(*sessionList)};
}

std::optional<HistoryEntry> HistoryEntry::fromJsonLine(std::string_view line) {
    const auto json = Common::parseJson(line);
    if (!json) return std::nullopt;
    auto entry = fromJson(*json);
    if (!entry) return std::nullopt;
    return std::move(*entry);
}

} // namespace VardleCore

std::size_t std::hash<VardleCore::HistoryPort>::operator()(const VardleCore::HistoryPort& port) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(port.port);
    const auto mix = [&h](std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(port.process));
    mix(std::hash<std::string>{}(port.exposure));
    mix(port.project ? std::hash<std::string>{}(*port.project) : 0x51ed27);
    return h;
}
