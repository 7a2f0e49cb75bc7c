/*
 * Builds history records from live ports and sessions, writes each as one line of compact JSON and
 * reads such lines back. Reading has two paths: a strict reader that follows the written form byte
 * by byte, and a general one that parses any JSON and checks each member. fromJsonLine tries the
 * strict reader first and falls back to the general one, while fromWrittenJsonLine uses the strict
 * one alone. The two must agree on every line the strict reader accepts, so a change to the
 * written members has to be carried into both.
 */
#include "VardleCore/Reports/HistoryRecord.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Common/Hashing.h"
#include "Common/JsonWriter.h"
#include "Common/Text.h"

namespace VardleCore {
namespace {

constexpr std::uint64_t largestSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Stops at the signed maximum, because both readers take memoryBytes as a signed 64-bit integer; a
// wrapped negative value would be read back as if it were real.
std::int64_t cappedBytes(std::uint64_t bytes) {
    return static_cast<std::int64_t>(bytes < largestSigned ? bytes : largestSigned);
}

// The keys written here are spelled again in portFromJson and, in written order, in
// readWrittenPort. If a key is added here but not there, the strict reader refuses the line.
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
    // An absent reading leaves the key out, and readWrittenSession relies on that: it accepts no
    // null in this place.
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
    // The strings are moved out of their results, so process, exposure and project must not be
    // used after this.
    return HistoryPort{*port, std::move(*process), std::move(*exposure), std::move(*project)};
}

Result<HistorySession> sessionFromJson(const Common::Json& json) {
    auto tool = Common::jsonRequired<std::string>(json, "tool");
    if (!tool) return std::unexpected(tool.error());
    auto project = Common::jsonOptional<std::string>(json, "project");
    if (!project) return std::unexpected(project.error());
    // This is a result holding an optional: *cpu is the optional and **cpu the number. A missing
    // key is no error, only an absent reading.
    auto cpu = Common::jsonOptional<double>(json, "cpuPercent");
    if (!cpu) return std::unexpected(cpu.error());
    // A number too large for a double reads as infinity, which no record holds.
    if (*cpu && !std::isfinite(**cpu)) return std::unexpected(Common::JsonError{"\"cpuPercent\": not finite"});
    auto memory = Common::jsonRequired<std::int64_t>(json, "memoryBytes");
    if (!memory) return std::unexpected(memory.error());
    return HistorySession{std::move(*tool), std::move(*project), *cpu, *memory};
}

// Reads the array under key by calling read on each element. The first bad element fails the whole
// list, so a caller never gets a shortened one, and the error is passed on together with the key.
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

// The line form the store writes, read without building a JSON document: the
// members in their written order, no blanks, integers without fraction or
// exponent. Any other form, and anything this reader is unsure of, is left
// to the general reader, which decides alone; this one only ever accepts
// lines the general reader reads the same way.
class WrittenLine {
public:
    explicit WrittenLine(std::string_view line) : text(line) {}

    // Moves on only when the whole text matches; a mismatch consumes nothing. That lets the list
    // and record readers test for an optional member and then try the next possibility at the same
    // place.
    bool literal(std::string_view expected) {
        if (text.substr(at, expected.size()) != expected) return false;
        at += expected.size();
        return true;
    }

    bool next(char c) const { return at < text.size() && text[at] == c; }
    bool atEnd() const { return at == text.size(); }

    // Copies whole runs of plain bytes instead of single characters; run marks the first byte not
    // yet copied. For "a\/b" the backslash copies "a", escape adds "/", run moves to "b", and the
    // closing quote copies "b", giving a/b.
    bool string(std::string& out) {
        if (!literal("\"")) return false;
        out.clear();
        bool ascii = true;
        std::size_t run = at;
        while (at < text.size()) {
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte == '"') {
                out.append(text, run, at - run);
                ++at;
                // The UTF-8 check is needed only if a byte of 0x80 or more was seen in the line;
                // pure ASCII is valid already.
                return ascii || Common::isValidUTF8(out);
            }
            if (byte == '\\') {
                out.append(text, run, at - run);
                if (!escape(out)) return false;
                run = at;
                continue;
            }
            // JSON does not allow raw control characters in a string; they must be escaped.
            if (byte < 0x20) return false;
            if (byte >= 0x80) ascii = false;
            ++at;
        }
        // The text ended before a closing quote.
        return false;
    }

