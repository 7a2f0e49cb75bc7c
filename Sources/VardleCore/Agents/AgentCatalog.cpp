#include "VardleCore/Agents/AgentCatalog.h"

#include <algorithm>

#include "Common/PathText.h"

namespace VardleCore {

namespace {

bool beginsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <class Test>
bool anyArgument(const std::vector<std::string>& arguments, const Test& test) {
    return std::any_of(arguments.begin(), arguments.end(), test);
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view exact) {
    return anyArgument(arguments, [&](const std::string& a) { return a == exact; });
}

bool hasArgumentNamed(const std::vector<std::string>& arguments, std::string_view component) {
    return anyArgument(arguments, [&](const std::string& a) { return Common::lastPathComponent(a) == component; });
}

bool hasArgumentContaining(const std::vector<std::string>& arguments, std::string_view part) {
    return anyArgument(arguments, [&](const std::string& a) { return contains(a, part); });
}

// The rest of path inside the innermost folder of Claude Code's npm package
// ("/@anthropic-ai/claude-code/") or of one of its platform packages
// ("/@anthropic-ai/claude-code-linux-x64/" and the like), from the "/" after
// the folder's name; nothing when path lies in neither. A global install nests
// the platform package inside the main one, so the last folder counts.
std::optional<std::string_view> claudePackageRest(std::string_view path) {
    static constexpr std::string_view package = "/@anthropic-ai/claude-code";
    std::optional<std::string_view> rest;
    for (auto at = path.find(package); at != std::string_view::npos; at = path.find(package, at + 1)) {
        const std::string_view after = path.substr(at + package.size());
        if (after.starts_with('/')) {
            rest = after;
        } else if (after.starts_with('-')) {
            const auto slash = after.find('/');
            if (slash == std::string_view::npos) continue;
            const std::string_view platform = after.substr(1, slash - 1);
            if (platform.starts_with("linux-") || platform.starts_with("darwin-") || platform.starts_with("win32-")) {
                rest = after.substr(slash);
            }
        }
    }
    return rest;
}

// Claude Code's native program also serves as the search tools it runs (its
// chat's "!rg" starts the same executable with argv[0] "rg" or "grep"), and a
// link of any name may start it: it is surely the tool itself only when
// argv[0] names the tool or the executable itself. An unread argument vector
// leaves the decision to the path.
bool runsAsClaude(const std::vector<std::string>& arguments, std::string_view name) {
    if (arguments.empty()) return true;
    const std::string first = Common::lastPathComponent(arguments.front());
    return first.starts_with("claude") || first == name;
}

// The rest of path after prefix, up to (not including) its first "/".
std::string firstFolder(std::string_view rest) {
    const auto slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
}

} // namespace

std::string_view rawValue(AgentTool tool) {
    switch (tool) {
    case AgentTool::claudeCode: return "claudeCode";
    case AgentTool::codex: return "codex";
    case AgentTool::cursor: return "cursor";
    case AgentTool::geminiCLI: return "geminiCLI";
    case AgentTool::aider: return "aider";
    }
    return "";
}

std::optional<AgentTool> agentToolFromRawValue(std::string_view text) {
    for (const auto tool : allAgentTools) {
        if (rawValue(tool) == text) return tool;
    }
    return std::nullopt;
}

std::string_view displayName(AgentTool tool) {
    switch (tool) {
    case AgentTool::claudeCode: return "Claude Code";
    case AgentTool::codex: return "Codex";
    case AgentTool::cursor: return "Cursor";
    case AgentTool::geminiCLI: return "Gemini CLI";
    case AgentTool::aider: return "Aider";
    }
    return "";
}

std::string_view rawValue(AgentMatch::Role role) {
    switch (role) {
    case AgentMatch::Role::root: return "root";
    case AgentMatch::Role::daemon: return "daemon";
    case AgentMatch::Role::wrapper: return "wrapper";
    case AgentMatch::Role::helper: return "helper";
    case AgentMatch::Role::companion: return "companion";
    case AgentMatch::Role::sandbox: return "sandbox";
    }
    return "";
}

std::optional<std::string> AgentCatalog::withoutStagingNames(std::string_view path) {
    // npm replaces an installed package by renaming its folder to
    // ".<name>-<hash>" beside it, installing the new one and then deleting the
    // renamed folder; the hash is 8 letters or digits. A program started from
    // the old folder keeps running from there (its executable "(deleted)"
    // once the folder is gone), so the staging name stands for the package.
    static constexpr std::size_t hashLength = 8;
    std::optional<std::string> result;
    std::size_t copied = 0;
    for (std::size_t at = path.find("/."); at != std::string_view::npos; at = path.find("/.", at + 1)) {
        // Only a folder right inside a scope folder ("@scope/").
        const std::size_t scopeStart = at == 0 ? std::string_view::npos : path.rfind('/', at - 1);
        if (scopeStart == std::string_view::npos || at - scopeStart < 2 || path[scopeStart + 1] != '@') continue;
        const std::size_t start = at + 1;
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view folder = path.substr(start, end - start);
        if (folder.size() < 1 + 1 + 1 + hashLength) continue;
        const std::string_view hash = folder.substr(folder.size() - hashLength);
        const std::string_view name = folder.substr(1, folder.size() - hashLength - 2);
        if (folder[folder.size() - hashLength - 1] != '-' || name.starts_with('.')
            || !std::all_of(hash.begin(), hash.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               })) {
            continue;
        }
        if (!result) result.emplace();
        result->append(path.substr(copied, start - copied)).append(name);
        copied = end;
    }
    if (result) result->append(path.substr(copied));
    return result;
}

