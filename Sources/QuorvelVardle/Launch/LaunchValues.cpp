/*
 * Finds the values of command-line options, parses them and words the refusal of a bad one. The
 * parsers return nothing for text they cannot use, and the rule table's tests for seconds, ports
 * and tabs call those same parsers, so check and later reading agree. problem walks the words in
 * order and returns the message for the first option whose value fails.
 */
#include "QuorvelVardle/Launch/LaunchValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

namespace QuorvelVardle {

std::string_view rawValue(Tab tab) {
    switch (tab) {
    case Tab::ports: return "ports";
    case Tab::containers: return "containers";
    case Tab::agents: return "agents";
    case Tab::history: return "history";
    }
    // Reached only by a Tab value that matches no case above.
    return "ports";
}

std::optional<Tab> tabFromRawValue(std::string_view text) {
    // Compares with rawValue's own words, so both directions agree; the match is exact, and
    // "Ports" gives nothing.
    for (const Tab tab : allTabs) {
        if (rawValue(tab) == text) return tab;
    }
    return std::nullopt;
}

namespace LaunchValues {

std::optional<std::string> after(std::string_view option, const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    // An option that is the last word gives nothing, just like an absent one. Otherwise the next
    // word is returned as it stands, even if it is itself an option.
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

std::optional<double> floatingPoint(std::string_view text) {
    // strtod would consume nothing here and still end at the text's end, so an empty text would
    // pass as 0.
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading blanks; the whole text must be the number.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The C locale, whatever the process locale says (Qt switches it).
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    // The locale is made once; if that failed, every later call gives nothing too.
    if (cLocale == locale_t{}) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale);
    // For "1.5s" strtod stops after three of the four characters, so the text is refused.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<double> seconds(std::string_view text) {
    const auto value = floatingPoint(text);
    // clamp would let NaN through, as its comparisons are all false. Infinity does pass and
    // becomes maxSeconds, and "-3" becomes 0.
    if (!value || std::isnan(*value)) return std::nullopt;
    return std::clamp(*value, 0.0, maxSeconds);
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow, however long the text. Leading zeros are harmless: "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    // "-0" is accepted as 0, "-1" is refused.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

namespace {

bool isWindow(std::string_view text) { return text == "settings" || tabFromRawValue(text).has_value(); }
bool isAppearance(std::string_view text) { return text == "dark" || text == "light"; }
bool isSeconds(std::string_view text) { return seconds(text).has_value(); }
bool isPort(std::string_view text) { return portNumber(text).has_value(); }
bool isPath(std::string_view text) { return !text.empty(); }

// An option that takes a value: the values it accepts, and what it wants,
// for the refusal: "needs …" when it has no value (or an empty path, which
// names nothing), "must be …: VALUE" for one it cannot use.
struct ValueRule {
    std::string_view option;
    // Also compared by address in problem, where isPath selects the "needs" wording.
    bool (*accepts)(std::string_view);
    std::string_view wanted;
};

// An option without a rule here, such as "--suite-folder", is passed over by problem like an
// unknown word.
constexpr std::array<ValueRule, 9> valueRules{{
    {"--open", isWindow, "ports, containers, agents, history or settings"},
    {"--snapshot", isPath, "a path"},
    {"--snapshot-popover", isPath, "a path"},
    {"--snapshot-suite-popover", isPath, "a path"},
    {"--snapshot-delay", isSeconds, "a number of seconds"},
    {"--diagnostics", isPath, "a path"},
    {"--quit-after", isSeconds, "a number of seconds"},
    {"--confirm-stop-port", isPort, "a port number from 0 to 65535"},
    {"--appearance", isAppearance, "dark or light"},
}};

} // namespace

std::optional<std::string> problem(const std::vector<std::string>& arguments) {
    const auto words = arguments.begin() + (arguments.empty() ? 0 : 1);
    for (auto word = words; word != arguments.end(); ++word) {
        const auto rule = std::ranges::find(valueRules, std::string_view(*word), &ValueRule::option);
        if (rule == valueRules.end()) continue;
        // Only the first occurrence counts.
        if (std::find(words, word, *word) != word) continue;
        // The loop does not skip the value, so a value that names an option is checked as one too:
        // in "--snapshot --open" the path is accepted, then "--open" is refused for having no
        // value.
        const auto value = std::next(word);
        if (value != arguments.end() && rule->accepts(*value)) continue;
        if (value == arguments.end() || rule->accepts == isPath) {
            return fmt::format("{} needs {}", rule->option, rule->wanted);
        }
        // For example, "--appearance blue" gives "--appearance must be dark or light: blue".
        return fmt::format("{} must be {}: {}", rule->option, rule->wanted, *value);
    }
    return std::nullopt;
}

} // namespace LaunchValues

} // namespace QuorvelVardle
