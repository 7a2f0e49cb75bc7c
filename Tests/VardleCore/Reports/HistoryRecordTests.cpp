/*
 * Checks how the running state is kept as history, one JSON record per line. HistoryEntry::make
 * reduces port rows and agent sessions to a record, jsonLine writes it, and two readers take it
 * back: fromJsonLine goes by JSON rules, while fromWrittenJsonLine reads lines directly and must
 * agree with the other whenever it accepts one. HistoryRecorder then decides from the ports and
 * the time of successive entries whether a record is due. It remembers the last record it called
 * due, so its results depend on the order of the calls.
 */
#include "VardleCore/Reports/HistoryRecord.h"
#include "VardleCore/Reports/HistoryRecorder.h"

#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>

#include "ReportsFixtures.h"

namespace VardleCore {
namespace {

using namespace ReportsTesting;
using namespace std::chrono;

// The three sessions cover the ways a status can be found: 41 has a measured value, 42 has a
// status only under another start time, and 43 has its own status without a measurement. The last
// two must both end up without a processor value.
HistoryEntry fullEntry() {
    const std::vector<PortRow> rows{portRow(3000, "node", AddressClass::allNetworks, "~/src/app"),
                                    portRow(5432, "postgres", AddressClass::thisMacOnly),
                                    portRow(8080, "java", AddressClass::oneNetwork)};
    const std::vector<AgentSession> sessions{agentSession(AgentTool::claudeCode, 41, 900, "~/code/shop", 1024),
                                             agentSession(AgentTool::codex, 42, 901),
                                             agentSession(AgentTool::geminiCLI, 43, 902)};
    AgentStatus measured;
    measured.cpuNow = 12.5;
    AgentStatus other; // under a reused pid with another start time: another session
    other.cpuNow = 50.0;
    AgentStatus unmeasured;
    unmeasured.isBusy = true;
    const AgentStatusMap statuses{{"41@900", measured}, {"42@999", other}, {"43@902", unmeasured}};
    return HistoryEntry::make(utc("2026-03-28T23:59:59Z", 750), rows, sessions, statuses);
}

TEST(HistoryRecord, BuildsOnePortPerRowAndOneSessionPerAgentSession) {
    const HistoryEntry entry = fullEntry();
    // The record in memory keeps the 750 milliseconds; they get lost only when the line is
    // written.
    EXPECT_EQ(entry.time, utc("2026-03-28T23:59:59Z", 750));
    EXPECT_EQ(entry.ports, (std::vector<HistoryPort>{{3000, "node", "All networks", "~/src/app"},
                                                     {5432, "postgres", "This Mac only", std::nullopt},
                                                     {8080, "java", "One network", std::nullopt}}));
    EXPECT_EQ(entry.sessions,
              (std::vector<HistorySession>{{"Claude Code", "~/code/shop", 12.5, 1024},
                                           {"Codex", std::nullopt, std::nullopt, 0},
                                           {"Gemini CLI", std::nullopt, std::nullopt, 0}}));
    EXPECT_EQ(HistoryEntry::make(entry.time, {}, {}, {}), (HistoryEntry{entry.time, {}, {}}));
}

TEST(HistoryRecord, FootprintsBeyondTheSignedRangeAreCapped) {
    // The values sit on both sides of the signed 64-bit limit: 9223372036854775807 is the last one
    // kept as it is, and one more is already capped. A plain conversion would turn that next value
    // into a negative size.
    const struct {
        std::uint64_t footprint;
        std::int64_t recorded;
    } cases[] = {{18446744073709551615ULL, 9223372036854775807LL},
                 {9223372036854775808ULL, 9223372036854775807LL},
                 {9223372036854775807ULL, 9223372036854775807LL},
                 {9223372036854775806ULL, 9223372036854775806LL}};
    for (const auto& c : cases) {
        const auto entry =
            HistoryEntry::make({}, {}, {agentSession(AgentTool::aider, 1, 1, std::nullopt, c.footprint)}, {});
        EXPECT_EQ(entry.sessions.at(0).memoryBytes, c.recorded) << c.footprint;
    }
}

TEST(HistoryRecord, GoldenLines) {
    // Keys are in alphabetical order, without blanks, and absent optionals leave out their key.
    // The line end belongs to the returned text, so records can be appended one after another.
    EXPECT_EQ(fullEntry().jsonLine(),
              R"({"ports":[{"exposure":"All networks","port":3000,"process":"node","project":"~\/src\/app"},)"
              R"({"exposure":"This Mac only","port":5432,"process":"postgres"},)"
              R"({"exposure":"One network","port":8080,"process":"java"}],)"
              R"("sessions":[{"cpuPercent":12.5,"memoryBytes":1024,"project":"~\/code\/shop","tool":"Claude Code"},)"
              R"({"memoryBytes":0,"tool":"Codex"},{"memoryBytes":0,"tool":"Gemini CLI"}],)"
              R"("time":"2026-03-28T23:59:59Z"})"
              "\n");
    // Half a second before the epoch has to be cut down to 23:59:59; cutting towards zero would
    // give the first second of 1970.
    EXPECT_EQ((HistoryEntry{utc("1969-12-31T23:59:59Z", 500), {}, {}}).jsonLine(),
              R"({"ports":[],"sessions":[],"time":"1969-12-31T23:59:59Z"})"
              "\n");
    // Quotes, backslashes, slashes and control characters are escaped, so a
    // record never spans two lines; stray bytes become U+FFFD.
    const HistoryEntry odd{utc("2026-01-01T00:00:00Z"),
                           {{1, "a/b\"c\\d\ne\r\x01", "One network", "~/x\xff"}},
                           {{"T\tool", std::nullopt, 0.1, -1}}};
    // The middle piece is an ordinary literal because the three bytes of U+FFFD need \x escapes,
    // which a raw string would leave as text. The memory of -1 is written unchanged, and 0.1 has
    // to appear in its short form.
    EXPECT_EQ(odd.jsonLine(),
              R"({"ports":[{"exposure":"One network","port":1,"process":"a\/b\"c\\d\ne\r\u0001",)"
              "\"project\":\"~\\/x\xEF\xBF\xBD\"}],"
              R"("sessions":[{"cpuPercent":0.1,"memoryBytes":-1,"tool":"T\tool"}],"time":"2026-01-01T00:00:00Z"})"
              "\n");
    // Written lines are read without a JSON document.
    for (const std::string& written : {*fullEntry().jsonLine(), *odd.jsonLine()}) {
        HistoryEntry direct;
        // The line end is cut off first, as the direct reader is given the record alone. The view
        // points into written, which outlives the call.
        EXPECT_TRUE(HistoryEntry::fromWrittenJsonLine(std::string_view(written).substr(0, written.size() - 1), direct));
    }
    // Here the line keeps its line end, and the JSON reader must still accept it as blank space
    // after the record.
    auto back = HistoryEntry::fromJsonLine(*odd.jsonLine());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->ports.at(0).process, odd.ports.at(0).process);
    // The stray byte does not come back: writing replaced it for good, whereas the control
    // characters in the process name above survive the round trip.
    EXPECT_EQ(back->ports.at(0).project, "~/x\xEF\xBF\xBD");
}

