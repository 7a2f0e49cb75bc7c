#pragma once
// The values of the interactive program's command-line options, read the same
// way by the launch (before any display is looked for) and by the desktop
// program's parse (LaunchOptions): the main window's tabs, seconds and port
// numbers. No Qt: the executable checks the values before it loads the
// desktop module.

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

namespace LaunchValues {

// Delays are kept within [0, maxSeconds]: a negative value waits not at all,
// an infinite or larger one this long (about 31 years).
inline constexpr double maxSeconds = 1e9;

// The argument right after the first argument equal to option, whatever it
// holds; absent when the option is missing or last.
std::optional<std::string> after(std::string_view option, const std::vector<std::string>& arguments);

// A whole text read as a floating-point number (decimal, hexadecimal,
// infinity or not-a-number words, optional sign; no blanks), independent of
// the process locale; absent for anything else.
std::optional<double> floatingPoint(std::string_view text);
// A delay in seconds: floatingPoint, not-a-number counting as absent, then
// kept within [0, maxSeconds].
std::optional<double> seconds(std::string_view text);
// One or more decimal digits, optionally after "+" (or "-" when every digit
// is zero), at most 65535.
std::optional<std::uint16_t> portNumber(std::string_view text);

// Why the launch refuses these arguments (the whole list, the program's own
// path first), as the one line it prints: the first option, in the order
// the arguments give them, that takes a value and has none or one it cannot
// use. Nothing when every such option is usable or absent. Only the first
// occurrence of an option counts; words that name no option are left alone
// (the toolkit takes options of its own). "--suite-folder" is checked apart.
std::optional<std::string> problem(const std::vector<std::string>& arguments);

} // namespace LaunchValues

} // namespace QuorvelVardle
