#pragma once
// The interactive program's command-line options and the main window's tabs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorvelVardle {

// The main window's tabs, in the order of the tab picker. The raw values are
// also the values of "--open".
enum class Tab { ports, containers, agents, history };

inline constexpr std::array<Tab, 4> allTabs{Tab::ports, Tab::containers, Tab::agents, Tab::history};

std::string_view rawValue(Tab tab);
// Exact, case-sensitive; any other text gives no tab.
std::optional<Tab> tabFromRawValue(std::string_view text);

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
    static constexpr double maxSeconds = 1e9;

    LaunchOptions() = default;
    // The whole argument list, the program's own path first. Unknown arguments
    // are ignored.
    explicit LaunchOptions(const std::vector<std::string>& arguments);

    // The options of this process, parsed once on first use (safe against
    // concurrent first readers) and never changed.
    static const LaunchOptions& current();
    // This process's whole argument list, the program's own path first.
    static std::vector<std::string> processArguments();

    // The argument right after the first argument equal to option, whatever it
    // holds; absent when the option is missing or last.
    static std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments);

    // A whole text read as a floating-point number (decimal, hexadecimal,
    // infinity or not-a-number words, optional sign; no blanks), independent of
    // the process locale; absent for anything else.
    static std::optional<double> floatingPoint(std::string_view text);
    // A delay in seconds: floatingPoint, not-a-number counting as absent, then
    // kept within [0, maxSeconds].
    static std::optional<double> seconds(std::string_view text);
    // One or more decimal digits, optionally after "+" (or "-" when every digit
    // is zero), at most 65535.
    static std::optional<std::uint16_t> portNumber(std::string_view text);

    bool operator==(const LaunchOptions&) const = default;
};

} // namespace QuorvelVardle
