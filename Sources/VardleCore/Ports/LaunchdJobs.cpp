#include "VardleCore/Ports/LaunchdJobs.h"

#include <charconv>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Common/Text.h"
#include "VardleCore/Ports/CommandRunner.h"

namespace VardleCore {
namespace {

constexpr const char* launchctl = "/bin/launchctl";

std::optional<std::int32_t> signedDecimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value fits.
    std::string signedText = negative ? "-" : "";
    signedText.append(digits);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

bool isBlank(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Trims tabs and the space separators (Unicode class Zs) from both ends.
std::string trimBlankCharacters(std::string_view line) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && isBlank(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isBlank(text.char32At(previous))) break;
        end = previous;
    }
    std::string trimmed;
    text.tempSubStringBetween(begin, end).toUTF8String(trimmed);
    return trimmed;
}

bool isShellSafe(std::string_view text) {
    for (char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '@' || c == '+' || c == '-';
        if (!safe) return false;
    }
    return true;
}

// One shell word: as it is when every character is safe, else in single
// quotes with each quote written as '\''.
std::string shellOperand(std::string_view operand, std::string_view label) {
    if (isShellSafe(label)) return std::string(operand);
    std::string quoted = "'";
    for (char c : operand) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace

LaunchdJobs LaunchdJobs::read(const CommandRunner& runner) {
    const auto output = runner.run(launchctl, {"list"});
    if (!output) return {};
    return parse(*output);
}

LaunchdJobs LaunchdJobs::parse(std::string_view output) {
    LaunchdJobs jobs;
    for (const auto& line : Common::splitLines(output)) {
        const std::string_view text = line;
        const auto firstTab = text.find('\t');
        if (firstTab == std::string_view::npos) continue;
        const auto secondTab = text.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos) continue;
        const auto pid = signedDecimal(text.substr(0, firstTab));
        if (!pid) continue;
        jobs.labelByPID[*pid] = std::string(text.substr(secondTab + 1));
    }
    return jobs;
}

std::optional<bool> LaunchdJobs::keepsAlive(const std::string& label, std::uint32_t uid,
                                            const CommandRunner& runner) {
    const auto output = runner.run(launchctl, {"print", "gui/" + std::to_string(uid) + "/" + label});
    if (!output) return std::nullopt;
    for (const auto& line : Common::splitLines(*output)) {
        const auto trimmed = trimBlankCharacters(line);
        if (trimmed.starts_with("properties =") && trimmed.find("keepalive") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string LaunchdJobs::stopCommand(std::string_view label, std::uint32_t uid) {
    constexpr std::string_view homebrew = "homebrew.mxcl.";
    if (label.starts_with(homebrew)) {
        const auto service = label.substr(homebrew.size());
        return "brew services stop " + shellOperand(service, service);
    }
    const std::string target = "gui/" + std::to_string(uid) + "/" + std::string(label);
    return "launchctl bootout " + shellOperand(target, label);
}

std::optional<std::string> LaunchdJobs::label(std::int32_t pid) const {
    const auto found = labelByPID.find(pid);
    if (found == labelByPID.end()) return std::nullopt;
    return found->second;
}

} // namespace VardleCore
