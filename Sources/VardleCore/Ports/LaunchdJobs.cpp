/*
 * Turns launchctl's text into answers about the user's jobs and builds the command that would stop
 * one. read fetches the job list through the given runner and passes it to parse, whose pid table
 * label then searches. keepsAlive makes a query of its own for a single job, and stopCommand works
 * from the label and uid alone, so neither needs the table.
 */
#include "VardleCore/Ports/LaunchdJobs.h"

#include "Common/Parse.h"
#include "Common/Text.h"
#include "VardleCore/Ports/CommandRunner.h"

namespace VardleCore {
namespace {

constexpr const char* launchctl = "/bin/launchctl";

// Bytes of non-ASCII characters fall outside these ranges, so a label holding one gets quoted.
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
    // The label is tested, not the operand: the "/" in "gui/501/x" is outside the safe set and
    // would put quotes around every such target.
    if (isShellSafe(label)) return std::string(operand);
    std::string quoted = "'";
    for (char c : operand) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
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
        const auto pid = Common::parseSignedDigits<std::int32_t>(text.substr(0, firstTab));
        if (!pid) continue;
        // The label is everything after the second TAB, so "812", "0", "com.example.agent" stores
        // 812 with that label. A pid met twice keeps the later line.
        jobs.labelByPID[*pid] = std::string(text.substr(secondTab + 1));
    }
    return jobs;
}

std::optional<bool> LaunchdJobs::keepsAlive(const std::string& label, std::uint32_t uid,
                                            const CommandRunner& runner) {
    const auto output = runner.run(launchctl, {"print", "gui/" + std::to_string(uid) + "/" + label});
    // Absent means launchctl gave no answer; false below means it did, but showed no keepalive.
    if (!output) return std::nullopt;
    for (const auto& line : Common::splitLines(*output)) {
        const auto trimmed = Common::trimSpaceSeparators(line);
        if (trimmed.starts_with("properties =") && trimmed.find("keepalive") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string LaunchdJobs::stopCommand(std::string_view label, std::uint32_t uid) {
    constexpr std::string_view homebrew = "homebrew.mxcl.";
    // "homebrew.mxcl.redis" gives "brew services stop redis"; "com.example.agent" for uid 501
    // gives "launchctl bootout gui/501/com.example.agent".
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