    // A JSON integer within the signed 64-bit range, with no fraction or
    // exponent after it.
    bool integer(std::int64_t& out) {
        const std::size_t start = at;
        if (next('-')) ++at;
        if (!digits(true)) return false;
        // Values such as 5.0 or 5e0 are left to the general reader, which decides whether they
        // count as integers.
        if (next('.') || next('e') || next('E')) return false;
        // from_chars reports overflow as an error: 9223372036854775807 is accepted, and one more
        // is refused.
        const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, out);
        return error == std::errc{} && end == text.data() + at;
    }

    // A JSON number whose value is a finite double.
    bool number(double& out) {
        // The shape is checked by hand before converting, because from_chars alone is looser than
        // JSON: it would also take "inf", "nan", ".5" and "1.".
        const std::size_t start = at;
        if (next('-')) ++at;
        if (!digits(true)) return false;
        if (next('.')) {
            ++at;
            if (!digits(false)) return false;
        }
        if (next('e') || next('E')) {
            ++at;
            if (next('+') || next('-')) ++at;
            if (!digits(false)) return false;
        }
        // A value beyond the range of a double, such as 1e999, comes back as an error and refuses
        // the line.
        const auto [end, error] = std::from_chars(text.data() + start, text.data() + at, out);
        return error == std::errc{} && end == text.data() + at && std::isfinite(out);
    }

private:
    // One or more digits; a JSON integer part has no leading zero.
    bool digits(bool integerPart) {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start) return false;
        // "0" and "10" pass as an integer part, "07" does not. Fraction and exponent digits may
        // start with zero, as in 1.05.
        return !(integerPart && text[start] == '0' && at - start > 1);
    }

    bool escape(std::string& out) {
        // Called with at on the backslash; the character after it must exist before it is read.
        if (at + 1 >= text.size()) return false;
        const char c = text[at + 1];
        at += 2;
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': {
            unsigned value = 0;
            if (at + 4 > text.size()) return false;
            const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
            // All four characters must be hex digits: for "00g1" the conversion stops after two,
            // so end falls short and the escape is refused.
            if (error != std::errc{} || end != text.data() + at + 4) return false;
            at += 4;
            // Surrogate pairs are left to the general reader.
            if (value >= 0xD800 && value <= 0xDFFF) return false;
            // Encodes the code point as UTF-8 in one, two or three bytes; four hex digits reach no
            // further than U+FFFF, so no fourth byte is needed. U+00E9 takes the middle branch:
            // 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. U+20AC takes the last and gives E2 82 AC.
            if (value < 0x80) {
                out += static_cast<char>(value);
            } else if (value < 0x800) {
                out += static_cast<char>(0xC0 | (value >> 6));
                out += static_cast<char>(0x80 | (value & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (value >> 12));
                out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (value & 0x3F));
            }
            return true;
        }
        default: return false;
        }
    }

    // A view only: the caller's line must stay alive and unchanged while it is read. The position
    // below never passes the end of this text, which substr in literal needs, as it throws beyond
    // the end.
    std::string_view text;
    std::size_t at = 0;
};

bool readWrittenPort(WrittenLine& line, HistoryPort& port) {
    if (!line.literal("{\"exposure\":") || !line.string(port.exposure)) return false;
    if (!line.literal(",\"port\":") || !line.integer(port.port)) return false;
    if (!line.literal(",\"process\":") || !line.string(port.process)) return false;
    if (line.literal(",\"project\":")) {
        port.project.emplace();
        if (!line.string(*port.project)) return false;
    } else {
        // Leaves no project from an earlier use of the same record.
        port.project.reset();
    }
    return line.literal("}");
}