TEST(HistoryRecord, ProcessorValuesThatAreNotFiniteCannotBeWritten) {
    // JSON has no form for these three values, so the entry yields no line at all instead of a
    // record with a value missing.
    for (double cpu : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        const HistoryEntry entry{{}, {}, {{"Codex", std::nullopt, cpu, 1}}};
        EXPECT_FALSE(entry.jsonLine().has_value()) << cpu;
    }
}

TEST(HistoryRecord, ReadingBackGivesTheRecordCutToItsSecond) {
    const HistoryEntry entry = fullEntry();
    HistoryEntry expected = entry;
    // The only difference allowed after a round trip is the lost 750 milliseconds.
    expected.time = utc("2026-03-28T23:59:59Z");
    auto line = *entry.jsonLine();
    line.pop_back();
    EXPECT_EQ(HistoryEntry::fromJsonLine(line), expected);
}

// One line of text and whether it must be read as a record. The name also becomes part of the
// test's name, so it has to be unique and may hold only letters, digits and underscores.
struct ReadCase {
    const char* name;
    const char* line;
    bool isRecord;
};

class HistoryLineRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HistoryLineRead, AllowancesAndRequirements) {
    const auto entry = HistoryEntry::fromJsonLine(GetParam().line);
    EXPECT_EQ(entry.has_value(), GetParam().isRecord);
    // The direct reader of written lines never reads a line otherwise than
    // the JSON reader does.
    HistoryEntry direct;
    // The direct reader may refuse a line that is valid JSON, and nothing is compared then.
    // Accepting one is what binds it: the text must parse, and reading the parsed document must
    // give an equal entry. This holds for the lines marked false too, as fromJson would then have
    // to return the same record.
    if (HistoryEntry::fromWrittenJsonLine(GetParam().line, direct)) {
        const auto json = Common::parseJson(GetParam().line);
        ASSERT_TRUE(json.has_value());
        EXPECT_EQ(HistoryEntry::fromJson(*json), direct);
    }
    // The accepted cases that have ports all begin with port 80, "web" and "One network"; a new
    // case with another first port needs this check changed. The project is taken from the entry
    // itself, so its decoded text is not checked here.
    if (entry && !entry->ports.empty()) {
        EXPECT_EQ(entry->ports[0], (HistoryPort{80, "web", "One network", entry->ports[0].project}));
    }
}

