/*
 * Turns the process's argument list into typed option fields. The constructor looks up each
 * option's text with value() and passes tab names, delays and the port to strict parsers. These
 * give no value for malformed text, so a mistyped option ends up like a missing one. current()
 * feeds processArguments() through the constructor once and keeps the result.
 */
#include "QuorvelVardle/App/LaunchOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include "Platform/ProcessInfo.h"

namespace QuorvelVardle {

std::string_view rawValue(Tab tab) {
    switch (tab) {
    case Tab::ports: return "ports";
    case Tab::containers: return "containers";
    case Tab::agents: return "agents";
    case Tab::history: return "history";
    }
    return "ports";
}

std::optional<Tab> tabFromRawValue(std::string_view text) {
    for (const Tab tab : allTabs) {
        if (rawValue(tab) == text) return tab;
    }
    return std::nullopt;
}

std::optional<std::string> LaunchOptions::value(std::string_view option, const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    // An option standing last has nothing after it, so it counts as absent instead of reading past
    // the end.
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

std::optional<double> LaunchOptions::floatingPoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading blanks; the whole text must be the number.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The C locale, whatever the process locale says (Qt switches it).
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{}) return std::nullopt;
    // strtod_l needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale);
    // Parsing must have consumed every character: "12x" stops at the x and is refused.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::optional<double> LaunchOptions::seconds(std::string_view text) {
    const auto value = floatingPoint(text);
    // Not-a-number must go before the clamp, whose comparisons are all false for it and would let
    // it through. Of the rest, "-3" becomes 0 and "inf" becomes maxSeconds.
    if (!value || std::isnan(*value)) return std::nullopt;
    return std::clamp(*value, 0.0, maxSeconds);
}

std::optional<std::uint16_t> LaunchOptions::portNumber(std::string_view text) {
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
        // Checking after each digit keeps value at most 65535 before the next multiplication, so
        // the 32-bit sum cannot overflow however long the text is. "65536" goes from 6553 to 65536
        // and is refused.
        if (value > 65535) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

LaunchOptions::LaunchOptions(const std::vector<std::string>& arguments) {
    const auto open = value("--open", arguments);
    if (open) {
        openTab = tabFromRawValue(*open);
        // "settings" is no tab's text, so openTab stays empty here; an unknown text leaves both
        // fields unset.
        openSettings = *open == "settings";
    }
    snapshotPath = value("--snapshot", arguments);
    popoverSnapshotPath = value("--snapshot-popover", arguments);
    if (const auto text = value("--snapshot-delay", arguments)) snapshotDelay = seconds(*text);
    diagnosticsPath = value("--diagnostics", arguments);
    quitAfterSnapshot = std::find(arguments.begin(), arguments.end(), "--quit-after-snapshot") != arguments.end();
    if (const auto text = value("--quit-after", arguments)) quitAfter = seconds(*text);
    if (const auto text = value("--confirm-stop-port", arguments)) confirmStopPort = portNumber(*text);
    suiteSnapshotPath = value("--snapshot-suite-popover", arguments);
}

std::vector<std::string> LaunchOptions::processArguments() {
    // The kernel's copy, byte for byte: a path that is not valid UTF-8 stays
    // exactly as given all the way to the call that opens it.
    if (auto arguments = Platform::ProcessInfo::ownArguments()) return std::move(*arguments);
    std::vector<std::string> result;
    // Qt's list needs an application object; without one the result is empty and every option
    // keeps its default.
    if (QCoreApplication::instance() != nullptr) {
        for (const QString& argument : QCoreApplication::arguments()) {
            result.push_back(QFile::encodeName(argument).toStdString());
        }
    }
    return result;
}

const LaunchOptions& LaunchOptions::current() {
    static const LaunchOptions options(processArguments());
    return options;
}

} // namespace QuorvelVardle
