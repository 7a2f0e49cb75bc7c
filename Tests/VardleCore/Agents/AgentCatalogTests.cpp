/*
 * Checks how AgentCatalog tells from a program's path and arguments which agent tool a process
 * belongs to, in what role, and with which manager and version. One table of cases feeds two
 * tests: the first compares every row with match, the second goes through the rows again to check
 * that argumentsCanDecide says no only where leaving the arguments out changes nothing. Further
 * tests cover the rewriting of npm's staging folder names, the filter on system folders and the
 * names of the tools. The catalogs are built for one made-up home folder, which the rows' paths
 * are written against.
 */
#include "VardleCore/Agents/AgentCatalog.h"

#include <gtest/gtest.h>

namespace VardleCore {
namespace {

// The home folder given to each catalog. It matters to the results:
// .local/share/claude/versions/2.0.14 matches below it, while the same install below /Users/other
// is expected not to. Some paths in the argumentsCanDecide test spell out /Users/me, so they must
// change together with this value.
constexpr const char* H = "/Users/me";
using Role = AgentMatch::Role;

struct MatchCase {
    const char* title;
    std::optional<std::string> path;
    std::vector<std::string> arguments;
    std::optional<AgentMatch> expected;
};

// Nothing is put between the two parts, so rest has to begin with a slash: h("/bin/cc") gives
// "/Users/me/bin/cc".
std::string h(const std::string& rest) { return std::string(H) + rest; }

// Builds an expected match. A version left out and an empty version are different expectations: a
// release folder named "-x" expects "", while the cask paths expect none at all, although a number
// such as 2.0.1 stands in them.
AgentMatch m(AgentTool tool, Role role, std::optional<std::string> managedBy = std::nullopt,
             std::optional<std::string> version = std::nullopt) {
    // managedBy and version have the same type, so swapping them in a call would still compile. A
    // row with a version but no manager therefore has to pass std::nullopt in third place.
    return AgentMatch{tool, role, std::move(managedBy), std::move(version)};
}

// The script path shared by the script host rows. The package folder and the script's name stand
// together in this one argument, and that is what counts: split over two arguments they expect no
// match, and neither does cli.jsx in the same folder. A cli.jsx argument does not end the search,
// though, since this path after it still matches.
const std::string cli = "/opt/lib/node_modules/@anthropic-ai/claude-code/cli.js";

// Near misses stand beside the rows they resemble and often differ in one detail, such as
// "app-server2" for "app-server", so that a rule made too loose fails here. The rows are also
// matched a second time without their arguments, wherever argumentsCanDecide says no for the path.
// A new row whose answer depends on its arguments thus needs a path for which argumentsCanDecide
// says yes.
std::vector<MatchCase> matchCases() {
    // The version comes from a folder or file name in the path, and the layouts differ in how it
    // is cut. Under claude/versions the whole name is kept, so "1.2.3-beta" stays as it is. Under
    // a releases folder it ends at the first dash: "0.58.0-x86_64-apple-darwin" gives "0.58.0" and
    // "-x" gives "". In the home's standalone folder the part after releases/ is taken even when
    // it is the program itself, so releases/codex expects the version "codex".
    return {
        {"absent path", std::nullopt, {"node", cli}, std::nullopt},
        {"node under /usr/libexec with a Claude Code script", "/usr/libexec/node", {"node", cli}, std::nullopt},
        {"system folder", "/System/Library/node", {"node", cli}, std::nullopt},
        {"Apple library folder", "/Library/Apple/usr/bin/node", {"node", cli}, std::nullopt},

        {"native Claude Code", h("/.local/share/claude/versions/2.0.14"), {}, m(AgentTool::claudeCode, Role::root, std::nullopt, "2.0.14")},
        {"native Claude Code keeps a dash", h("/.local/share/claude/versions/1.2.3-beta"), {}, m(AgentTool::claudeCode, Role::root, std::nullopt, "1.2.3-beta")},
        {"native Claude Code below a version folder", h("/.local/share/claude/versions/2.1/bin/claude"), {}, m(AgentTool::claudeCode, Role::root, std::nullopt, "2.1")},
        {"desktop-managed Claude Code", h("/Library/Application Support/Claude/claude-code/2.0.14/claude.app/Contents/MacOS/claude"), {}, m(AgentTool::claudeCode, Role::root, "Claude", "2.0.14")},
        {"desktop executable elsewhere in home", h("/Other/claude-code/2.0.14/claude.app/Contents/MacOS/claude"), {}, std::nullopt},
        {"desktop folder with another executable", h("/Library/Application Support/Claude/claude-code/2.0.14/claude"), {}, std::nullopt},
        {"another home's native install", "/Users/other/.local/share/claude/versions/2.0.14", {}, std::nullopt},

        {"disclaimer wrapper", "/Applications/Claude.app/Contents/Helpers/disclaimer", {"disclaimer", "--pgroup", h("/Library/Application Support/Claude/claude-code/2.0.14/claude.app/Contents/MacOS/claude")}, m(AgentTool::claudeCode, Role::wrapper, "Claude")},
        {"disclaimer without --pgroup", "/Applications/Claude.app/Contents/Helpers/disclaimer", {"disclaimer", "--pgroup=1", "/x/Claude/claude-code/2.0.14/claude"}, std::nullopt},
        {"disclaimer without the claude-code argument", "/Applications/Claude.app/Contents/Helpers/disclaimer", {"disclaimer", "--pgroup"}, std::nullopt},
        {"disclaimer outside the helpers folder", "/Applications/Claude.app/Contents/MacOS/disclaimer", {"--pgroup", "/Claude/claude-code/"}, std::nullopt},

        {"Claude Code cask", "/opt/homebrew/Caskroom/claude-code/2.0.1/claude", {}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code by node", "/usr/local/bin/node", {"node", cli}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code by node20 with cli.mjs", "/opt/node20", {"node20", "/x/@anthropic-ai/claude-code/cli.mjs"}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code by bun", "/usr/bin/bun", {"bun", cli}, m(AgentTool::claudeCode, Role::root)},
        {"cli.jsx does not count", "/usr/bin/node", {"node", "/x/@anthropic-ai/claude-code/cli.jsx"}, std::nullopt},
        {"a later cli.js still counts", "/usr/bin/node", {"node", "/x/@anthropic-ai/claude-code/cli.jsx", cli}, m(AgentTool::claudeCode, Role::root)},
        {"package and cli.js in different arguments", "/usr/bin/node", {"node", "/x/@anthropic-ai/claude-code/", "/y/cli.js"}, std::nullopt},
        {"not a script host", "/usr/bin/ruby", {"ruby", cli}, std::nullopt},

        {"standalone Codex", h("/.codex/packages/standalone/releases/0.58.0-x86_64-apple-darwin/codex"), {}, m(AgentTool::codex, Role::root, std::nullopt, "0.58.0")},
        {"standalone Codex without version folder", h("/.codex/packages/standalone/releases/codex"), {}, m(AgentTool::codex, Role::root, std::nullopt, "codex")},
        {"standalone folder, empty version", h("/.codex/packages/standalone/releases/-x/codex"), {}, m(AgentTool::codex, Role::root, std::nullopt, "")},
        {"standalone folder, other name", h("/.codex/packages/standalone/releases/0.58.0/codex-helper"), {}, std::nullopt},
        {"Codex daemon", h("/.codex/packages/app-server-daemon/releases/0.60.1-aarch64/codex"), {"codex", "app-server"}, m(AgentTool::codex, Role::daemon, std::nullopt, "0.60.1")},
        {"Codex daemon's pid-update loop", h("/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex"), {"codex", "app-server", "daemon", "pid-update-loop"}, m(AgentTool::codex, Role::companion, std::nullopt, "0.177.3")},
        {"Codex daemon started for good", h("/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex"), {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}, m(AgentTool::codex, Role::daemon, std::nullopt, "0.177.3")},
        {"Codex daemon folder without app-server", h("/.codex/packages/app-server-daemon/releases/0.60.1/codex"), {"codex", "app-server2"}, std::nullopt},
        {"Codex cask", "/opt/homebrew/Caskroom/codex/0.5/codex", {}, m(AgentTool::codex, Role::root)},
        {"Codex by node", "/usr/bin/nodejs", {"nodejs", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}, m(AgentTool::codex, Role::root)},

        {"Cursor in /Applications", "/Applications/Cursor.app/Contents/MacOS/Cursor", {}, m(AgentTool::cursor, Role::root)},
        {"Cursor in home Applications", h("/Applications/Cursor.app/Contents/MacOS/Cursor"), {}, m(AgentTool::cursor, Role::root)},
        {"Cursor on another volume", "/Volumes/X/Applications/Cursor.app/Contents/MacOS/Cursor", {}, std::nullopt},
        {"cursor-agent", "/opt/bin/cursor-agent", {}, m(AgentTool::cursor, Role::root)},
        {"cursor-agent by node", "/usr/bin/node", {"node", "/x/cursor-agent"}, m(AgentTool::cursor, Role::root)},
        {"cursor-agent folder by node", "/usr/bin/node", {"node", "/x/cursor-agent/index.js"}, m(AgentTool::cursor, Role::root)},

        {"Gemini CLI by node", "/usr/bin/node", {"node", "/x/@google/gemini-cli/dist/index.js"}, m(AgentTool::geminiCLI, Role::root)},
        {"gemini script by deno", "/usr/bin/deno", {"deno", "/opt/bin/gemini"}, m(AgentTool::geminiCLI, Role::root)},
        {"gemini in /usr/local/bin", "/usr/local/bin/gemini", {}, std::nullopt},
        {"gemini in /opt/homebrew/bin", "/opt/homebrew/bin/gemini", {}, m(AgentTool::geminiCLI, Role::root)},
        {"script host without arguments", "/usr/bin/node", {}, std::nullopt},

        {"aider module", "/usr/bin/python3.12", {"python3.12", "-m", "aider"}, m(AgentTool::aider, Role::root)},
        {"aider script", "/usr/bin/python3", {"python3", h("/.local/bin/aider")}, m(AgentTool::aider, Role::root)},
        {"pip install aider-chat", "/usr/bin/python3", {"python3", "-m", "pip", "install", "aider-chat"}, std::nullopt},
        {"capital Python", "/usr/bin/Python", {"Python", "-m", "aider"}, std::nullopt},

        // npm installs as recorded on Linux.
        {"Claude Code's native program from npm", h("/.npm-global/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe"), {"claude"}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code whose title replaced its arguments", "/usr/bin/node", {"claude"}, m(AgentTool::claudeCode, Role::root)},
        {"a script host titled otherwise", "/usr/bin/node", {"claude-helper"}, std::nullopt},
        {"a script named claude is not the title", "/usr/bin/node", {"node", "/home/me/bin/claude"}, std::nullopt},
        {"a script host inside the Claude Code package", "/x/node_modules/@anthropic-ai/claude-code/vendor/node", {"node", "/x/y.js"}, std::nullopt},
        {"Codex's native program from npm", "/usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/codex/codex", {"codex"}, m(AgentTool::codex, Role::root)},
        {"another program in the Codex package", "/usr/lib/node_modules/@openai/codex/vendor/rg", {"rg"}, std::nullopt},
        {"Claude Code's native program run as rg", "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"rg", "-n", "TODO"}, m(AgentTool::claudeCode, Role::helper)},
        {"Claude Code's native program run as grep", "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"grep", "-rn", "TODO"}, m(AgentTool::claudeCode, Role::helper)},
        {"Claude Code's native program through a link", "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"ai"}, m(AgentTool::claudeCode, Role::helper)},
        {"ripgrep vendored with Claude Code", "/usr/lib/node_modules/@anthropic-ai/claude-code/vendor/ripgrep/x64-linux/rg", {"/usr/lib/node_modules/@anthropic-ai/claude-code/vendor/ripgrep/x64-linux/rg", "x"}, std::nullopt},
        {"a vendored program started as claude", "/usr/lib/node_modules/@anthropic-ai/claude-code/vendor/x/claude", {"claude"}, std::nullopt},
        {"the native install run as rg", h("/.local/share/claude/versions/2.1.347"), {"rg", "x"}, m(AgentTool::claudeCode, Role::helper, std::nullopt, "2.1.347")},
        {"the native install through a link", h("/.local/share/claude/versions/2.1.347"), {h("/bin/cc"), "-c"}, m(AgentTool::claudeCode, Role::helper, std::nullopt, "2.1.347")},
        {"the native install run by its path", h("/.local/share/claude/versions/2.1.347"), {h("/.local/share/claude/versions/2.1.347")}, m(AgentTool::claudeCode, Role::root, std::nullopt, "2.1.347")},
        {"Claude Code's native program by its path", "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"./claude.exe", "-c"}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code's platform package beside the package", "/p/node_modules/@anthropic-ai/claude-code-linux-x64/claude", {"/p/node_modules/@anthropic-ai/claude-code-linux-x64/claude"}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code's musl platform package inside a global install", "/usr/lib/node_modules/@anthropic-ai/claude-code/node_modules/@anthropic-ai/claude-code-linux-arm64-musl/claude", {}, m(AgentTool::claudeCode, Role::root)},
        {"a package that only begins like Claude Code's", "/p/node_modules/@anthropic-ai/claude-code-router/bin/claude", {"claude"}, std::nullopt},
        {"Claude Code's launcher script", "/usr/bin/node", {"node", "node_modules/@anthropic-ai/claude-code/cli-wrapper.cjs"}, m(AgentTool::claudeCode, Role::wrapper)},
        {"a launcher script of another package", "/usr/bin/node", {"node", "/p/node_modules/other/cli-wrapper.cjs"}, std::nullopt},
        {"Codex's npm shortcut", "/usr/bin/node", {"node", "/usr/local/bin/codex"}, m(AgentTool::codex, Role::wrapper)},
        {"Codex's local shortcut", "/usr/bin/node", {"node", "/p/node_modules/.bin/codex", "--full-auto"}, m(AgentTool::codex, Role::wrapper)},
        {"a codex program outside the package", "/opt/codex/codex", {"codex"}, std::nullopt},
        // Codex's sandbox helpers.
        {"Codex's native program as its sandbox helper", "/usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex", {h("/.codex/tmp/arg0-linux/codex-arg0Xk3PqZ/codex-linux-sandbox"), "--"}, m(AgentTool::codex, Role::sandbox)},
        {"the standalone release as its sandbox helper", h("/.codex/packages/standalone/releases/0.58.0/codex"), {"codex-linux-sandbox"}, m(AgentTool::codex, Role::sandbox)},
        {"the sandbox helper by its own name", h("/.codex/tmp/arg0-linux/codex-arg0Xk3PqZ/codex-linux-sandbox"), {"codex-linux-sandbox"}, m(AgentTool::codex, Role::sandbox)},
        {"the bwrap Codex ships", h("/.codex/packages/standalone/releases/0.58.0/codex-resources/bwrap"), {"bwrap", "--as-pid-1"}, m(AgentTool::codex, Role::sandbox)},
        {"the system's bwrap", "/usr/bin/bwrap", {"bwrap", "--as-pid-1"}, std::nullopt},
        {"another program started as codex-linux-sandbox", "/opt/codex/codex", {"codex-linux-sandbox"}, std::nullopt},
        {"the bwrap of a daemon's release under another CODEX_HOME", "/srv/codex/packages/app-server-daemon/releases/0.177.3/codex-resources/bwrap", {"bwrap", "--as-pid-1"}, m(AgentTool::codex, Role::sandbox)},
        {"a daemon's release under another CODEX_HOME as its sandbox helper", "/srv/codex/packages/app-server-daemon/releases/0.177.3/bin/codex", {"/srv/codex/tmp/arg0-linux/codex-arg0Xk3PqZ/codex-linux-sandbox", "--"}, m(AgentTool::codex, Role::sandbox)},

        // Codex's packages under a CODEX_HOME other than ~/.codex: only the
        // layouts of a release count there.
        {"Codex daemon under another CODEX_HOME", "/srv/codex/packages/app-server-daemon/releases/0.177.3/bin/codex", {"codex", "app-server", "--listen", "unix://", "--managed-daemon"}, m(AgentTool::codex, Role::daemon, std::nullopt, "0.177.3")},
        {"Codex daemon under another CODEX_HOME in the home folder", h("/work/.codex/packages/app-server-daemon/releases/0.60.1-x86_64/codex"), {"codex", "app-server"}, m(AgentTool::codex, Role::daemon, std::nullopt, "0.60.1")},
        {"its pid-update loop", "/srv/codex/packages/app-server-daemon/releases/0.177.3/bin/codex", {"codex", "app-server", "daemon", "pid-update-loop"}, m(AgentTool::codex, Role::companion, std::nullopt, "0.177.3")},
        {"its release without app-server", "/srv/codex/packages/app-server-daemon/releases/0.177.3/bin/codex", {"codex", "exec"}, std::nullopt},
        {"standalone Codex under another CODEX_HOME", "/srv/codex/packages/standalone/releases/0.177.3-x86_64-unknown-linux-musl/codex", {"codex"}, m(AgentTool::codex, Role::root, std::nullopt, "0.177.3")},
        {"a releases folder elsewhere without a version folder", "/srv/codex/packages/app-server-daemon/releases/codex", {"codex", "app-server"}, std::nullopt},
        {"a releases folder elsewhere, deeper in the release", "/srv/codex/packages/app-server-daemon/releases/0.177.3/lib/codex", {"codex", "app-server"}, std::nullopt},
        {"a standalone releases folder elsewhere, other name", "/srv/codex/packages/standalone/releases/0.177.3/bin/codex-tui", {"codex-tui"}, std::nullopt},
        {"a codex program elsewhere run as app-server", "/opt/tools/codex", {"codex", "app-server", "--listen", "unix://"}, std::nullopt},

        // npm's staging folders of a package it is replacing.
        {"Claude Code's program in a staging folder", "/usr/lib/node_modules/@anthropic-ai/.claude-code-p4PWq5ha/bin/claude.exe", {"claude"}, m(AgentTool::claudeCode, Role::root)},
        {"Claude Code's platform package in a staging folder", "/p/node_modules/@anthropic-ai/.claude-code-linux-x64-Xq3a9ZbT/claude", {"claude"}, m(AgentTool::claudeCode, Role::root)},
        {"a staging folder as a helper", "/p/node_modules/@anthropic-ai/.claude-code-p4PWq5ha/bin/claude.exe", {"rg"}, m(AgentTool::claudeCode, Role::helper)},
        {"ripgrep vendored in a staging folder", "/usr/lib/node_modules/@anthropic-ai/.claude-code-p4PWq5ha/vendor/ripgrep/x64-linux/rg", {"rg"}, std::nullopt},
        {"Codex's platform package in a staging folder", "/p/node_modules/@openai/.codex-linux-x64-3JF4CvoA/vendor/x86_64-unknown-linux-musl/bin/codex", {"codex"}, m(AgentTool::codex, Role::root)},
        {"Codex's package in a staging folder", "/usr/lib/node_modules/@openai/.codex-3JF4CvoA/node_modules/@openai/.codex-linux-x64-AbCd0123/vendor/x86_64-unknown-linux-musl/bin/codex", {"codex"}, m(AgentTool::codex, Role::root)},
        {"a hash of seven characters", "/p/node_modules/@openai/.codex-linux-x64-3JF4Cvo/vendor/bin/codex", {"codex"}, std::nullopt},
        {"a hash with a sign in it", "/p/node_modules/@openai/.codex-linux-x64-3JF4_voA/vendor/bin/codex", {"codex"}, std::nullopt},
        {"a hidden folder outside a scope", "/p/node_modules/.codex-linux-x64-3JF4CvoA/openai/codex/codex", {"codex"}, std::nullopt},
    };
}

// Several rows fit more than one rule, so they pin down which one wins. A system folder beats the
// script: /usr/libexec/node with cli.js expects nothing, /usr/bin/node with the same arguments a
// root. The name codex-linux-sandbox beats the release the program lies in and turns a root into a
// sandbox, without a version. Lying in a package is not enough either: the vendored rg and a node
// in the package's vendor folder expect no match.
TEST(AgentCatalog, MatchesTheRulesInOrder) {
    // The catalog is given the home folder but no CODEX_HOME, so releases kept elsewhere have to
    // be known by their layout alone. Below /srv/codex, releases/0.177.3/bin/codex matches, while
    // releases/codex, with no version folder, and releases/0.177.3/lib/codex do not.
    const AgentCatalog catalog(H);
    // For a daemon's release the arguments choose the role. "app-server" makes it a daemon,
    // "app-server daemon pid-update-loop" a companion, and "exec" no match at all. The longer form
    // also contains "app-server", so it has to be told apart before the daemon role is given.
    for (const auto& c : matchCases()) {
        // EXPECT rather than ASSERT, so that one failing row does not hide those after it; the
        // title tells which row failed.
        EXPECT_EQ(catalog.match(c.path, c.arguments), c.expected) << c.title;
    }
}

// A staging folder is a hidden folder directly inside a scope folder (one beginning with @), named
// as a dot, the package's name, a dash and eight letters or digits. The match rows rely on the
// same form: a seven-character ending, or one with an underscore in it, expects no match there.
TEST(AgentCatalog, StagingFoldersNameThePackageTheyStage) {
    // The second value is the path with the dot and the ending taken off, or nullopt when there
    // was nothing to take off; the path is not handed back unchanged. In
    // ".codex-linux-x64-3JF4CvoA" the ending is what follows the last dash, which leaves
    // "codex-linux-x64" with its own dashes. The third row has two staging folders, one inside the
    // other, and both must be renamed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/g/node_modules/@anthropic-ai/.claude-code-p4PWq5ha/bin/claude.exe", "/g/node_modules/@anthropic-ai/claude-code/bin/claude.exe"},
        {"/p/node_modules/@openai/.codex-linux-x64-3JF4CvoA", "/p/node_modules/@openai/codex-linux-x64"},
        {"/g/@openai/.codex-3JF4CvoA/node_modules/@openai/.codex-linux-x64-AbCd0123/x", "/g/@openai/codex/node_modules/@openai/codex-linux-x64/x"},
        {"/p/node_modules/@openai/codex-linux-x64/codex", std::nullopt},
        {"/p/node_modules/@openai/.codex-3JF4CvoA1/x", std::nullopt},   // nine characters
        {"/p/node_modules/@openai/.-3JF4CvoA/x", std::nullopt},         // no name
        {"/p/node_modules/@openai/..codex-3JF4CvoA/x", std::nullopt},   // two dots
        {"/p/node_modules/openai/.codex-3JF4CvoA/x", std::nullopt},     // not in a scope folder
        {"/.codex-3JF4CvoA/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(AgentCatalog::withoutStagingNames(path), expected) << path;
}

// This question is answered by folder, not by program: "/Library/Application Support/x" names no
// known tool and still expects true. An absent path expects false, in line with the table's first
// row, where arguments alone give no match.
TEST(AgentCatalog, MayNeedArgumentsOnlyOutsideSystemFolders) {
    const AgentCatalog catalog(H);
    EXPECT_FALSE(catalog.mayNeedArguments(std::nullopt));
    EXPECT_FALSE(catalog.mayNeedArguments("/System/Applications/X"));
    // Only this part of /usr is left out: the node in /usr/bin below expects true.
    EXPECT_FALSE(catalog.mayNeedArguments("/usr/libexec/node"));
    EXPECT_FALSE(catalog.mayNeedArguments("/Library/Apple/x"));
    EXPECT_TRUE(catalog.mayNeedArguments("/usr/bin/node"));
    // Shares "/Library/Appl" with the Apple folder above, so a prefix compared too loosely would
    // wrongly leave this one out.
    EXPECT_TRUE(catalog.mayNeedArguments("/Library/Application Support/x"));
}

// A wrong no is the costly answer here, since a caller that then leaves the arguments out would
// get another match. The test therefore works from two sides: lists of paths with a known answer,
// then the whole table for each path answered with no.
TEST(AgentCatalog, ArgumentsDecideOnlyForTheProgramsThatRulesReadThemFor) {
    const AgentCatalog catalog(H);
    // Programs whose arguments change the result: script hosts, where the script names the tool;
    // the disclaimer, which needs --pgroup and a claude-code path; daemon releases, whose role
    // depends on app-server; and native programs that turn into helpers when started under another
    // name.
    for (const char* path : {"/usr/bin/node", "/opt/node20", "/usr/bin/nodejs", "/usr/bin/bun", "/usr/bin/deno",
                             "/usr/bin/python3", "/usr/bin/python3.12",
                             "/Applications/Claude.app/Contents/Helpers/disclaimer",
                             "/Users/me/.codex/packages/app-server-daemon/releases/0.60.1/codex",
                             "/srv/codex/packages/app-server-daemon/releases/0.177.3/bin/codex",
                             "/Users/me/.local/share/claude/versions/2.1.347",
                             "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe",
                             "/p/node_modules/@anthropic-ai/claude-code-linux-x64/claude",
                             "/p/node_modules/@anthropic-ai/.claude-code-linux-x64-Xq3a9ZbT/claude"}) {
        EXPECT_TRUE(catalog.argumentsCanDecide(std::string(path))) << path;
    }
    // Here the path settles the matter, either way. cursor-agent and the bwrap in a release's
    // codex-resources match by path alone, while git, ruby and the capitalised Python match with
    // no arguments at all. The node and python3 in system folders would be script hosts anywhere
    // else.
    for (const char* path : {"/usr/bin/git", "/bin/cat", "/usr/bin/ruby", "/usr/bin/Python", "/usr/libexec/node",
                             "/System/bin/python3", "/opt/bin/cursor-agent", "/usr/bin/bwrap",
                             "/srv/codex/packages/app-server-daemon/releases/0.177.3/codex-resources/bwrap", "/Users/other/.local/share/claude/versions/2.1.347",
                             "/p/node_modules/@anthropic-ai/claude-code-router/bin/claude"}) {
        EXPECT_FALSE(catalog.argumentsCanDecide(std::string(path))) << path;
    }
    EXPECT_FALSE(catalog.argumentsCanDecide(std::nullopt));
    // Wherever they cannot decide, every case matches as it does without them.
    for (const auto& c : matchCases()) {
        // Rows whose arguments may matter are passed over, so an argumentsCanDecide that always
        // said yes would get through this loop; the list of paths expected to be false above
        // catches that.
        if (catalog.argumentsCanDecide(c.path)) continue;
        // The bwrap below /srv/codex is such a row: its path is in the list above, so it has to
        // come out as a sandbox without "--as-pid-1" too. The other way round, a script host
        // wrongly answered with no would fail here, because without its script it matches nothing.
        EXPECT_EQ(catalog.match(c.path, {}), c.expected) << c.title;
    }
}

TEST(AgentTool, RawValuesAndDisplayNames) {
    // Raw value first, display name second, in the order of allAgentTools. The loop pairs them by
    // position, so a new tool needs its entry at the same place in both.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"claudeCode", "Claude Code"}, {"codex", "Codex"}, {"cursor", "Cursor"}, {"geminiCLI", "Gemini CLI"}, {"aider", "Aider"}};
    // ASSERT ends the test on a difference in size; going on would let the loop index past the end
    // of a shorter allAgentTools.
    ASSERT_EQ(allAgentTools.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rawValue(allAgentTools[i]), expected[i].first);
        EXPECT_EQ(displayName(allAgentTools[i]), expected[i].second);
        // The way back from the raw value has to give the same tool, so two tools cannot share
        // one.
        EXPECT_EQ(agentToolFromRawValue(expected[i].first), allAgentTools[i]);
    }
    // Reading a raw value is exact: another case, an empty string and a display name each give
    // nullopt, not a nearest tool.
    EXPECT_EQ(agentToolFromRawValue("claudecode"), std::nullopt);
    EXPECT_EQ(agentToolFromRawValue(""), std::nullopt);
    EXPECT_EQ(agentToolFromRawValue("Claude Code"), std::nullopt);
}

} // namespace
} // namespace VardleCore
