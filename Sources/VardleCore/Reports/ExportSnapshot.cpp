/*
 * Reduces live records of ports, container runtimes and agent sessions to plain values, then
 * writes those as JSON or as a Markdown report. make does the copying and looks up each session's
 * status by its id; toJson builds the document that ExportRenderer::json encodes. markdown reads
 * the snapshot's fields directly and not the JSON, so a new field has to be added in make, toJson
 * and markdown separately. Cleaning of free text for a table or heading happens only on the
 * Markdown path; the snapshot keeps the texts as they came.
 */
#include "VardleCore/Reports/ExportSnapshot.h"

#include <algorithm>
#include <limits>

#include "Common/ByteCountText.h"
#include "Common/JsonWriter.h"
#include "Common/NumberText.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

// The largest value a signed 64-bit field can hold, as an unsigned number so that it compares with
// byte counts without a sign conversion.
constexpr std::uint64_t largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Larger values stop at the signed maximum. A plain cast would turn 2^64-1 into -1, which
// bytesText would then show as zero bytes.
std::int64_t capped(std::uint64_t value) {
    return static_cast<std::int64_t>(value < largestSigned ? value : largestSigned);
}

// The order of the tests decides: a session that is both runaway and busy reads "runaway". A
// session without a status reads "idle", as does one whose flags are both false.
std::string_view statusWord(const AgentStatus* status) {
    if (status == nullptr) return "idle";
    if (status->runaway) return "runaway";
    if (status->isBusy) return "busy";
    return "idle";
}

ExportSnapshot::ContainerEntry containerEntry(const ContainerInfo& container) {
    std::vector<std::int64_t> published;
    for (const PublishedPort& port : container.ports) {
        // Ports without a public port are left out, so a container that publishes nothing gets an
        // empty list.
        if (port.publicPort) published.push_back(*port.publicPort);
    }
    // Sorting must come first, because std::unique removes only neighbouring duplicates. With
    // public ports 8080, 443, 8080 the sort gives 443, 8080, 8080 and the erase leaves 443, 8080.
    std::sort(published.begin(), published.end());
    published.erase(std::unique(published.begin(), published.end()), published.end());
    return ExportSnapshot::ContainerEntry{container.name(), container.image, container.state, std::move(published)};
}

// An absent value leaves its key out of the object; no null is written.
void setOptional(Common::Json& json, const char* key, const std::optional<std::string>& value) {
    if (value) json[key] = *value;
}

} // namespace

std::string_view ExportSnapshot::kindText(const ListenerRole& role) {
    switch (role.kind()) {
    case ListenerRole::Kind::appleSystem: return "macOS";
    case ListenerRole::Kind::containerForwarder: return "container runtime";
    case ListenerRole::Kind::partOfApp: return "application";
    case ListenerRole::Kind::backgroundService: return "background service";
    case ListenerRole::Kind::plainProcess: return "process";
    case ListenerRole::Kind::otherUser: return "system or another user";
    }
    // Reached only for a kind outside the enumerators; it reads like a plain process.
    return "process";
}

ExportSnapshot ExportSnapshot::make(const std::vector<PortRow>& ports, const std::vector<RuntimeSummary>& runtimes,
                                    const std::vector<AgentSession>& sessions, const AgentStatusMap& statuses,
                                    Common::TimePoint at) {
    ExportSnapshot snapshot{at, {}, {}, {}};

    snapshot.ports.reserve(ports.size());
    for (const PortRow& row : ports) {
        // Filled by position in the order PortEntry declares its members. Several neighbours are
        // strings, so a swapped pair would still compile.
        snapshot.ports.push_back(PortEntry{row.port, row.processName, row.pid, std::string(label(row.addressClass)),
                                           row.addresses, std::string(kindText(row.role)),
                                           row.project ? std::optional(row.project->path) : std::nullopt,
                                           row.container ? std::optional(row.container->name) : std::nullopt});
    }

    snapshot.runtimes.reserve(runtimes.size());
    for (const RuntimeSummary& summary : runtimes) {
        // The two zeros are the running and stopped counts, raised in the loop below. The disk
        // size stays absent when it was not measured, which keeps it apart from a measured zero.
        RuntimeEntry entry{summary.name, 0, 0,
                           summary.macDiskBytes ? std::optional(capped(*summary.macDiskBytes)) : std::nullopt, {}};
        entry.containers.reserve(summary.containers.size());
        for (const ContainerInfo& container : summary.containers) {
            // The two tests are independent: a container that passes neither is still listed but
            // appears in neither count, so the counts need not add up to the length of the list.
            if (container.isRunning()) ++entry.running;
            if (container.isStopped()) ++entry.stopped;
            entry.containers.push_back(containerEntry(container));
        }
        snapshot.runtimes.push_back(std::move(entry));
    }

    snapshot.agents.reserve(sessions.size());
    for (const AgentSession& session : sessions) {
        const auto found = statuses.find(session.id());
        // Points into the caller's map, which does not change during the loop. A null pointer
        // stands for a session with no status, and both the processor value and the status word
        // below depend on it.
        const AgentStatus* status = found == statuses.end() ? nullptr : &found->second;
        snapshot.agents.push_back(AgentEntry{std::string(displayName(session.tool)), session.version,
                                             session.project ? std::optional(session.project->path) : std::nullopt,
                                             session.managedBy, static_cast<std::int64_t>(session.processCount()),
                                             status ? status->cpuNow : std::nullopt, capped(session.footprint),
                                             std::string(statusWord(status))});
    }
    return snapshot;
}