bool AgentCatalog::isSystemPath(std::string_view path) {
    return beginsWith(path, "/System/") || beginsWith(path, "/usr/libexec/") || beginsWith(path, "/Library/Apple/");
}

bool AgentCatalog::isScriptHost(std::string_view name) {
    return name == "node" || name == "bun" || name == "deno" || name.starts_with("node");
}

bool AgentCatalog::mayNeedArguments(const std::optional<std::string>& path) const {
    return path.has_value() && !isSystemPath(*path);
}

bool AgentCatalog::argumentsCanDecide(const std::optional<std::string>& optionalPath) const {
    if (!mayNeedArguments(optionalPath)) return false;
    // Every rule of match that looks at the arguments also asks for one of
    // these names, or for a place of Claude Code's native program (whose
    // argv[0] tells the tool from its helpers).
    const auto staged = withoutStagingNames(*optionalPath);
    const std::string& path = staged ? *staged : *optionalPath;
    const std::string name = Common::lastPathComponent(path);
    return isScriptHost(name) || name.starts_with("python") || name == "disclaimer" || name == "codex"
           || beginsWith(path, home + "/.local/share/claude/versions/") || claudePackageRest(path).has_value();
}

std::optional<std::size_t> AgentCatalog::codexReleasesFolder(std::string_view path, std::string_view package) const {
    // Codex keeps its packages in its home folder, CODEX_HOME, which is
    // ~/.codex unless the environment names another. Under ~/.codex anything
    // below the releases folder counts. Under any other folder only the
    // layouts of a release do ("<version>/codex", "<version>/bin/codex"), so
    // that the folder's name alone does not make a program Codex's.
    const std::string folder = "/packages/" + std::string(package) + "/releases/";
    if (const std::string prefix = home + "/.codex" + folder; beginsWith(path, prefix)) return prefix.size();
    const auto at = path.rfind(folder);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t end = at + folder.size();
    const std::string_view rest = path.substr(end);
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
    const std::string_view inRelease = rest.substr(slash + 1);
    if (inRelease != "codex" && inRelease != "bin/codex") return std::nullopt;
    return end;
}

