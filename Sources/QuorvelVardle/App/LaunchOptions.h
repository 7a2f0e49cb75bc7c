#pragma once
// The interactive program's command-line options and the main window's tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelVardle/Launch/LaunchValues.h"

namespace QuorvelVardle {

// Tab, allTabs, rawValue(Tab) and tabFromRawValue() come with LaunchValues.h.

struct LaunchOptions {
    std::optional<Tab> openTab;                    // "--open" with a tab's text
    bool openSettings = false;                     // "--open settings"
    std::optional<std::string> snapshotPath;       // "--snapshot"
    std::optional<std::string> popoverSnapshotPath; // "--snapshot-popover"
    std::optional<double> snapshotDelay;           // "--snapshot-delay", seconds
    std::optional<std::string> diagnosticsPath;    // "--diagnostics"
    bool quitAfterSnapshot = false;                // "--quit-after-snapshot" anywhere
    std::optional<double> quitAfter;               // "--quit-after", seconds
    std::optional<std::uint16_t> confirmStopPort;  // "--confirm-stop-port"
    std::optional<std::string> suiteSnapshotPath;  // "--snapshot-suite-popover"

    // Delays are kept within [0, maxSeconds]: a negative value waits not at all,
    // an infinite or larger one this long (about 31 years).
    static constexpr double maxSeconds = LaunchValues::maxSeconds;

    LaunchOptions() = default;
    // The whole argument list, the program's own path first. Unknown arguments
    // are ignored.
    explicit LaunchOptions(const std::vector<std::string>& arguments);

    // The options of this process, parsed once on first use (safe against
    // concurrent first readers) and never changed.
    static const LaunchOptions& current();
    // This process's whole argument list, the program's own path first.
    static std::vector<std::string> processArguments();

    // The readings of LaunchValues (what each gives is said there), under the
    // names the program's parse has always used.
    static std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments) {
        return LaunchValues::after(option, arguments);
    }
    static std::optional<double> floatingPoint(std::string_view text) { return LaunchValues::floatingPoint(text); }
    static std::optional<double> seconds(std::string_view text) { return LaunchValues::seconds(text); }
    static std::optional<std::uint16_t> portNumber(std::string_view text) { return LaunchValues::portNumber(text); }

    bool operator==(const LaunchOptions&) const = default;
};

} // namespace QuorvelVardle
