// Every usual way of starting each agent tool on Linux, recorded as the
// process tree it leaves (executable as /proc shows it, argument vector,
// working folder, parent, start time) from the project folder ~/code/shop,
// and what real installs do to a running tool afterwards (npm replacing its
// package, a link of another name, the Codex daemon's own start and stop,
// Codex's sandbox helpers running a command, Codex under another CODEX_HOME):
// each gives exactly one session with its root, launcher, tool, version and
// project.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Platform/Linux/ProcFS.h"
#include "VardleCore/Agents/SessionBuilder.h"

namespace VardleCore {
namespace {

using QuorvelProcess::ProcessIdentity;
using QuorvelProcess::ProcessUsage;

constexpr std::uint32_t me = 1000;
const std::string H = "/home/dev";
const std::string P = H + "/code/shop";
const ProjectInfo shop{"~/code/shop", true};

const std::string node = "/usr/bin/node";
const std::string dash = "/usr/bin/dash";
const std::string bash = "/usr/bin/bash";
const std::string npx = H + "/.npm/_npx/9c1e2f4a6b8d0e3f/node_modules";
const std::string global = "/usr/local/lib/node_modules";

// Claude Code 2.1: the npm package's native program, its platform package
// nested in a global install or beside it in a local one.
const std::string claudeGlobal = global + "/@anthropic-ai/claude-code";
const std::string claudeExe = claudeGlobal + "/bin/claude.exe";
const std::string claudePlatform = claudeGlobal + "/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
const std::string claudeLocalPlatform = P + "/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
const std::string claudeInstalled = H + "/.local/share/claude/versions/2.1.347";
// Claude Code 2.0: a node script with ripgrep vendored in the package.
const std::string claudeRipgrep = claudeGlobal + "/vendor/ripgrep/x64-linux/rg";
const std::vector<std::string> claudeTitle{"claude", "", "", "", ""}; // the title overwrote its arguments
const std::vector<std::string> chatShell{"/bin/bash", "-c", "-l",
                                          "source " + H + "/.claude/shell-snapshots/snapshot-bash-1.sh && eval 'rg TODO' < /dev/null"};

const std::string codexNativeIn = "/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
const std::string codexGlobal = global + "/@openai/codex";
const std::string codexNative = codexGlobal + "/node_modules" + codexNativeIn;
const std::string codexLocalNative = P + "/node_modules" + codexNativeIn;
const std::string codexStandalone = H + "/.codex/packages/standalone/releases/0.177.3-x86_64-unknown-linux-musl/codex";
const std::string codexDaemon = H + "/.codex/packages/app-server-daemon/releases/0.177.3-x86_64-unknown-linux-musl/codex";

// After an update npm made while the tool ran: the old package folder was
// renamed to a staging name and deleted, and the kernel marks the executable.
const std::string deleted = " (deleted)";
const std::string claudeStaged = global + "/@anthropic-ai/.claude-code-p4PWq5ha";
const std::string claudeLocalStaged = P + "/node_modules/@anthropic-ai/.claude-code-Gm7XwT2e";
const std::string claudeLocalPlatformStaged = P + "/node_modules/@anthropic-ai/.claude-code-linux-x64-Rk2mW9dQ/claude";
const std::string codexStagedIn = "/@openai/.codex-linux-x64-3JF4CvoA/vendor/x86_64-unknown-linux-musl/bin/codex";
const std::string codexGlobalStaged = global + "/@openai/.codex-Tq9vX2mB/node_modules" + codexNativeIn;
// What `codex app-server daemon start` leaves: two processes of the daemon's
// release, reparented to init.
const std::string codexDaemonBin = H + "/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex";
const std::vector<std::string> daemonServer{"codex", "app-server", "--listen", "unix://", "--managed-daemon"};
const std::vector<std::string> daemonLoop{"codex", "app-server", "daemon", "pid-update-loop"};

// Codex running a sandboxed command: its program again through a link named
// codex-linux-sandbox (the kernel shows the link's target; a copy shows its
// own name), the bwrap Codex ships, and inside it the program once more with
// argv[0] codex-linux-sandbox, which runs the command.
const std::string codexArg0 = H + "/.codex/tmp/arg0-linux/codex-arg0Xk3PqZ";
const std::string codexBwrap = codexGlobal + "/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/codex-resources/bwrap";
const std::string codexStandaloneBwrap = H + "/.codex/packages/standalone/releases/0.177.3-x86_64-unknown-linux-musl/codex-resources/bwrap";
const std::string sandboxPolicy = R"({"type":"workspace-write","network_access":false})";
std::vector<std::string> sandboxOuter(const std::string& first) {
    return {first, "--sandbox-policy-cwd", P, "--sandbox-policy", sandboxPolicy, "--", "/bin/bash", "-lc", "cargo test"};
}
std::vector<std::string> sandboxBwrap(const std::string& first, const std::string& program) {
    return {first, "--new-session", "--die-with-parent", "--ro-bind", "/", "/", "--bind", P, P, "--dev", "/dev",
            "--unshare-pid", "--as-pid-1", "--", program, "--apply-seccomp-then-exec", "--", "/bin/bash", "-lc", "cargo test"};
}
const std::vector<std::string> sandboxInner{"codex-linux-sandbox", "--apply-seccomp-then-exec", "--", "/bin/bash", "-lc", "cargo test"};
const std::vector<std::string> sandboxedCommand{"/bin/bash", "-lc", "cargo test"};
const std::string systemBwrap = "/usr/bin/bwrap";

// Codex with CODEX_HOME set to another folder: its packages and the links to
// its sandbox helper live there rather than in ~/.codex.
const std::string otherCodexHome = H + "/work/codex-home";
const std::string otherRelease = otherCodexHome + "/packages/app-server-daemon/releases/0.177.3";
const std::string otherDaemonBin = otherRelease + "/bin/codex";
const std::string otherDaemonBwrap = otherRelease + "/codex-resources/bwrap";
const std::string otherArg0 = otherCodexHome + "/tmp/arg0-linux/codex-arg0Mn4RtW";
const std::string otherStandalone = otherCodexHome + "/packages/standalone/releases/0.177.3-x86_64-unknown-linux-musl/codex";

const std::string geminiScript = global + "/@google/gemini-cli/bundle/gemini.js";
const std::string heap = "--max-old-space-size=8192"; // Gemini CLI's relaunch option

// One process as the system shows it.
struct Proc {
    std::int32_t pid;
    std::int32_t ppid;
    std::string exe; // as the link /proc/PID/exe reads
    std::vector<std::string> argv;
    std::string cwd = P;
    std::uint64_t start = 0; // 0: 1000 + pid
};

struct StartMethod {
    std::string title;
    std::vector<Proc> processes;
    std::int32_t root;
    std::optional<std::int32_t> wrapper;
    std::vector<std::int32_t> children;
    AgentTool tool;
    std::optional<std::string> version = std::nullopt;
    bool orphanDaemon = false;
    std::optional<ProjectInfo> project = shop;
};

// The login shell every method starts from.
Proc shell() { return {100, 1, bash, {"-bash"}}; }

// One sandboxed command that program runs below parent, from pid first on:
// the program again through its link in arg0, bwrap (its argv[0] as given),
// the program inside the sandbox, and the command.
std::vector<Proc> sandboxed(std::int32_t first, std::int32_t parent, const std::string& program, const std::string& arg0,
                            const std::string& bwrapExe, const std::string& bwrapFirst) {
    const std::string link = arg0 + "/codex-linux-sandbox";
    return {{first, parent, program, sandboxOuter(link)},
            {first + 1, first, bwrapExe, sandboxBwrap(bwrapFirst, link), "/"},
            {first + 2, first + 1, program, sandboxInner},
            {first + 3, first + 2, bash, sandboxedCommand}};
}

// npm exec's title, its shell and then the package's command.
std::vector<Proc> npmExec(const std::string& title, const std::string& command) {
    return {shell(), {150, 100, node, {title}}, {160, 150, dash, {"sh", "-c", command}}};
}

std::vector<Proc> with(std::vector<Proc> first, const std::vector<Proc>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

std::vector<StartMethod> startMethods() {
    using enum AgentTool;
    return {
        // Claude Code 2.1.x
        {"Claude 2.1: claude on PATH", {shell(), {200, 100, claudeExe, {"claude"}}, {201, 200, "/usr/bin/git", {"git", "status"}}}, 200, {}, {201}, claudeCode},
        {"Claude 2.1: npx -y", with(npmExec("npm exec -y @anthropic-ai/claude-code", "claude"), {{200, 160, npx + "/@anthropic-ai/claude-code/bin/claude.exe", {"claude"}}}), 200, {}, {}, claudeCode},
        {"Claude 2.1: bin/claude.exe directly", {shell(), {200, 100, claudeExe, {claudeExe, "--continue"}}}, 200, {}, {}, claudeCode},
        {"Claude 2.1: the platform binary directly", {shell(), {200, 100, claudePlatform, {claudePlatform}}}, 200, {}, {}, claudeCode},
        {"Claude 2.1: node cli-wrapper.cjs, global", {shell(), {200, 100, node, {"node", claudeGlobal + "/cli-wrapper.cjs"}}, {201, 200, claudePlatform, {claudePlatform}}}, 201, 200, {}, claudeCode},
        {"Claude 2.1: node cli-wrapper.cjs, local", {shell(), {200, 100, node, {"node", "node_modules/@anthropic-ai/claude-code/cli-wrapper.cjs"}}, {201, 200, claudeLocalPlatform, {claudeLocalPlatform}}}, 201, 200, {}, claudeCode},
        {"Claude 2.1: the native installer", {shell(), {200, 100, claudeInstalled, {"claude"}}}, 200, {}, {}, claudeCode, "2.1.347"},
        {"Claude 2.1: local npx claude", with(npmExec("npm exec claude", "claude"), {{200, 160, P + "/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"claude"}}}), 200, {}, {}, claudeCode},
        {"Claude 2.1: a chat running !rg", {shell(), {200, 100, claudeExe, {"claude"}}, {201, 200, bash, chatShell}, {202, 201, claudeExe, {"rg", "TODO"}}}, 200, {}, {201, 202}, claudeCode},
        {"Claude 2.1: a native install's chat running grep", {shell(), {200, 100, claudeInstalled, {"claude"}}, {201, 200, bash, chatShell}, {202, 201, claudeInstalled, {"grep", "-rn", "TODO", "."}}}, 200, {}, {201, 202}, claudeCode, "2.1.347"},

        // Claude Code 2.0.x
        {"Claude 2.0: claude on PATH", {shell(), {200, 100, node, claudeTitle}}, 200, {}, {}, claudeCode},
        {"Claude 2.0: npx -y", with(npmExec("npm exec -y @anthropic-ai/claude-code@2.0.14", "claude"), {{200, 160, node, claudeTitle}}), 200, {}, {}, claudeCode},
        {"Claude 2.0: node cli.js", {shell(), {200, 100, node, {"node", claudeGlobal + "/cli.js"}}}, 200, {}, {}, claudeCode},
        {"Claude 2.0: cli.js directly", {shell(), {200, 100, node, claudeTitle}}, 200, {}, {}, claudeCode},
        {"Claude 2.0: a chat running !rg", {shell(), {200, 100, node, claudeTitle}, {201, 200, bash, chatShell}, {202, 201, claudeRipgrep, {claudeRipgrep, "TODO"}}}, 200, {}, {201, 202}, claudeCode},

        // Codex
        {"Codex: codex on PATH", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex"}}, {201, 200, codexNative, {codexNative}}}, 201, 200, {}, codex},
        {"Codex: npx -y", with(npmExec("npm exec -y @openai/codex", "codex"), {{200, 160, node, {"node", npx + "/.bin/codex"}}, {201, 200, npx + codexNativeIn, {npx + codexNativeIn}}}), 201, 200, {}, codex},
        {"Codex: node /abs/codex.js", {shell(), {200, 100, node, {"node", codexGlobal + "/bin/codex.js"}}, {201, 200, codexNative, {codexNative}}, {202, 201, bash, {"/bin/bash", "-lc", "cargo test"}}}, 201, 200, {202}, codex},
        {"Codex: node node_modules/.../codex.js", {shell(), {200, 100, node, {"node", "node_modules/@openai/codex/bin/codex.js"}}, {201, 200, codexLocalNative, {codexLocalNative}}}, 201, 200, {}, codex},
        {"Codex: ./node_modules/.bin/codex", {shell(), {200, 100, node, {"node", "./node_modules/.bin/codex"}}, {201, 200, codexLocalNative, {codexLocalNative}}}, 201, 200, {}, codex},
        {"Codex: the native binary", {shell(), {200, 100, codexNative, {codexNative, "--full-auto"}}}, 200, {}, {}, codex},
        {"Codex: codex app-server", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex", "app-server"}}, {201, 200, codexNative, {codexNative, "app-server"}}}, 201, 200, {}, codex},
        {"Codex: the standalone layout", {shell(), {200, 100, codexStandalone, {"codex"}}}, 200, {}, {}, codex, "0.177.3"},
        {"Codex: the app-server daemon layout", {{90, 1, "/usr/lib/systemd/systemd", {"/usr/lib/systemd/systemd", "--user"}, "/"}, {200, 90, codexDaemon, {"codex", "app-server", "--listen", "unix://"}}, {201, 200, bash, {"/bin/bash", "-lc", "make"}}}, 200, {}, {201}, codex, "0.177.3", true},

        // Gemini CLI: the first process starts itself again with a larger heap and the script's absolute path.
        {"Gemini: gemini on PATH", {shell(), {200, 100, node, {"node", "/usr/local/bin/gemini"}}, {201, 200, node, {node, heap, "/usr/local/bin/gemini"}}}, 201, 200, {}, geminiCLI},
        {"Gemini: npx -y", with(npmExec("npm exec -y @google/gemini-cli", "gemini"), {{200, 160, node, {"node", npx + "/.bin/gemini"}}, {201, 200, node, {node, heap, npx + "/.bin/gemini"}}}), 201, 200, {}, geminiCLI},
        {"Gemini: node /abs/gemini.js", {shell(), {200, 100, node, {"node", geminiScript, "-y"}}, {201, 200, node, {node, heap, geminiScript, "-y"}}, {202, 201, bash, {"bash", "-c", "npm test"}}}, 201, 200, {202}, geminiCLI},
        {"Gemini: local npx gemini", with(npmExec("npm exec gemini", "gemini"), {{200, 160, node, {"node", P + "/node_modules/.bin/gemini"}}, {201, 200, node, {node, heap, P + "/node_modules/.bin/gemini"}}}), 201, 200, {}, geminiCLI},
        {"Gemini: ./node_modules/.bin/gemini", {shell(), {200, 100, node, {"node", "./node_modules/.bin/gemini"}}, {201, 200, node, {node, heap, P + "/node_modules/.bin/gemini"}}}, 201, 200, {}, geminiCLI},
        // Claude Code's npm package replaced while it runs.
        {"Claude 2.1 updated under it: claude on PATH", {shell(), {200, 100, claudeStaged + "/bin/claude.exe" + deleted, {"claude"}}, {201, 200, "/usr/bin/git", {"git", "status"}}}, 200, {}, {201}, claudeCode},
        {"Claude 2.1 updated under it: node cli-wrapper.cjs, global", {shell(), {200, 100, node, {"node", claudeGlobal + "/cli-wrapper.cjs"}}, {201, 200, claudeStaged + "/node_modules/@anthropic-ai/claude-code-linux-x64/claude" + deleted, {claudePlatform}}}, 201, 200, {}, claudeCode},
        {"Claude 2.1 updated under it: node cli-wrapper.cjs, local", {shell(), {200, 100, node, {"node", "node_modules/@anthropic-ai/claude-code/cli-wrapper.cjs"}}, {201, 200, claudeLocalPlatformStaged + deleted, {claudeLocalPlatform}}}, 201, 200, {}, claudeCode},
        {"Claude 2.1 updated under it: local npx claude", with(npmExec("npm exec claude", "claude"), {{200, 160, claudeLocalStaged + "/bin/claude.exe" + deleted, {"claude"}}}), 200, {}, {}, claudeCode},
        {"Claude 2.1 updated under it: a chat running !rg", {shell(), {200, 100, claudeStaged + "/bin/claude.exe" + deleted, {"claude"}}, {201, 200, bash, chatShell}, {202, 201, claudeStaged + "/bin/claude.exe" + deleted, {"rg", "TODO"}}}, 200, {}, {201, 202}, claudeCode},
        // Codex's npm packages replaced while it runs.
        {"Codex updated under it: codex on PATH", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex"}}, {201, 200, codexGlobal + "/node_modules" + codexStagedIn + deleted, {codexNative}}}, 201, 200, {}, codex},
        {"Codex updated under it: ./node_modules/.bin/codex", {shell(), {200, 100, node, {"node", "./node_modules/.bin/codex"}}, {201, 200, P + "/node_modules" + codexStagedIn + deleted, {codexLocalNative}}}, 201, 200, {}, codex},
        {"Codex updated under it: the native binary", {shell(), {200, 100, codexGlobalStaged + deleted, {codexNative, "--full-auto"}}}, 200, {}, {}, codex},

        // Started through a link of another name.
        {"Claude 2.1: the native install through ~/bin/cc", {shell(), {200, 100, claudeInstalled, {"cc"}}}, 200, {}, {}, claudeCode, "2.1.347"},
        {"Claude 2.1: a chat through ~/bin/cc running grep", {shell(), {200, 100, claudeInstalled, {"cc", "--continue"}}, {201, 200, bash, chatShell}, {202, 201, claudeInstalled, {"grep", "-rn", "TODO", "."}}}, 200, {}, {201, 202}, claudeCode, "2.1.347"},
        {"Claude 2.1: bin/claude.exe through ~/bin/ai", {shell(), {200, 100, claudeExe, {"ai", "-c"}}}, 200, {}, {}, claudeCode},

        // Codex running commands in its sandbox: one session, in the folder where it was started.
        {"Codex: codex exec running a sandboxed command", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex", "exec", "run the tests"}}, {201, 200, codexNative, {codexNative, "exec", "run the tests"}}, {202, 201, codexNative, sandboxOuter(codexArg0 + "/codex-linux-sandbox")}, {203, 202, codexBwrap, sandboxBwrap(codexBwrap, codexArg0 + "/codex-linux-sandbox"), "/"}, {204, 203, codexNative, sandboxInner}, {205, 204, bash, sandboxedCommand}}, 201, 200, {202, 203, 204, 205}, codex},
        {"Codex: codex exec, the command started in the sandbox", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex", "exec", "run the tests"}}, {201, 200, codexNative, {codexNative, "exec", "run the tests"}}, {202, 201, codexNative, sandboxOuter(codexArg0 + "/codex-linux-sandbox")}, {203, 202, codexBwrap, sandboxBwrap(codexBwrap, codexArg0 + "/codex-linux-sandbox"), "/"}, {204, 203, bash, sandboxedCommand}}, 201, 200, {202, 203, 204}, codex},
        {"Codex: codex sandbox linux", {shell(), {200, 100, node, {"node", "/usr/local/bin/codex", "sandbox", "linux", "--", "cargo", "test"}}, {201, 200, codexNative, {codexNative, "sandbox", "linux", "--", "cargo", "test"}}, {202, 201, codexNative, sandboxOuter("codex-linux-sandbox")}, {203, 202, codexBwrap, sandboxBwrap("bwrap", codexNative), "/"}, {204, 203, codexNative, sandboxInner}, {205, 204, "/usr/bin/cargo", {"cargo", "test"}}}, 201, 200, {202, 203, 204, 205}, codex},
        {"Codex: the standalone codex exec, its helper a copy named codex-linux-sandbox", {shell(), {200, 100, codexStandalone, {"codex", "exec", "run the tests"}}, {201, 200, codexArg0 + "/codex-linux-sandbox", sandboxOuter(codexArg0 + "/codex-linux-sandbox")}, {202, 201, codexStandaloneBwrap, sandboxBwrap(codexStandaloneBwrap, codexArg0 + "/codex-linux-sandbox"), "/"}, {203, 202, codexArg0 + "/codex-linux-sandbox", sandboxInner}, {204, 203, bash, sandboxedCommand}}, 200, {}, {201, 202, 203, 204}, codex, "0.177.3"},
        {"Codex: the app-server daemon running a sandboxed command", {{300, 1, codexDaemonBin, daemonServer}, {301, 300, codexDaemonBin, sandboxOuter(codexArg0 + "/codex-linux-sandbox")}, {302, 301, codexStandaloneBwrap, sandboxBwrap(codexStandaloneBwrap, codexArg0 + "/codex-linux-sandbox"), "/"}, {303, 302, codexDaemonBin, sandboxInner}, {304, 303, bash, sandboxedCommand}}, 300, {}, {301, 302, 303, 304}, codex, "0.177.3", true},

        // The Codex app-server daemon, started and stopped by its own command.
        {"Codex: codex app-server daemon start", {{300, 1, codexDaemonBin, daemonServer}, {301, 1, codexDaemonBin, daemonLoop}, {302, 300, bash, {"/bin/bash", "-lc", "make"}}}, 300, {}, {302, 301}, codex, "0.177.3", true},
        {"Codex: the loop left after codex app-server daemon stop", {{301, 1, codexDaemonBin, daemonLoop}}, 301, {}, {}, codex, "0.177.3", true},

        // The same under a CODEX_HOME other than ~/.codex, and sandboxed
        // commands run through the bwrap a release ships or the system's.
        {"Codex: codex app-server daemon start under another CODEX_HOME", {{300, 1, otherDaemonBin, daemonServer}, {301, 1, otherDaemonBin, daemonLoop}, {302, 300, bash, {"/bin/bash", "-lc", "make"}}}, 300, {}, {302, 301}, codex, "0.177.3", true},
        {"Codex: the standalone layout under another CODEX_HOME", {shell(), {200, 100, otherStandalone, {"codex"}}}, 200, {}, {}, codex, "0.177.3"},
        {"Codex: an orphaned daemon under another CODEX_HOME running two commands through its bwrap", with({{300, 1, otherDaemonBin, daemonServer}}, with(sandboxed(310, 300, otherDaemonBin, otherArg0, otherDaemonBwrap, otherDaemonBwrap), sandboxed(320, 300, otherDaemonBin, otherArg0, otherDaemonBwrap, otherDaemonBwrap))), 300, {}, {310, 320, 311, 321, 312, 322, 313, 323}, codex, "0.177.3", true},
        {"Codex: an orphaned daemon under another CODEX_HOME running two commands through the system's bwrap", with({{300, 1, otherDaemonBin, daemonServer}}, with(sandboxed(310, 300, otherDaemonBin, otherArg0, systemBwrap, "bwrap"), sandboxed(320, 300, otherDaemonBin, otherArg0, systemBwrap, "bwrap"))), 300, {}, {310, 320, 311, 321, 312, 322, 313, 323}, codex, "0.177.3", true},
        {"Codex: an orphaned daemon in ~/.codex running two commands through the system's bwrap", with({{300, 1, codexDaemonBin, daemonServer}}, with(sandboxed(310, 300, codexDaemonBin, codexArg0, systemBwrap, "bwrap"), sandboxed(320, 300, codexDaemonBin, codexArg0, systemBwrap, "bwrap"))), 300, {}, {310, 320, 311, 321, 312, 322, 313, 323}, codex, "0.177.3", true},
        {"Codex: codex exec running a command through the system's bwrap", with({shell(), {200, 100, node, {"node", "/usr/local/bin/codex", "exec", "run the tests"}}, {201, 200, codexNative, {codexNative, "exec", "run the tests"}}}, sandboxed(210, 201, codexNative, codexArg0, systemBwrap, "bwrap")), 201, 200, {210, 211, 212, 213}, codex},

        {"Gemini: node node_modules/.../gemini.js", {shell(), {200, 100, node, {"node", "node_modules/@google/gemini-cli/bundle/gemini.js"}}, {201, 200, node, {node, heap, P + "/node_modules/@google/gemini-cli/bundle/gemini.js"}}}, 201, 200, {}, geminiCLI},
    };
}

struct Recorded {
    std::vector<ProcessUsage> entries;
    std::map<std::int32_t, std::vector<std::string>> arguments;
    std::map<std::int32_t, std::string> folders;

    explicit Recorded(const std::vector<Proc>& processes) {
        for (const Proc& p : processes) {
            // The process reader gives the executable's path without the
            // kernel's mark of a deleted file.
            const std::string path = Platform::Linux::withoutDeletedMark(p.exe);
            const std::string name = path.substr(path.rfind('/') + 1);
            entries.emplace_back(ProcessIdentity(p.pid, p.start ? p.start : 1000 + static_cast<std::uint64_t>(p.pid)),
                                 p.ppid, me, name, path, 10, std::nullopt);
            // As the system gives it: a title leaves empty elements behind.
            arguments[p.pid] = p.argv;
            folders[p.pid] = p.cwd;
        }
    }

    std::vector<AgentSession> build() const {
        const SessionBuilder builder(AgentCatalog(H), ProjectResolver(H, true, [](const std::string& path) {
                                         return path == P + "/.git";
                                     }),
                                     me);
        return builder.build(
            entries,
            [this](std::int32_t pid) -> std::optional<std::vector<std::string>> { return arguments.at(pid); },
            [this](std::int32_t pid) -> std::optional<std::string> { return folders.at(pid); });
    }
};

TEST(AgentStartMethods, EachGivesOneSessionWithItsRootLauncherToolVersionAndProject) {
    const auto methods = startMethods();
    EXPECT_EQ(methods.size(), 54u);
    for (const StartMethod& method : methods) {
        SCOPED_TRACE(method.title);
        const Recorded recorded(method.processes);
        const auto sessions = recorded.build();
        EXPECT_EQ(sessions.size(), 1u);
        if (sessions.size() != 1) continue;
        const AgentSession& session = sessions.front();
        EXPECT_EQ(session.root.pid(), method.root);
        EXPECT_EQ(session.wrapper.has_value() ? std::optional<std::int32_t>(session.wrapper->pid) : std::nullopt,
                  method.wrapper);
        std::vector<std::int32_t> children;
        for (const auto& child : session.children) children.push_back(child.pid());
        EXPECT_EQ(children, method.children);
        EXPECT_EQ(session.tool, method.tool);
        EXPECT_EQ(session.version, method.version);
        EXPECT_EQ(session.isOrphanDaemon, method.orphanDaemon);
        EXPECT_EQ(session.project, method.project);
    }
}

// Trees that hold no session: Codex's sandbox programs with no Codex session
// above them, bwrap run by other programs, and a program named codex that is
// not Codex's.
TEST(AgentStartMethods, SandboxesWithoutACodexSessionAboveStartNone) {
    const std::string unpacked = "/opt/codex-0.177.3/codex"; // a layout the catalogue does not know
    const std::vector<std::pair<std::string, std::vector<Proc>>> trees{
        {"an unknown Codex running a command through its bwrap", with({shell(), {250, 100, unpacked, daemonServer}}, sandboxed(260, 250, unpacked, "/opt/codex-0.177.3/tmp", "/opt/codex-0.177.3/codex-resources/bwrap", "/opt/codex-0.177.3/codex-resources/bwrap"))},
        {"a copy named codex-linux-sandbox with the bwrap of a release, below a shell", with({shell()}, sandboxed(260, 100, otherArg0 + "/codex-linux-sandbox", otherArg0, otherDaemonBwrap, otherDaemonBwrap))},
        {"Codex's program as its sandbox helper with the system's bwrap, below a shell", with({shell()}, sandboxed(260, 100, codexNative, codexArg0, systemBwrap, "bwrap"))},
        {"flatpak's bwrap", {shell(), {400, 100, "/usr/bin/flatpak", {"/usr/bin/flatpak", "run", "org.gnome.Calculator"}}, {401, 400, systemBwrap, {"bwrap", "--args", "41", "gnome-calculator"}, "/"}, {402, 401, "/app/bin/gnome-calculator", {"gnome-calculator"}}}},
        {"the system's bwrap from a shell", {shell(), {400, 100, systemBwrap, {"bwrap", "--ro-bind", "/", "/", "bash"}}, {401, 400, bash, {"bash"}}}},
        {"a program named codex elsewhere run as app-server", {shell(), {400, 100, "/opt/tools/codex", {"codex", "app-server", "--listen", "unix://"}}, {401, 400, bash, {"bash", "-lc", "make"}}}},
    };
    for (const auto& [title, processes] : trees) {
        EXPECT_EQ(Recorded(processes).build().size(), 0u) << title;
    }
}

// Two Codex terminals whose turns run in one daemon that the first started
// and outlived: one session each, the daemon's with both sandboxed commands.
TEST(AgentStartMethods, TwoTerminalsAndTheirOrphanedDaemonAreThreeSessions) {
    const Recorded recorded(with(
        {shell(), {200, 100, otherStandalone, {"codex"}}, {110, 1, bash, {"-bash"}},
         {210, 110, node, {"node", "/usr/local/bin/codex"}}, {211, 210, codexNative, {codexNative}},
         {300, 1, otherDaemonBin, daemonServer}},
        with(sandboxed(310, 300, otherDaemonBin, otherArg0, otherDaemonBwrap, otherDaemonBwrap),
             sandboxed(320, 300, otherDaemonBin, otherArg0, otherDaemonBwrap, otherDaemonBwrap))));
    const auto sessions = recorded.build();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].root.pid(), 200);
    EXPECT_TRUE(sessions[0].children.empty());
    EXPECT_EQ(sessions[1].root.pid(), 211);
    EXPECT_TRUE(sessions[1].children.empty());
    EXPECT_EQ(sessions[2].root.pid(), 300);
    EXPECT_TRUE(sessions[2].isOrphanDaemon);
    EXPECT_EQ(sessions[2].processCount(), 9u);
    for (const auto& session : sessions) EXPECT_EQ(session.tool, AgentTool::codex);
}

} // namespace
} // namespace VardleCore