std::string AgentCatalog::releaseVersion(std::string_view path, std::string_view prefix) {
    const std::string folder = firstFolder(path.substr(std::min(prefix.size(), path.size())));
    const auto dash = folder.find('-');
    return dash == std::string::npos ? folder : folder.substr(0, dash);
}

std::optional<AgentMatch> AgentCatalog::match(const std::optional<std::string>& optionalPath,
                                              const std::vector<std::string>& arguments) const {
    using Role = AgentMatch::Role;
    if (!optionalPath) return std::nullopt;
    if (isSystemPath(*optionalPath)) return std::nullopt;
    // A program that runs from a package npm is replacing is still that package's.
    const auto staged = withoutStagingNames(*optionalPath);
    const std::string& path = staged ? *staged : *optionalPath;

    const std::string name = Common::lastPathComponent(path);
    const bool scriptHost = isScriptHost(name);
    const auto make = [](AgentTool tool, Role role, std::optional<std::string> managedBy = std::nullopt,
                         std::optional<std::string> version = std::nullopt) {
        return AgentMatch{tool, role, std::move(managedBy), std::move(version)};
    };

    // Claude Code's native install in the home folder, versioned by the name
    // inside its versions folder (a helper when it runs under another name).
    if (const std::string prefix = home + "/.local/share/claude/versions/"; beginsWith(path, prefix)) {
        return make(AgentTool::claudeCode, runsAsClaude(arguments, name) ? Role::root : Role::helper, std::nullopt,
                    firstFolder(std::string_view(path).substr(prefix.size())));
    }
    // Claude Code run by the Claude desktop application, from its versioned
    // folder in the home folder.
    if (const std::string prefix = home + "/Library/Application Support/Claude/claude-code/";
        beginsWith(path, prefix) && endsWith(path, "/claude.app/Contents/MacOS/claude")) {
        return make(AgentTool::claudeCode, Role::root, "Claude",
                    firstFolder(std::string_view(path).substr(prefix.size())));
    }
    // The desktop application's launcher directly above that program: the
    // "disclaimer" in the application's Helpers folder, started with
    // "--pgroup" and a path inside Claude Code's folder.
    if (name == "disclaimer" && contains(path, "/Claude.app/Contents/Helpers/") && hasArgument(arguments, "--pgroup")
        && hasArgumentContaining(arguments, "/Claude/claude-code/")) {
        return make(AgentTool::claudeCode, Role::wrapper, "Claude");
    }
    // Claude Code installed as a Homebrew cask.
    if (contains(path, "/Caskroom/claude-code/")) return make(AgentTool::claudeCode, Role::root);
    // Claude Code's npm package run as a script (its cli.js or cli.mjs) by a
    // script host.
    if (scriptHost && anyArgument(arguments, [](const std::string& a) {
            return contains(a, "/@anthropic-ai/claude-code/") && (endsWith(a, "cli.js") || endsWith(a, "cli.mjs"));
        })) {
        return make(AgentTool::claudeCode, Role::root);
    }
    // Codex's own program in one of its install layouts: a release of the
    // standalone or daemon packages, the cask, or the npm package's native program.
    const auto isCodexProgram = [this](std::string_view at, std::string_view program) {
        return program == "codex"
               && (codexReleasesFolder(at, "standalone") || codexReleasesFolder(at, "app-server-daemon")
                   || contains(at, "/Caskroom/codex/") || contains(at, "/@openai/codex"));
    };
    // Codex runs each sandboxed command through its own program started as
    // "codex-linux-sandbox" (through a link of that name, or with that argv[0]
    // inside the sandbox) and through the bwrap it ships in "codex-resources"
    // between the two. They run for the session that started them and never
    // stand for one: left without it they are nobody's.
    if (name == "codex-linux-sandbox" || (name == "bwrap" && contains(path, "/codex-resources/"))
        || (isCodexProgram(path, name) && !arguments.empty()
            && Common::lastPathComponent(arguments.front()) == "codex-linux-sandbox")) {
        return make(AgentTool::codex, Role::sandbox);
    }
    // A release of Codex's standalone package, versioned by its folder.
    if (const auto releases = codexReleasesFolder(path, "standalone"); releases && name == "codex") {
        return make(AgentTool::codex, Role::root, std::nullopt,
                    releaseVersion(path, std::string_view(path).substr(0, *releases)));
    }
    // A release of Codex's app-server daemon package run as the daemon, and
    // the loop beside it that keeps its pid file up to date.
    if (const auto releases = codexReleasesFolder(path, "app-server-daemon");
        releases && name == "codex" && hasArgument(arguments, "app-server")) {
        return make(AgentTool::codex, hasArgument(arguments, "pid-update-loop") ? Role::companion : Role::daemon,
                    std::nullopt, releaseVersion(path, std::string_view(path).substr(0, *releases)));
    }
    // Codex installed as a Homebrew cask, or its npm package run as a script
    // by a script host.
    if (contains(path, "/Caskroom/codex/")) return make(AgentTool::codex, Role::root);
    if (scriptHost && hasArgumentContaining(arguments, "/@openai/codex/")) return make(AgentTool::codex, Role::root);
    // The Cursor editor in the machine's or the user's application folder.
    if (endsWith(path, "/Cursor.app/Contents/MacOS/Cursor")
        && (beginsWith(path, "/Applications/") || beginsWith(path, home + "/Applications/"))) {
        return make(AgentTool::cursor, Role::root);
    }
    // The Cursor agent, native or run as a script by a script host.
    if (name == "cursor-agent") return make(AgentTool::cursor, Role::root);
    if (scriptHost && anyArgument(arguments, [](const std::string& a) {
            return Common::lastPathComponent(a) == "cursor-agent" || contains(a, "/cursor-agent/");
        })) {
        return make(AgentTool::cursor, Role::root);
    }
    // Gemini CLI run as a script by a script host, or a native one outside /usr/.
    if (scriptHost && anyArgument(arguments, [](const std::string& a) {
            return contains(a, "/@google/gemini-cli/") || Common::lastPathComponent(a) == "gemini";
        })) {
        return make(AgentTool::geminiCLI, Role::root);
    }
    if (name == "gemini" && !beginsWith(path, "/usr/")) return make(AgentTool::geminiCLI, Role::root);
    // Aider, as a script or as a module of a python interpreter.
    if (name.starts_with("python") && hasArgumentNamed(arguments, "aider")) return make(AgentTool::aider, Role::root);

    // Install layouts of the npm packages on Linux, after every rule above.
    // Claude Code's npm package now ships a native program, in the package or
    // in its platform package beside it. The programs vendored with the
    // package (an older release's ripgrep) belong to the session above them
    // and start none; the native program under another name is a helper.
    if (!scriptHost) {
        if (const auto rest = claudePackageRest(path)) {
            if (contains(*rest, "/vendor/")) return std::nullopt;
            return make(AgentTool::claudeCode, runsAsClaude(arguments, name) ? Role::root : Role::helper);
        }
    }
    // Where npm skipped the package's install step, its launcher script starts
    // the platform package's native program and waits for it.
    if (scriptHost && anyArgument(arguments, [](const std::string& a) {
            return contains(a, "/@anthropic-ai/claude-code/") && endsWith(a, "/cli-wrapper.cjs");
        })) {
        return make(AgentTool::claudeCode, Role::wrapper);
    }
    // Older releases run as a script whose argument list is overwritten with
    // the title "claude".
    if (scriptHost && !arguments.empty() && arguments.front() == "claude") {
        return make(AgentTool::claudeCode, Role::root);
    }
    // Codex's npm shortcut runs a script host that starts the native program of
    // the package and waits for it: the program is the root, the host its launcher.
    if (name == "codex" && contains(path, "/@openai/codex")) return make(AgentTool::codex, Role::root);
    if (scriptHost && hasArgumentNamed(arguments, "codex")) return make(AgentTool::codex, Role::wrapper);
    return std::nullopt;
}

} // namespace VardleCore