bool readWrittenSession(WrittenLine& line, HistorySession& session) {
    if (!line.literal("{")) return false;
    // This optional member comes first, so its comma follows it; project sits between two members,
    // so its comma is part of the literal that precedes it.
    if (line.literal("\"cpuPercent\":")) {
        double cpu = 0;
        if (!line.number(cpu) || !line.literal(",")) return false;
        session.cpuPercent = cpu;
    } else {
        session.cpuPercent.reset();
    }
    if (!line.literal("\"memoryBytes\":") || !line.integer(session.memoryBytes)) return false;
    if (line.literal(",\"project\":")) {
        session.project.emplace();
        if (!line.string(*session.project)) return false;
    } else {
        session.project.reset();
    }
    return line.literal(",\"tool\":") && line.string(session.tool) && line.literal("}");
}

template <class T, class Read>
bool readWrittenList(WrittenLine& line, std::vector<T>& list, Read read) {
    // Clearing keeps the vector's capacity, so reading many lines into one entry can reuse its
    // storage.
    list.clear();
    if (!line.literal("[")) return false;
    if (line.literal("]")) return true;
    do {
        // The element is created in the list before it is read, so a failure leaves a half-filled
        // last element behind. A trailing comma fails too, because read then finds "]" where it
        // needs "{".
        if (!read(line, list.emplace_back())) return false;
    } while (line.literal(","));
    return line.literal("]");
}

// True when the line has the written form; entry then holds the record.
bool readWrittenLine(std::string_view text, HistoryEntry& entry) {
    WrittenLine line(text);
    if (!line.literal("{\"ports\":") || !readWrittenList(line, entry.ports, readWrittenPort)) return false;
    if (!line.literal(",\"sessions\":") || !readWrittenList(line, entry.sessions, readWrittenSession)) return false;
    std::string time;
    // Nothing may follow the closing brace. The line feed that jsonLine appends must be cut off
    // beforehand, or this reader refuses the line.
    if (!line.literal(",\"time\":") || !line.string(time) || !line.literal("}") || !line.atEnd()) return false;
    const auto parsed = Common::parseISO8601(time);
    if (!parsed) return false;
    // The time is set last, so after a refusal the lists may be changed while the time is still
    // the old one.
    entry.time = *parsed;
    return true;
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
        // The reading is absent both when the session has no status and when its status has no
        // current value.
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
    // A record that cannot be encoded gives nothing, so no stray line feed ends up as an empty
    // line.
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
    // A fresh entry takes any partial result, and a failed line returns nothing of it.
    HistoryEntry entry;
    if (!fromJsonLine(line, entry)) return std::nullopt;
    return entry;
}

bool HistoryEntry::fromJsonLine(std::string_view line, HistoryEntry& into) {
    // The form the store writes is read directly; every other form through
    // the JSON reader.
    if (readWrittenLine(line, into)) return true;
    // The strict reader may have filled part of into by now. Success below replaces the whole
    // record; after a false return its contents must not be used.
    const auto json = Common::parseJson(line);
    if (!json) return false;
    auto entry = fromJson(*json);
    if (!entry) return false;
    into = std::move(*entry);
    return true;
}

bool HistoryEntry::fromWrittenJsonLine(std::string_view line, HistoryEntry& into) {
    return readWrittenLine(line, into);
}

} // namespace VardleCore

// Equal ports must give equal hashes, so only fields that take part in equality belong here.
std::size_t std::hash<VardleCore::HistoryPort>::operator()(const VardleCore::HistoryPort& port) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(port.port);
    Common::hashCombine(h, port.process);
    Common::hashCombine(h, port.exposure);
    // An absent project mixes in a fixed number, so every port goes through the same number of
    // steps.
    Common::hashCombine(h, port.project ? std::hash<std::string>{}(*port.project) : std::size_t{0x51ed27});
    return h;
}
