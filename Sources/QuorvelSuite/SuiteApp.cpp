/*
 * Maps the catalogue's enum cases to their texts and roles, without any state. The id from
 * rawValue() is the base: the record's file name and the bundle identifier are built on it and the
 * reverse lookup compares with it, so changing an id changes all three together.
 */
#include "QuorvelSuite/SuiteApp.h"

namespace QuorvelSuite {

std::string_view rawValue(SuiteApp app) {
    switch (app) {
    case SuiteApp::ferrasy: return "ferrasy";
    case SuiteApp::lorrin: return "lorrin";
    case SuiteApp::zimto: return "zimto";
    case SuiteApp::vardle: return "vardle";
    case SuiteApp::vusko: return "vusko";
    case SuiteApp::nolt: return "nolt";
    case SuiteApp::welko: return "welko";
    }
    return "";
}

std::optional<SuiteApp> suiteAppFromRawValue(std::string_view text) {
    for (SuiteApp app : allSuiteApps) {
        // Comparing with rawValue() saves a second table. An empty text matches nothing, because
        // each catalogue app has a non-empty id.
        if (rawValue(app) == text) return app;
    }
    return std::nullopt;
}

std::string glanceFileName(SuiteApp app) { return std::string(rawValue(app)) + ".json"; }

std::string bundleIdentifier(SuiteApp app) { return "com.quorvel." + std::string(rawValue(app)); }

std::string_view displayName(SuiteApp app) {
    switch (app) {
    case SuiteApp::ferrasy: return "Quorvel Ferrasy";
    case SuiteApp::lorrin: return "Quorvel Lorrin";
    case SuiteApp::zimto: return "Quorvel Zimto";
    case SuiteApp::vardle: return "Quorvel Vardle";
    case SuiteApp::vusko: return "Quorvel Vusko";
    case SuiteApp::nolt: return "Quorvel Nolt";
    case SuiteApp::welko: return "Quorvel Welko";
    }
    return "";
}

std::string_view shortName(SuiteApp app) {
    // The prefix is 8 bytes with its blank, so "Quorvel Vardle" gives "Vardle"; each display name
    // has to start with it.
    constexpr std::size_t makerPrefix = std::string_view("Quorvel ").size();
    return displayName(app).substr(makerPrefix);
}

bool participates(SuiteApp app) { return app != SuiteApp::zimto && app != SuiteApp::nolt; }

// A subset of the participating apps: lorrin counts towards the activity but cannot host.
bool canHost(SuiteApp app) {
    return app == SuiteApp::ferrasy || app == SuiteApp::vardle || app == SuiteApp::vusko || app == SuiteApp::welko;
}

} // namespace QuorvelSuite
