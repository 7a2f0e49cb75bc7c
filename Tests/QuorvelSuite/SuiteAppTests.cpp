/*
 * Checks the catalogue of suite apps against a table written out by hand, one row per app in
 * catalogue order. Each row ties the enum value to its raw id, from which the file name and bundle
 * identifier are built, and to its names and its two roles. Two more tests cover the lookup from
 * text and the ordering of the enum values.
 */
#include "QuorvelSuite/SuiteApp.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace QuorvelSuite {
namespace {

TEST(SuiteApp, CatalogueTable) {
    struct Row {
        SuiteApp app;
        const char* id;
        const char* display;
        const char* shortText;
        bool participates;
        bool canHost;
    };
    const std::vector<Row> rows{
        {SuiteApp::ferrasy, "ferrasy", "Quorvel Ferrasy", "Ferrasy", true, true},
        {SuiteApp::lorrin, "lorrin", "Quorvel Lorrin", "Lorrin", true, false},
        {SuiteApp::zimto, "zimto", "Quorvel Zimto", "Zimto", false, false},
        {SuiteApp::vardle, "vardle", "Quorvel Vardle", "Vardle", true, true},
        {SuiteApp::vusko, "vusko", "Quorvel Vusko", "Vusko", true, true},
        {SuiteApp::nolt, "nolt", "Quorvel Nolt", "Nolt", false, false},
        {SuiteApp::welko, "welko", "Quorvel Welko", "Welko", true, true},
    };
    // Must stop the test on a mismatch, because the loop indexes allSuiteApps with the row number.
    ASSERT_EQ(rows.size(), allSuiteApps.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(allSuiteApps[i], row.app);
        EXPECT_EQ(rawValue(row.app), row.id);
        EXPECT_EQ(suiteAppFromRawValue(row.id), row.app);
        EXPECT_EQ(glanceFileName(row.app), std::string(row.id) + ".json");
        EXPECT_EQ(bundleIdentifier(row.app), std::string("com.quorvel.") + row.id);
        EXPECT_EQ(displayName(row.app), row.display);
        EXPECT_EQ(shortName(row.app), row.shortText);
        EXPECT_EQ(participates(row.app), row.participates);
        EXPECT_EQ(canHost(row.app), row.canHost);
    }
    // Zimto and Nolt do not participate, which leaves five of seven; Lorrin participates but
    // cannot host, which leaves four.
    EXPECT_EQ(std::ranges::count_if(allSuiteApps, participates), 5);
    EXPECT_EQ(std::ranges::count_if(allSuiteApps, canHost), 4);
}

TEST(SuiteApp, RawIdsMatchWholeTextCaseSensitively) {
    for (const char* text : {"Vardle", "vardle ", " vardle", "VARDLE", "", "vardle.json"}) {
        EXPECT_FALSE(suiteAppFromRawValue(text).has_value()) << '"' << text << '"';
    }
}

TEST(SuiteApp, OrdersByCataloguePosition) {
    std::vector<SuiteApp> apps{SuiteApp::welko, SuiteApp::zimto, SuiteApp::ferrasy};
    // Alphabetical order would put welko before zimto, so the expected result tells the two orders
    // apart.
    std::ranges::sort(apps);
    EXPECT_EQ(apps, (std::vector<SuiteApp>{SuiteApp::ferrasy, SuiteApp::zimto, SuiteApp::welko}));
}

} // namespace
} // namespace QuorvelSuite