Common::Json ExportSnapshot::toJson() const {
    Common::Json portList = Common::Json::array();
    for (const PortEntry& entry : ports) {
        Common::Json json = Common::Json::object();
        json["addresses"] = entry.addresses;
        setOptional(json, "container", entry.container);
        json["exposure"] = entry.exposure;
        json["kind"] = entry.kind;
        json["pid"] = entry.pid;
        json["port"] = entry.port;
        json["process"] = entry.process;
        setOptional(json, "project", entry.project);
        portList.push_back(std::move(json));
    }
    Common::Json runtimeList = Common::Json::array();
    for (const RuntimeEntry& entry : runtimes) {
        Common::Json containers = Common::Json::array();
        for (const ContainerEntry& container : entry.containers) {
            Common::Json json = Common::Json::object();
            json["image"] = container.image;
            json["name"] = container.name;
            json["publishedPorts"] = container.publishedPorts;
            json["state"] = container.state;
            containers.push_back(std::move(json));
        }
        Common::Json json = Common::Json::object();
        json["containers"] = std::move(containers);
        // Written by hand because setOptional takes only optional strings.
        if (entry.macDiskBytes) json["macDiskBytes"] = *entry.macDiskBytes;
        json["name"] = entry.name;
        json["running"] = entry.running;
        json["stopped"] = entry.stopped;
        runtimeList.push_back(std::move(json));
    }
    Common::Json agentList = Common::Json::array();
    for (const AgentEntry& entry : agents) {
        Common::Json json = Common::Json::object();
        if (entry.cpuPercent) json["cpuPercent"] = *entry.cpuPercent;
        setOptional(json, "managedBy", entry.managedBy);
        json["memoryBytes"] = entry.memoryBytes;
        json["processes"] = entry.processes;
        setOptional(json, "project", entry.project);
        json["status"] = entry.status;
        json["tool"] = entry.tool;
        setOptional(json, "version", entry.version);
        agentList.push_back(std::move(json));
    }
    Common::Json json = Common::Json::object();
    json["agents"] = std::move(agentList);
    json["generatedAt"] = Common::iso8601Text(generatedAt);
    json["ports"] = std::move(portList);
    json["runtimes"] = std::move(runtimeList);
    return json;
}

