// The agent tools' npm layouts, live: a project-local node_modules written by
// the test, with the fake agent as each package's native program and a real
// node running the package's launcher script as the tool's own does.

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "LiveAgents.h"
#include "Support/LiveRequirement.h"
#include "VardleCore/Agents/LiveAgentSource.h"

namespace VardleCore {
namespace {

using AgentsTesting::FakeAgents;

const std::string nodeProgram = "/usr/bin/node";

// Starts a package's native program (next to the script, at native) with the
// launcher's arguments and waits for it, passing SIGTERM on.
std::string launcherScript(const std::string& native) {
    return "const { spawn } = require('node:child_process');\n"
           "const path = require('node:path');\n"
           "const child = spawn(path.join(__dirname, " + native + "), process.argv.slice(2), { stdio: 'inherit' });\n"
           "process.on('SIGTERM', () => child.kill('SIGTERM'));\n"
           "child.on('exit', (code) => process.exit(code ?? 1));\n";
}

// A project folder (a git checkout) below the fake home, as the tools are started from.
struct Project {
    explicit Project(const FakeAgents& fakes)
        : folder(fakes.temp.makeDirectory("home/code/shop")), git(fakes.temp.makeDirectory("home/code/shop/.git")) {}
    std::string file(const std::string& relative) const { return folder + "/" + relative; }
    std::string folder;
    std::string git;
};

// The sessions that hold a process of this test as root or as wrapper.
std::vector<AgentSession> sessionsOf(const std::vector<AgentSession>& all, const std::set<pid_t>& ours) {
    std::vector<AgentSession> result;
    for (const auto& session : all) {
        if (ours.contains(session.root.pid()) || (session.wrapper && ours.contains(session.wrapper->pid))) {
            result.push_back(session);
        }
    }
    return result;
}

bool haveNode() { return ::access(nodeProgram.c_str(), X_OK) == 0; }

// Claude Code from a local install whose install step npm skipped: the
// package's launcher script starts the native program of the platform package
// beside it, and a chat's "!rg" starts that program again as rg.
TEST(NpmLaunchLive, ClaudeCodeLauncherScriptAndItsHelper) {
    if (!haveNode()) QV_LIVE_UNAVAILABLE("node is not installed (Debian package nodejs)");
    FakeAgents fakes;
    const Project project(fakes);
    const std::string native = fakes.install(project.file("node_modules/@anthropic-ai/claude-code-linux-x64/claude"));
    fakes.temp.write("home/code/shop/node_modules/@anthropic-ai/claude-code-linux-x64/package.json",
                     R"({"name": "@anthropic-ai/claude-code-linux-x64", "version": "2.1.347", "os": ["linux"], "cpu": ["x64"]})");
    fakes.temp.write("home/code/shop/node_modules/@anthropic-ai/claude-code/package.json",
                     R"({"name": "@anthropic-ai/claude-code", "version": "2.1.347", "bin": {"claude": "bin/claude.exe"}})");
    fakes.temp.write("home/code/shop/node_modules/@anthropic-ai/claude-code/cli-wrapper.cjs",
                     launcherScript("'..', 'claude-code-linux-x64', 'claude'"));

    // The helper runs below a shell, under the name rg, as the chat starts it.
    auto launcher = FakeAgents::start({nodeProgram, "node_modules/@anthropic-ai/claude-code/cli-wrapper.cjs", "--spawn",
                                       "/bin/bash", "-c", "(exec -a rg '" + native + "' --files); true", "--end"},
                                      project.folder);
    const auto ready = FakeAgents::awaitReady(launcher, 2);
    ASSERT_EQ(ready.size(), 2u);

    LiveAgentSource source;
    const std::set<pid_t> ours{launcher.pid(), ready[0], ready[1]};
    const auto sessions = sessionsOf(source.sessions(fakes.builder()), ours);
    ASSERT_EQ(sessions.size(), 1u);
    const AgentSession& session = sessions.front();
    EXPECT_EQ(session.tool, AgentTool::claudeCode);
    EXPECT_EQ(session.root.path, native);
    EXPECT_TRUE(session.root.pid() == ready[0] || session.root.pid() == ready[1]);
    ASSERT_TRUE(session.wrapper.has_value());
    EXPECT_EQ(session.wrapper->pid, launcher.pid());
    EXPECT_EQ(session.project, (ProjectInfo{"~/code/shop", true}));
    // The npm package's folder names no version.
    EXPECT_EQ(session.version, std::nullopt);
    // The shell and the helper run as rg are the session's children.
    const pid_t helper = session.root.pid() == ready[0] ? ready[1] : ready[0];
    const auto children = FakeAgents::childPIDs(session);
    EXPECT_TRUE(children.contains(helper));
    EXPECT_EQ(children.size(), 2u);
}

// Codex started as node node_modules/@openai/codex/bin/codex.js: the script
// starts the native program of the platform package and waits for it.
TEST(NpmLaunchLive, CodexScriptByRelativePath) {
    if (!haveNode()) QV_LIVE_UNAVAILABLE("node is not installed (Debian package nodejs)");
    FakeAgents fakes;
    const Project project(fakes);
    const std::string native =
        fakes.install(project.file("node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex"));
    fakes.temp.write("home/code/shop/node_modules/@openai/codex-linux-x64/package.json",
                     R"({"name": "@openai/codex-linux-x64", "version": "0.177.3"})");
    fakes.temp.write("home/code/shop/node_modules/@openai/codex/package.json",
                     R"({"name": "@openai/codex", "version": "0.177.3", "bin": {"codex": "bin/codex.js"}})");
    fakes.temp.write("home/code/shop/node_modules/@openai/codex/bin/codex.js",
                     launcherScript("'..', '..', 'codex-linux-x64', 'vendor', 'x86_64-unknown-linux-musl', 'bin', 'codex'"));

    // The native program runs one command.
    auto launcher = FakeAgents::start(
        {nodeProgram, "node_modules/@openai/codex/bin/codex.js", "--spawn", fakes.worker, "--end"}, project.folder);
    const auto ready = FakeAgents::awaitReady(launcher, 2);
    ASSERT_EQ(ready.size(), 2u);

    LiveAgentSource source;
    const auto sessions = sessionsOf(source.sessions(fakes.builder()), {launcher.pid(), ready[0], ready[1]});
    ASSERT_EQ(sessions.size(), 1u);
    const AgentSession& session = sessions.front();
    EXPECT_EQ(session.tool, AgentTool::codex);
    EXPECT_TRUE(session.root.pid() == ready[0] || session.root.pid() == ready[1]);
    EXPECT_EQ(session.root.path, native);
    ASSERT_TRUE(session.wrapper.has_value());
    EXPECT_EQ(session.wrapper->pid, launcher.pid());
    EXPECT_EQ(session.project, (ProjectInfo{"~/code/shop", true}));
    const pid_t command = session.root.pid() == ready[0] ? ready[1] : ready[0];
    EXPECT_EQ(FakeAgents::childPIDs(session), std::set<pid_t>{command});
}

// Gemini CLI started as node ./node_modules/.bin/gemini: it starts itself
// again with a larger heap, naming its script by the resolved path of the
// link, and waits.
TEST(NpmLaunchLive, GeminiRelaunchFromARelativeLink) {
    if (!haveNode()) QV_LIVE_UNAVAILABLE("node is not installed (Debian package nodejs)");
    FakeAgents fakes;
    const Project project(fakes);
    fakes.temp.write("home/code/shop/node_modules/@google/gemini-cli/package.json",
                     R"({"name": "@google/gemini-cli", "version": "0.61.0", "bin": {"gemini": "bundle/gemini.js"}})");
    fakes.temp.write("home/code/shop/node_modules/@google/gemini-cli/bundle/gemini.js",
                     "const { spawn } = require('node:child_process');\n"
                     "if (!process.env.QV_GEMINI_RELAUNCHED) {\n"
                     "  const child = spawn(process.execPath, ['--max-old-space-size=4096', __filename, ...process.argv.slice(2)],\n"
                     "                      { stdio: 'inherit', env: { ...process.env, QV_GEMINI_RELAUNCHED: '1' } });\n"
                     "  process.on('SIGTERM', () => child.kill('SIGTERM'));\n"
                     "  child.on('exit', (code) => process.exit(code ?? 1));\n"
                     "} else {\n"
                     "  console.log('ready ' + process.pid);\n"
                     "  process.stdin.on('end', () => process.exit(0));\n"
                     "  process.stdin.resume();\n"
                     "}\n",
                     0755);
    std::filesystem::create_directories(project.file("node_modules/.bin"));
    std::filesystem::create_symlink("../@google/gemini-cli/bundle/gemini.js", project.file("node_modules/.bin/gemini"));

    auto launcher = FakeAgents::start({nodeProgram, "./node_modules/.bin/gemini"}, project.folder);
    const auto ready = FakeAgents::awaitReady(launcher, 1);
    ASSERT_EQ(ready.size(), 1u);

    LiveAgentSource source;
    const auto sessions = sessionsOf(source.sessions(fakes.builder()), {launcher.pid(), ready[0]});
    ASSERT_EQ(sessions.size(), 1u);
    const AgentSession& session = sessions.front();
    EXPECT_EQ(session.tool, AgentTool::geminiCLI);
    EXPECT_EQ(session.root.pid(), ready[0]);
    ASSERT_TRUE(session.wrapper.has_value());
    EXPECT_EQ(session.wrapper->pid, launcher.pid());
    EXPECT_EQ(session.project, (ProjectInfo{"~/code/shop", true}));
    EXPECT_EQ(session.processCount(), 1u);
}

// npm replacing a package under a running tool: it renames the package folder
// to a staging name beside it and deletes it, so the running program's
// executable is gone from its path. The session stays, with its root and its
// project, for the native program of each tool's package and platform package.
TEST(NpmLaunchLive, PackageReplacedWhileItsProgramRuns) {
    struct Layout {
        std::string scope;   // below node_modules
        std::string package; // the package folder inside the scope
        std::string program; // inside the package folder
        AgentTool tool;
    };
    const std::vector<Layout> layouts{
        {"@anthropic-ai", "claude-code", "bin/claude.exe", AgentTool::claudeCode},
        {"@anthropic-ai", "claude-code-linux-x64", "claude", AgentTool::claudeCode},
        {"@openai", "codex-linux-x64", "vendor/x86_64-unknown-linux-musl/bin/codex", AgentTool::codex},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.package);
        FakeAgents fakes;
        const Project project(fakes);
        const std::string scope = project.file("node_modules/" + layout.scope);
        const std::string native = fakes.install(scope + "/" + layout.package + "/" + layout.program);
        auto agent = FakeAgents::start({native}, project.folder);
        const auto ready = FakeAgents::awaitReady(agent, 1);
        ASSERT_EQ(ready.size(), 1u);

        LiveAgentSource source;
        const auto before = sessionsOf(source.sessions(fakes.builder()), {agent.pid()});
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before.front().root.path, native);

        // As npm does it: the folder to ".<name>-<hash>", then away.
        const std::string staging = scope + "/." + layout.package + "-p4PWq5ha";
        std::filesystem::rename(scope + "/" + layout.package, staging);
        std::filesystem::remove_all(staging);
        ASSERT_FALSE(std::filesystem::exists(staging));

        const auto after = sessionsOf(source.sessions(fakes.builder()), {agent.pid()});
        ASSERT_EQ(after.size(), 1u);
        const AgentSession& session = after.front();
        EXPECT_EQ(session.id(), before.front().id());
        EXPECT_EQ(session.tool, layout.tool);
        EXPECT_EQ(session.root.path, staging + "/" + layout.program);
        EXPECT_EQ(session.project, (ProjectInfo{"~/code/shop", true}));
    }
}

} // namespace
} // namespace VardleCore
