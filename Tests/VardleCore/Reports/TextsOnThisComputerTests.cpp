// What the user reads about this machine names it "this computer" and its
// operating system "the system"; the values stored in history files and
// written into JSON documents keep their texts, so documents written before
// read the same.

#include <gtest/gtest.h>

#include "ReportsFixtures.h"
#include "VardleCore/Containers/ContainerActions.h"
#include "VardleCore/Reports/AlertEngine.h"
#include "VardleCore/Reports/ExportSnapshot.h"
#include "VardleCore/Reports/HistoryRecord.h"
#include "VardleCore/Stop/StopRefusal.h"

namespace VardleCore {
namespace {

using namespace ReportsTesting;

// Both tests render this one snapshot, so the differing texts come from the output format and not
// from the data.
ExportSnapshot systemListenerAndRuntime() {
    PortRow row = portRow(5000, "systemd", AddressClass::thisMacOnly);
    // portRow() has no parameter for the role, so it is set afterwards; it is what yields "Part of
    // the system" in the report and the "macOS" kind in the JSON.
    row.role = ListenerRole::appleSystem();
    // The empty list gives "0 running, 0 stopped", and 25,300,000,000 bytes print as 25.3 GB, in
    // units of a thousand million.
    return ExportSnapshot::make({row}, {RuntimeSummary{"Docker", {}, 25'300'000'000ULL}}, {}, {},
                                utc("2026-03-28T12:00:00Z"));
}

// Returns the whole line around the first match, without its line feed, or an empty string when
// there is no match.
std::string lineHolding(const std::string& text, std::string_view part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    // On the first line rfind finds nothing and returns npos; adding 1 wraps it to 0, the start of
    // the text.
    const auto start = text.rfind('\n', at) + 1;
    // On a last line without a line feed the length becomes huge, and substr cuts it at the end of
    // the text.
    return text.substr(start, text.find('\n', at) - start);
}

TEST(TextsOnThisComputer, EveryTextTheUserReads) {
    const std::string markdown = ExportRenderer::markdown(systemListenerAndRuntime());
    const struct {
        const char* where;
        std::string text;
        const char* expected;
    } cases[] = {
        {"storage alert", AlertEngine::storageBody("Docker", 25'300'000'000ULL),
         "Docker occupies 25.3 GB on this computer. Open Vardle to see what can be cleaned up."},
        {"report, port row", lineHolding(markdown, "| 5000 |"), "| 5000 | systemd | This computer only | Part of the system |  |  |"},
        {"report, runtime line", lineHolding(markdown, "running, "), "0 running, 0 stopped \u2014 occupies 25.3 GB on this computer"},
        {"stop refusal", StopRefusal::notAPlainProcess(ListenerRole::appleSystem()).message(), "Part of the system."},
        {"stop refusal with its hint", StopRefusal::notAPlainProcess(ListenerRole::appleSystem("Turn it off")).message(),
         "Part of the system. To turn it off: Turn it off."},
        {"clean-up note", std::string(ContainerActions::vmNote),
         "Space freed inside the VM does not shrink the disk image on this computer until the VM discards it."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.where;
    // Searches the whole report, so wording outside the two lines picked above is covered as well.
    EXPECT_EQ(markdown.find("Mac"), std::string::npos) << markdown;
}

TEST(TextsOnThisComputer, StoredAndMachineReadValuesKeepTheirTexts) {
    EXPECT_EQ(label(AddressClass::thisMacOnly), "This Mac only");
    EXPECT_EQ(rawValue(AddressClass::thisMacOnly), "thisMacOnly");
    const ExportSnapshot snapshot = systemListenerAndRuntime();
    const auto json = ExportRenderer::json(snapshot);
    ASSERT_TRUE(json.has_value());
    // The JSON export puts spaces around the colon, unlike the compact history lines, so the
    // search text must contain them.
    EXPECT_NE(json->find(R"("exposure" : "This Mac only")"), std::string::npos) << *json;
    EXPECT_NE(json->find(R"("kind" : "macOS")"), std::string::npos) << *json;

    // History records are built separately from the export, so their stored text needs its own
    // check.
    const HistoryEntry entry = HistoryEntry::make(utc("2026-03-28T12:00:00Z"), {portRow(5000, "systemd", AddressClass::thisMacOnly)}, {}, {});
    ASSERT_EQ(entry.ports.size(), 1U);
    EXPECT_EQ(entry.ports[0].exposure, "This Mac only");
}

} // namespace
} // namespace VardleCore
