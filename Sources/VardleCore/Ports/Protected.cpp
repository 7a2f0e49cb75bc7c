/*
 * Decides whether a process is protected, from its reported name and its executable path. Both
 * names are brought to one compared form and looked up in the name sets; the path is then searched
 * for application bundles. One match is enough. The shell set and the normalised form also serve
 * the role and runner tests.
 */
#include "VardleCore/Ports/Protected.h"

#include "Common/PathText.h"
#include "Platform/ProtectedPrograms.h"
#include "VardleCore/Ports/NameCase.h"

namespace VardleCore {

const std::unordered_set<std::string>& Protected::shells() {
    static const std::unordered_set<std::string> set{
        "sh", "bash", "zsh", "fish", "dash", "ksh", "mksh", "yash", "rbash", "tcsh", "csh", "nu", "xonsh", "pwsh",
        "elvish",
    };
    return set;
}

const std::unordered_set<std::string>& Protected::others() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> names{
            "tmux",     "screen",  "byobu",     "zellij", "mosh-server", "mosh",    "sshd",
            "sshd-session", "login", "launchd", "terminal", "iterm2",    "iterm",   "warp",
            "ghostty",  "alacritty", "kitty",   "wezterm", "hyper",      "quorvelvardle",
        };
        // Platform names go in as given, while candidates are lower-cased before the lookup, so a
        // name with capitals would not match.
        for (const auto& name : Platform::protectedProgramNames()) names.insert(name);
        return names;
    }();
    return set;
}

const std::vector<std::string>& Protected::terminalApps() {
    static const std::vector<std::string> list{
        "/Terminal.app/", "/iTerm.app/",     "/Warp.app/",           "/Ghostty.app/",     "/Alacritty.app/",
        "/kitty.app/",    "/WezTerm.app/",   "/Hyper.app/",          "/Quorvel Vardle.app/", "/QuorvelVardle.app/",
    };
    return list;
}

std::string Protected::normalised(std::string_view name) {
    std::string text = lowerCasedName(name);
    // "-zsh" becomes "zsh", and "sshd: session" becomes "sshd".
    if (!text.empty() && text.front() == '-') text.erase(0, 1);
    if (auto colon = text.find(':'); colon != std::string::npos) text.erase(colon);
    return text;
}

bool Protected::matches(std::string_view name, const std::optional<std::string>& path) {
    std::vector<std::string> candidates{normalised(name)};
    if (path) candidates.push_back(normalised(Common::lastPathComponent(*path)));
    for (const auto& candidate : candidates) {
        if (shells().contains(candidate) || others().contains(candidate) || candidate.starts_with("tmux")) {
            return true;
        }
    }
    // Each fragment has a slash at both ends, so it matches a whole folder name:
    // "/Applications/Hyper.app/Contents/x" matches, "/Applications/MyHyper.app/Contents/x" does
    // not.
    if (path) {
        for (const auto& fragment : terminalApps()) {
            if (path->find(fragment) != std::string::npos) return true;
        }
    }
    return false;
}

} // namespace VardleCore