// Both macros are pasted between string literals, which the language joins into one. The blank
// between a closing quote and the macro name is needed, since the name would otherwise be read as
// a literal suffix.
#define PORT80 R"({"exposure":"One network","port":80,"process":"web"})"
#define TIME R"("time":"2026-03-28T10:00:00Z")"

// Numbers go by value, not by spelling: 80.0 is a port and 80.5 is not, and 9223372036854775808 is
// one too large for the memory. Null is accepted for an optional member but not for sessions,
// which must be a list. Unknown members are passed over. A time may carry an offset, so
// 12:00:00+02:00 is accepted, but not a fraction of a second. Two records on one line make the
// whole line invalid instead of giving the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLineRead,
    ::testing::Values(
        ReadCase{"written", R"({"ports":[)" PORT80 R"(],"sessions":[],)" TIME "}", true},
        ReadCase{"anyOrder", R"({)" TIME R"(,"sessions":[],"ports":[{"process":"web","port":80,"exposure":"One network"}]})",
                 true},
        ReadCase{"extraMembers", R"({"v":2,"ports":[{"exposure":"One network","port":80,"process":"web","pid":{"a":[1]}}],)"
                                 R"("sessions":[{"tool":"Codex","memoryBytes":1,"x":null}],)" TIME "}",
                 true},
        ReadCase{"nullOptionals", R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":null}],)"
                                  R"("sessions":[{"tool":"Codex","memoryBytes":1,"project":null,"cpuPercent":null}],)" TIME
                                  "}",
                 true},
        ReadCase{"wholeNumberWithPoint", R"({"ports":[{"exposure":"One network","port":80.0,"process":"web"}],"sessions":[],)" TIME "}",
                 true},
        ReadCase{"escapes", R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":"\u00e9\u0041\/\t\u20ac\u0000"}],"sessions":[{"cpuPercent":-0.0,"memoryBytes":-0,"tool":"C"},{"cpuPercent":1e2,"memoryBytes":1,"tool":"D"}],)" TIME "}",
                 true},
        ReadCase{"surrogatePair", R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":"\ud83d\ude00"}],"sessions":[],)" TIME "}",
                 true},
        ReadCase{"loneSurrogate", R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":"\ud83d"}],"sessions":[],)" TIME "}",
                 false},
        ReadCase{"cpuTooLargeForADouble", R"({"ports":[],"sessions":[{"cpuPercent":1e400,"memoryBytes":1,"tool":"C"}],)" TIME "}",
                 false},
        ReadCase{"leadingZero", R"({"ports":[{"exposure":"One network","port":080,"process":"web"}],"sessions":[],)" TIME "}",
                 false},
        ReadCase{"invalidUTF8", "{\"ports\":[{\"exposure\":\"One network\",\"port\":80,\"process\":\"w\xff\"}],\"sessions\":[]," TIME "}",
                 false},
        ReadCase{"offsetTime", R"({"ports":[],"sessions":[],"time":"2026-03-28T12:00:00+02:00"})", true},
        ReadCase{"blanksBetweenTokens", "{ \"ports\" : [ ] , \"sessions\" : [ ] , " TIME " }", true},
        ReadCase{"noSessions", R"({"ports":[)" PORT80 R"(],)" TIME "}", false},
        ReadCase{"sessionsNull", R"({"ports":[],"sessions":null,)" TIME "}", false},
        ReadCase{"portAsText", R"({"ports":[{"exposure":"One network","port":"80","process":"web"}],"sessions":[],)" TIME "}",
                 false},
        ReadCase{"portWithFraction", R"({"ports":[{"exposure":"One network","port":80.5,"process":"web"}],"sessions":[],)" TIME "}",
                 false},
        ReadCase{"memoryBeyondSigned", R"({"ports":[],"sessions":[{"tool":"Codex","memoryBytes":9223372036854775808}],)" TIME "}",
                 false},
        ReadCase{"cpuAsText", R"({"ports":[],"sessions":[{"tool":"Codex","memoryBytes":1,"cpuPercent":"1"}],)" TIME "}",
                 false},
        ReadCase{"projectAsNumber", R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":1}],"sessions":[],)" TIME "}",
                 false},
        ReadCase{"toolMissing", R"({"ports":[],"sessions":[{"memoryBytes":1}],)" TIME "}", false},
        ReadCase{"exposureMissing", R"({"ports":[{"port":80,"process":"web"}],"sessions":[],)" TIME "}", false},
        ReadCase{"portsNotAList", R"({"ports":{},"sessions":[],)" TIME "}", false},
        ReadCase{"portNotAnObject", R"({"ports":[80],"sessions":[],)" TIME "}", false},
        ReadCase{"timeWithFraction", R"({"ports":[],"sessions":[],"time":"2026-03-28T10:00:00.5Z"})", false},
        ReadCase{"timeAsNumber", R"({"ports":[],"sessions":[],"time":1774692000})", false},
        ReadCase{"noTime", R"({"ports":[],"sessions":[]})", false},
        ReadCase{"otherJson", R"([1,2,3])", false},
        ReadCase{"twoRecordsOnOneLine", R"({"ports":[],"sessions":[],)" TIME R"(}{"ports":[],"sessions":[],)" TIME "}", false},
        ReadCase{"cutShort", R"({"ports":[],"sessions":[],"ti)", false},
        ReadCase{"empty", "", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HistoryRecord, NullOrMissingOptionalsReadAsAbsent) {
    const auto entry = HistoryEntry::fromJsonLine(
        R"({"ports":[{"exposure":"One network","port":80,"process":"web","project":null}],)"
        R"("sessions":[{"tool":"Codex","memoryBytes":1,"project":null,"cpuPercent":null},{"tool":"Aider","memoryBytes":2}],)"
        R"("time":"2026-03-28T10:00:00Z","extra":1})");
    ASSERT_TRUE(entry.has_value());
    // A member set to null and one left out must give the same absent value; the first session has
    // both optionals as null, the second lacks them.
    EXPECT_EQ(*entry, (HistoryEntry{utc("2026-03-28T10:00:00Z"),
                                    {{80, "web", "One network", std::nullopt}},
                                    {{"Codex", std::nullopt, std::nullopt, 1}, {"Aider", std::nullopt, std::nullopt, 2}}}));
}

TEST(HistoryRecord, PortsDifferingInAnyFieldAreDifferentSetMembers) {
    const HistoryPort base{3000, "node", "This Mac only", "~/a"};
    // Seven entries go in, of which the second repeats the first; the others each differ from an
    // earlier one in project, exposure, process or port. Six remain only if equality looks at all
    // four fields and equal ports also hash alike.
    const std::unordered_set<HistoryPort> set{base,
                                              {3000, "node", "This Mac only", "~/a"},
                                              {3000, "node", "This Mac only", "~/b"},
                                              {3000, "node", "This Mac only", std::nullopt},
                                              {3000, "node", "All networks", "~/a"},
                                              {3000, "deno", "This Mac only", "~/a"},
                                              {3001, "node", "This Mac only", "~/a"}};
    EXPECT_EQ(set.size(), 6U);
}

// ---------------------------------------------------------------------------
// Recorder.

HistoryEntry record(double secondsAfter, std::vector<HistoryPort> ports, std::size_t sessions = 0) {
    // The cast is needed because a floating-point duration does not convert to a whole-number one
    // by itself. Fractions matter here, as 299.9 must stay below the interval.
    HistoryEntry entry{utc("2026-03-28T10:00:00Z") + duration_cast<Common::TimePoint::duration>(
                                                       duration<double>(secondsAfter)),
                       std::move(ports), {}};
    // Fills in as many equal sessions as asked for, since only their number differs between the
    // recorder cases.
    entry.sessions.resize(sessions, HistorySession{"Codex", std::nullopt, 1.0, 1});
    return entry;
}

TEST(HistoryRecorder, DueOnChangeOfPortsOrOnceTheIntervalPassed) {
    const HistoryPort a{3000, "node", "This Mac only", std::nullopt};
    const HistoryPort b{5432, "postgres", "This Mac only", std::nullopt};
    // Each due list answers the records of its case one by one, so both need the same length. In
    // the second case the reference moves to 300 when that record is due, so 599.9 is only 299.9
    // later and has to wait until 600. The order and repetition of ports do not count as a change:
    // {b, a, a} equals {a, b}. After the clock goes back from 1000 to 0 the reference stays at
    // 1000; had it moved to 0, the record at 1299 would be due already.
    const struct {
        const char* name;
        std::vector<HistoryEntry> records;
        std::vector<bool> due;
    } cases[] = {
        {"firstIsAlwaysDue", {record(0, {})}, {true}},
        {"at299And300", {record(0, {a}), record(299, {a}), record(300, {a}), record(599.9, {a}), record(600, {a})},
         {true, false, true, false, true}},
        {"notDueDoesNotMoveTheReference", {record(0, {a}), record(200, {a}), record(299.9, {a}), record(300, {a})},
         {true, false, false, true}},
        {"otherOrderSameSignature", {record(0, {a, b}), record(5, {b, a}), record(6, {b, a, a})}, {true, false, false}},
        {"portAddedOrRemoved", {record(0, {a}), record(5, {a, b}), record(10, {b})}, {true, true, true}},
        {"projectChanged",
         {record(0, {a}), record(5, {{3000, "node", "This Mac only", "~/p"}}), record(6, {{3000, "node", "All networks", "~/p"}})},
         {true, true, true}},
        {"sessionsAloneDoNotCount", {record(0, {a}, 0), record(5, {a}, 3), record(10, {a}, 1)}, {true, false, false}},
        {"clockWentBack", {record(1000, {a}), record(0, {a}), record(1299, {a}), record(1300, {a})},
         {true, false, false, true}},
    };
    for (const auto& c : cases) {
        // Each case needs a recorder of its own, because the ports and time remembered from one
        // case would decide the first answer of the next.
        HistoryRecorder recorder(300);
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            // The call changes the recorder when it answers true, so it must run exactly once per
            // record and in order.
            EXPECT_EQ(recorder.shouldRecord(c.records[i]), c.due[i]) << c.name << " record " << i;
        }
    }
}

} // namespace
} // namespace VardleCore