namespace ExportRenderer {
namespace {

// Free text from processes and engines: stray bytes become U+FFFD.
std::string repaired(std::string_view text) {
    // Valid text is copied unchanged; only invalid text takes the decoding path.
    return Common::isValidUTF8(text) ? std::string(text) : Common::decodeUTF8(text);
}

// Text on one line of the report: every line end (LF, CRLF or a lone CR) one
// blank, and in a table cell every "|" escaped. Engine texts (a runtime's
// name, a container's state) go through it as much as process texts do: a
// line end in a heading or a bar in a cell would break the report.
std::string oneLine(std::string_view raw, bool inCell) {
    // Repaired before the scan, so the loop works on valid UTF-8. Looking at single bytes is then
    // enough: "|", CR and LF never occur inside a multi-byte character.
    const std::string text = repaired(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '|' && inCell) {
            out += "\\|";
        } else if (c == '\r') {
            // Steps over the LF of a CRLF pair so that the pair gives one blank: "a\r\nb" becomes
            // "a b", while "a\n\nb" gets two blanks.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else if (c == '\n') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string cell(std::string_view raw) { return oneLine(raw, true); }

// A negative count shows as zero bytes; cast to unsigned, -1 would become 2^64-1.
std::string bytesText(std::int64_t bytes) {
    return Common::byteCountText(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes));
}

// Stands in the report where a value is absent, and also joins the disk size to a runtime's
// counts.
constexpr std::string_view dash = "\u2014";

// The JSON document keeps the stored texts of a port's exposure and kind; the
// report, read by a person on this computer, names it as the windows do.
std::string_view readableExposure(std::string_view exposure) {
    // Compares with the same label() call that make stores from, so a changed label text is still
    // recognised here.
    return exposure == label(AddressClass::thisMacOnly) ? std::string_view("This computer only") : exposure;
}
std::string_view readableKind(std::string_view kind) {
    // Must match the word kindText returns for appleSystem; if only one of the two changes, the
    // report shows the stored word.
    return kind == "macOS" ? std::string_view("Part of the system") : kind; // the kind text of a system program
}

} // namespace

std::optional<std::string> json(const ExportSnapshot& snapshot) {
    return Common::encodeJson(snapshot.toJson(), Common::JsonStyle::pretty);
}

std::string markdown(const ExportSnapshot& snapshot) { return markdown(snapshot, Common::Calendar::current(), {}); }

std::string markdown(const ExportSnapshot& snapshot, const Common::Calendar& calendar, std::string_view locale) {
    std::string out;
    // Only an estimate to save reallocations; a longer report still grows as needed. Ten ports,
    // two sessions and one runtime reserve 256 + 128 * 12 + 96 = 1888 bytes.
    out.reserve(256 + 128 * (snapshot.ports.size() + snapshot.agents.size()) + 96 * snapshot.runtimes.size());
    const auto line = [&out](std::string_view text = {}) {
        out += text;
        out += '\n';
    };
    // Writes one table row. The values are views, often of temporary strings built in the call
    // itself; those live until the call's full expression ends, so the row must be written here
    // and the views not kept.
    const auto cells = [&out](std::initializer_list<std::string_view> values) {
        out += '|';
        for (std::string_view value : values) {
            out += ' ';
            out += value;
            out += " |";
        }
        out += '\n';
    };

    line("# What is running");
    line();
    line("Written by Quorvel Vardle on " + calendar.dateTimeText(snapshot.generatedAt, locale) + ".");
    line();

    line("## Ports (" + Common::decimalText(snapshot.ports.size()) + ")");
    line();
    if (snapshot.ports.empty()) {
        line("Nothing is listening.");
    } else {
        line("| Port | Process | Reachable from | Kind | Project | Container |");
        line("|---|---|---|---|---|---|");
        for (const auto& entry : snapshot.ports) {
            // The number of cells must equal the number of columns in the header row above. Absent
            // projects and containers give an empty cell here, whereas the session table shows a
            // dash for an absent project.
            cells({Common::decimalText(entry.port), cell(entry.process), readableExposure(entry.exposure), readableKind(entry.kind),
                   cell(entry.project.value_or("")), cell(entry.container.value_or(""))});
        }
    }
    line();

    line("## Containers");
    line();
    if (snapshot.runtimes.empty()) {
        line("No container runtime is running.");
        // The loop below ends every runtime with a blank line; with no runtimes it does not run,
        // so the blank line before the next heading is written here.
        line();
    }
    for (const auto& runtime : snapshot.runtimes) {
        // A heading, not a cell: line ends become blanks but "|" stays unescaped.
        line("### " + oneLine(runtime.name, false));
        line();
        std::string counts = Common::decimalText(runtime.running) + " running, " +
                             Common::decimalText(runtime.stopped) + " stopped";
        if (runtime.macDiskBytes) {
            counts += " ";
            counts += dash;
            counts += " occupies " + bytesText(*runtime.macDiskBytes) + " on this computer";
        }
        line(counts);
        line();
        // No table for an empty runtime. The blank line just written already separates it from the
        // next heading.
        if (runtime.containers.empty()) continue;
        line("| Container | Image | State | Ports |");
        line("|---|---|---|---|");
        for (const auto& container : runtime.containers) {
            std::string published;
            for (std::int64_t port : container.publishedPorts) {
                // The separator goes before every port but the first: 443 and 8080 give "443,
                // 8080".
                if (!published.empty()) published += ", ";
                published += Common::decimalText(port);
            }
            cells({cell(container.name), cell(container.image), cell(container.state), published});
        }
        line();
    }

    line("## Agent sessions (" + Common::decimalText(snapshot.agents.size()) + ")");
    line();
    if (snapshot.agents.empty()) {
        line("No agent session is running.");
    } else {
        line("| Tool | Project | Status | CPU | Memory | Processes |");
        line("|---|---|---|---|---|---|");
        for (const auto& agent : snapshot.agents) {
            // The manager's name is joined on first and the whole text then goes through cell(),
            // so a bar or line end in either part is handled. The version is in the JSON document
            // but not in this table.
            std::string tool = agent.tool;
            if (agent.managedBy) tool += " (managed by " + *agent.managedBy + ")";
            // A dash tells a missing reading from a measured 0%.
            const std::string cpu =
                agent.cpuPercent ? Common::fixedText(*agent.cpuPercent, 0) + "%" : std::string(dash);
            cells({cell(tool), agent.project ? cell(*agent.project) : std::string(dash), agent.status, cpu,
                   bytesText(agent.memoryBytes), Common::decimalText(agent.processes)});
        }
    }
    line();
    // The lines are joined by line feeds, and the last one is empty: the text
    // ends with one line feed after the last line with content.
    out.pop_back();
    return out;
}

} // namespace ExportRenderer

} // namespace VardleCore
