#pragma once
// Recognises one process as part of an AI coding agent from its executable
// path and its argument vector alone: which tool, which part it plays, which
// desktop application manages it and the tool's version where the install
// folder shows it. Plain text comparisons; nothing is read from disk.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VardleCore {

enum class AgentTool { claudeCode, codex, cursor, geminiCLI, aider };

// Every tool, in their fixed order.
inline constexpr std::array<AgentTool, 5> allAgentTools{
    AgentTool::claudeCode, AgentTool::codex, AgentTool::cursor, AgentTool::geminiCLI, AgentTool::aider};

// The case name: "claudeCode", "codex", "cursor", "geminiCLI", "aider".
std::string_view rawValue(AgentTool tool);

// Exactly one of the five raw values (case-sensitive), else nothing.
std::optional<AgentTool> agentToolFromRawValue(std::string_view text);

// "Claude Code", "Codex", "Cursor", "Gemini CLI", "Aider".
std::string_view displayName(AgentTool tool);

struct AgentMatch {
    enum class Role {
        root,    // starts a session; its descendants belong to it
        daemon,  // long-lived background process; a session of its own only when no root owns it
        wrapper, // launcher directly above a root of the same tool; attached to that session
        // The tool's own program run under another name (through a link, or as
        // one of the search tools it serves): part of the session of the same
        // tool above it, a root where no such session is above it.
        helper,
        // A background process that serves a daemon from beside it rather than
        // below it: attached to the session of the daemon that runs the same
        // program, a session of its own only when no such daemon runs.
        companion,
        // A program the tool runs each sandboxed command through (its sandbox
        // helper, the bwrap it ships): a plain process of whatever session it
        // runs in, and never a session of its own.
        sandbox,
    };

    AgentTool tool;
    Role role;
    std::optional<std::string> managedBy; // the desktop application that runs the process
    std::optional<std::string> version;   // as shown by the install folder

    bool operator==(const AgentMatch&) const = default;
};

std::string_view rawValue(AgentMatch::Role role);

class AgentCatalog {
public:
    // The user's home folder, without a trailing "/".
    explicit AgentCatalog(std::string homeFolder) : home(std::move(homeFolder)) {}

    std::string home;

    // The agent process that path and arguments describe, or nothing.
    std::optional<AgentMatch> match(const std::optional<std::string>& path,
                                    const std::vector<std::string>& arguments) const;

    // False when reading the arguments cannot change what match answers: the
    // path is absent or lies in a folder of the operating system.
    bool mayNeedArguments(const std::optional<std::string>& path) const;

    // True when the arguments can change what match answers for path: the
    // path is usable and names a program that some rule reads arguments for
    // (a script host, a python interpreter, "disclaimer", "codex", or Claude
    // Code's native program, which also runs as its own helpers). For any
    // other path match answers the same with no arguments at all.
    bool argumentsCanDecide(const std::optional<std::string>& path) const;

    // True for paths under "/System/", "/usr/libexec/" or "/Library/Apple/".
    static bool isSystemPath(std::string_view path);

    // path with every npm staging folder ("@scope/.<name>-<8 letters or
    // digits>") named as the package it stages; nothing when path holds none.
    static std::optional<std::string> withoutStagingNames(std::string_view path);

    // True for a program that runs scripts: "node", "bun", "deno", or a name
    // that begins with "node" (node20, nodejs).
    static bool isScriptHost(std::string_view name);

private:
    // The length of path's part up to and including the releases folder of
    // Codex's package ("<Codex's home>/packages/<package>/releases/") when
    // path lies in a release of that package; nothing otherwise.
    std::optional<std::size_t> codexReleasesFolder(std::string_view path, std::string_view package) const;

    // The text after prefix up to its first "/", then up to its first "-".
    static std::string releaseVersion(std::string_view path, std::string_view prefix);
};

} // namespace VardleCore
