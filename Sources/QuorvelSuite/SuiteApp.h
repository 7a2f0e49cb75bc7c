#pragma once
// The fixed catalogue of the maker's menu-bar apps that can take part in the
// suite. The case order is the catalogue order: records are read and rows are
// listed in it, and apps compare by it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QuorvelSuite {

enum class SuiteApp : std::uint8_t { ferrasy, lorrin, zimto, vardle, vusko, nolt, welko };

// The seven apps in catalogue order.
inline constexpr std::array<SuiteApp, 7> allSuiteApps{SuiteApp::ferrasy, SuiteApp::lorrin, SuiteApp::zimto,
                                                      SuiteApp::vardle,  SuiteApp::vusko,  SuiteApp::nolt,
                                                      SuiteApp::welko};

// The lower-case app id: "ferrasy" ... "welko".
std::string_view rawValue(SuiteApp app);
// Exactly one of the seven ids (whole text, case-sensitive), else nothing.
std::optional<SuiteApp> suiteAppFromRawValue(std::string_view text);

// The id followed by ".json": the name of the app's record in "glances".
std::string glanceFileName(SuiteApp app);
// "com.quorvel." followed by the id.
std::string bundleIdentifier(SuiteApp app);
// "Quorvel Ferrasy" ... "Quorvel Welko".
std::string_view displayName(SuiteApp app);
// The display name without the maker's name and its blank: "Vardle".
std::string_view shortName(SuiteApp app);
// Counts towards the suite's activity: every app but zimto and nolt.
bool participates(SuiteApp app);
// Competes for the host lock and may show the shared menu-bar item.
bool canHost(SuiteApp app);

} // namespace QuorvelSuite
