/*
 * Runs SessionBuilder::build on hand-written process lists and checks how it groups them into
 * agent sessions, with no real process or disk folder involved. Each test fills a World with
 * entries made by proc, adds arguments, working folders and ".git" paths by pid, then calls build,
 * whose lookups are answered from those maps. The lookups also log the pids asked for, so some
 * tests check which processes were queried and in what order, not just the result. Expected
 * sessions come sorted by start time, then by root pid, and that is why many entries carry
 * distinct start times.
 */
#include "VardleCore/Agents/SessionBuilder.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace VardleCore {
namespace {

using QuorvelProcess::ProcessIdentity;
using QuorvelProcess::ProcessUsage;

// The user id that proc gives an entry and World::build gives the builder by default, so an entry
// counts as the user's own unless a test passes another uid.
constexpr std::uint32_t me = 501;
// The home folder given to both the catalog and the resolver. Expected project names shorten it to
// "~", so H + "/code/shop" becomes "~/code/shop".
const std::string H = "/Users/me";
// The version is the last path component here, so proc also names the process "2.0.14".
const std::string claudePath = H + "/.local/share/claude/versions/2.0.14";
// The release folder carries a suffix after the version: "0.58.0-x86_64" must be reported as
// "0.58.0".
const std::string codexPath = H + "/.codex/packages/standalone/releases/0.58.0-x86_64/codex";
const std::string daemonPath = H + "/.codex/packages/app-server-daemon/releases/0.60.1-arm/codex";
const std::string managedPath = H + "/Library/Application Support/Claude/claude-code/2.0.14/claude.app/Contents/MacOS/claude";
// Becomes a session's wrapper only together with arguments that name the wrapped program and a
// child of the same tool.
const std::string disclaimerPath = "/Applications/Claude.app/Contents/Helpers/disclaimer";

// Makes one process record. The defaults suit tests that look only at the tree: equal start times,
// a footprint of 10 and no processor reading, which is different from a reading of 0.0.
ProcessUsage proc(std::int32_t pid, std::int32_t ppid, std::optional<std::string> path, std::uint64_t start = 1000,
                  std::uint64_t footprint = 10, std::optional<double> cpu = std::nullopt, std::uint32_t uid = me) {
    // Must be taken before path is moved from in the next statement. For a path without a slash,
    // rfind gives npos, and npos + 1 wraps to 0, so the whole string becomes the name.
    const std::string name = path ? path->substr(path->rfind('/') + 1) : "unknown";
    return ProcessUsage(ProcessIdentity(pid, start), ppid, uid, name, std::move(path), footprint, cpu);
}

// A sample with argument vectors, working folders and ".git" folders, and a
// record of every call the builder makes.
struct World {
    // The order matters: arguments are asked for in entry order, and of two entries with the same
    // pid the first one counts.
    std::vector<ProcessUsage> entries;
    // Leave a pid out to make its arguments unreadable; the lookup then returns nullopt rather
    // than an empty list.
    std::map<std::int32_t, std::vector<std::string>> arguments;
    std::map<std::int32_t, std::string> folders;
    // Full paths of the ".git" entries that exist, for example H + "/code/shop/.git", not the
    // project folders that hold them.
    std::set<std::string> gits;
    // Both call logs grow with every build and are never cleared, so a test that compares them
    // should build once per World.
    std::vector<std::int32_t> argumentCalls;
    std::vector<std::int32_t> folderCalls;

    // The callbacks capture this, which is fine because the builder is a local that is gone before
    // the World is.
    std::vector<AgentSession> build(std::uint32_t uid = me) {
        // The probe replaces the disk lookup, so a folder counts as a git checkout only when its
        // ".git" path is in gits.
        SessionBuilder builder(AgentCatalog(H), ProjectResolver(H, true, [this](const std::string& p) {
                                   return gits.contains(p);
                               }),
                               uid);
        return builder.build(
            entries,
            [this](std::int32_t pid) -> std::optional<std::vector<std::string>> {
                // Logged before the lookup, so a question about a pid without arguments is
                // recorded too. RootOwnsItsTreeUpToTheNextRoot relies on this: it sets no
                // arguments at all and still expects three calls.
                argumentCalls.push_back(pid);
                if (const auto found = arguments.find(pid); found != arguments.end()) return found->second;
                return std::nullopt;
            },
            [this](std::int32_t pid) -> std::optional<std::string> {
                folderCalls.push_back(pid);
                if (const auto found = folders.find(pid); found != folders.end()) return found->second;
                return std::nullopt;
            });
    }
};

// Keeps the order of the records, so comparing its result checks the order of a session's children
// as well as their pids.
std::vector<std::int32_t> pids(const std::vector<ProcessUsage>& records) {
    std::vector<std::int32_t> out;
    for (const auto& r : records) out.push_back(r.pid());
    return out;
}

TEST(SessionBuilder, NothingRecognisedGivesNoSessions) {
    World empty;
    EXPECT_TRUE(empty.build().empty());
    World plain;
    // An interpreter is not an agent by itself: node running server.js matches no tool, and an
    // entry without a path must be passed over without failing.
    plain.entries = {proc(10, 1, "/usr/bin/zsh"), proc(11, 10, "/usr/bin/node"), proc(12, 1, std::nullopt)};
    plain.arguments[11] = {"node", "server.js"};
    EXPECT_TRUE(plain.build().empty());
}

TEST(SessionBuilder, RootOwnsItsTreeUpToTheNextRoot) {
    World w;
    w.entries = {
        proc(100, 50, claudePath, 2000, 100, 5.0), // outer root
        proc(105, 100, "/usr/bin/git", 2000, 1, 1.0),
        proc(101, 100, "/usr/bin/bash", 2000, 2, std::nullopt),
        proc(102, 101, "/usr/bin/rg", 2000, 4, 2.5),    // grandchild
        proc(103, 102, codexPath, 1500, 1000, 10.0),    // inner root, older
        proc(104, 103, "/usr/bin/python3", 1500, 2000), // belongs to the inner root
        proc(50, 1, "/usr/bin/zsh"),
    };
    // Pid 100 works in a folder below the checkout, so its project must be found by walking up
    // from src to shop. Pid 103 has no ".git" above it and lies outside the home folder, so its
    // own folder is reported in full and as not a checkout.
    w.folders = {{100, H + "/code/shop/src"}, {103, "/opt/work/app"}};
    w.gits = {H + "/code/shop/.git"};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 2u);

    // The inner root has the higher pid but started at 1500, before the outer one at 2000, so it
    // comes first.
    const AgentSession& inner = sessions[0]; // started first
    EXPECT_EQ(inner.tool, AgentTool::codex);
    EXPECT_EQ(inner.version, "0.58.0");
    EXPECT_EQ(pids(inner.children), (std::vector<std::int32_t>{104}));
    EXPECT_EQ(inner.project, (ProjectInfo{"/opt/work/app", false}));
    // The start time is part of the id, which keeps a reused pid from looking like the same
    // session.
    EXPECT_EQ(inner.id(), "103@1500");

    const AgentSession& outer = sessions[1];
    EXPECT_EQ(outer.tool, AgentTool::claudeCode);
    EXPECT_EQ(outer.version, "2.0.14");
    EXPECT_FALSE(outer.isOrphanDaemon);
    // Ascending by pid, although 105 is listed first and is a direct child while 102 is a
    // grandchild. Pids 103 and 104 are missing because the next root takes over its own subtree.
    EXPECT_EQ(pids(outer.children), (std::vector<std::int32_t>{101, 102, 105}));
    EXPECT_EQ(outer.processCount(), 4u);
    // Root 100 plus 1, 2 and 4 for its children makes 107; the inner session's 1000 and 2000 stay
    // out.
    EXPECT_EQ(outer.footprint, 107u);
    // 5.0 + 1.0 + 2.5. Pid 101 has no reading and is skipped instead of making the sum absent.
    EXPECT_DOUBLE_EQ(*outer.cpuPercent, 8.5);
    EXPECT_EQ(outer.project, (ProjectInfo{"~/code/shop", true}));
    // The command line is empty because the World holds no arguments for pid 100; the path alone
    // was enough to recognise it.
    EXPECT_EQ(outer.root, (ProcessRef{ProcessIdentity(100, 2000), "2.0.14", claudePath, {}}));
    EXPECT_EQ(outer.startTime, 2000u);
    EXPECT_EQ(outer.wrapper, std::nullopt);

    // Arguments only for own processes with a usable path, in entry order,
    // and of those only the recognised roots and the python interpreter whose
    // arguments could make it one (git, bash, rg and zsh are never asked);
    // working folders for the roots in ascending pid order.
    EXPECT_EQ(w.argumentCalls, (std::vector<std::int32_t>{100, 103, 104}));
    EXPECT_EQ(w.folderCalls, (std::vector<std::int32_t>{100, 103}));
}

TEST(SessionBuilder, DaemonsBelowARootAreChildrenAndOrphanDaemonsAreSessions) {
    World w;
    w.entries = {
        proc(10, 1, codexPath, 100),
        proc(11, 10, daemonPath, 100), // owned by the root at 10
        proc(20, 1, daemonPath, 300, 7, 1.0),
        proc(21, 20, "/usr/bin/node", 300, 3, std::nullopt),
        proc(22, 21, claudePath, 300, 50), // a root below the orphan daemon
        proc(23, 22, "/usr/bin/git", 300, 5),
        proc(24, 20, "/usr/bin/sleep", 300, 1),
    };
    // Both daemons run the same program with the same arguments, so their place in the tree alone
    // decides: 11 has a root above it and becomes a child, 20 has none and becomes a session.
    w.arguments = {{11, {"codex", "app-server"}}, {20, {"codex", "app-server"}}};
    w.folders = {{20, H + "/d"}};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].root.pid(), 10);
    EXPECT_EQ(pids(sessions[0].children), (std::vector<std::int32_t>{11}));

    // Same start time: ordered by root pid.
    const AgentSession& daemon = sessions[1];
    EXPECT_EQ(daemon.root.pid(), 20);
    EXPECT_TRUE(daemon.isOrphanDaemon);
    EXPECT_EQ(daemon.version, "0.60.1");
    EXPECT_EQ(daemon.wrapper, std::nullopt);
    EXPECT_EQ(pids(daemon.children), (std::vector<std::int32_t>{21, 24})); // breadth first, not below the root
    // 7 + 3 + 1 for pids 20, 21 and 24. The Claude Code root at 22 and its git at 23 are counted
    // in their own session.
    EXPECT_EQ(daemon.footprint, 11u);
    EXPECT_EQ(daemon.cpuPercent, 1.0);
    EXPECT_EQ(daemon.project, (ProjectInfo{"~/d", false}));
    EXPECT_EQ(daemon.root.commandLine, (std::vector<std::string>{"codex", "app-server"}));

    EXPECT_EQ(sessions[2].root.pid(), 22);
    EXPECT_EQ(pids(sessions[2].children), (std::vector<std::int32_t>{23}));
    // Roots first in ascending pid order, then orphan daemons.
    EXPECT_EQ(w.folderCalls, (std::vector<std::int32_t>{10, 22, 20}));
}

// The daemon's pid-update loop runs beside its server, not below it: it joins
// the session of the server that runs the same program, and stands alone only
// when that server is gone.
TEST(SessionBuilder, DaemonCompanionsJoinTheirDaemon) {
    // The two paths differ only in the release folder. That is enough to keep the loop at pid 50
    // from joining any of the newer servers.
    const std::string older = H + "/.codex/packages/app-server-daemon/releases/0.176.0/bin/codex";
    const std::string newer = H + "/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex";
    const std::vector<std::string> server{"codex", "app-server", "--listen", "unix://", "--managed-daemon"};
    const std::vector<std::string> loop{"codex", "app-server", "daemon", "pid-update-loop"};
    World w;
    // Pids 30 and 40 run the same program, so the path cannot tell which loop is whose; the start
    // times do. Loop 31 (501) belongs to server 30 (500), and loop 41 (902) to server 40 (900),
    // not to the older 30.
    w.entries = {
        proc(30, 1, newer, 500, 10, 1.0),  // server
        proc(31, 1, newer, 501, 2, 0.5),   // its loop
        proc(32, 31, "/usr/bin/sleep", 502, 1),
        proc(40, 1, newer, 900, 10),       // a second server of the release, started later
        proc(41, 1, newer, 902, 2),        // and its loop
        proc(50, 1, older, 100, 2),        // a loop whose server was stopped
        proc(60, 1, newer, 950, 10),       // a server that started its loop itself
        proc(61, 60, newer, 951, 2),
        proc(70, 1, codexPath, 990, 10),   // a root whose daemon has its loop beside it
        proc(71, 70, newer, 991, 10),
        proc(72, 1, newer, 992, 2),
    };
    // Servers and loops share one executable, so the arguments are what tells the two roles apart.
    for (const std::int32_t pid : {30, 40, 60, 71}) w.arguments[pid] = server;
    for (const std::int32_t pid : {31, 41, 50, 61, 72}) w.arguments[pid] = loop;
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 5u);
    EXPECT_EQ(sessions[0].root.pid(), 50);
    EXPECT_TRUE(sessions[0].isOrphanDaemon);
    EXPECT_EQ(sessions[0].version, "0.176.0");
    EXPECT_TRUE(sessions[0].children.empty());

    EXPECT_EQ(sessions[1].root.pid(), 30);
    EXPECT_TRUE(sessions[1].isOrphanDaemon);
    // The loop brings its own subtree along: sleep at 32 is a child of 31, not of the server, and
    // still lands here.
    EXPECT_EQ(pids(sessions[1].children), (std::vector<std::int32_t>{31, 32}));
    // 10 for the server, 2 for the loop and 1 for its sleep.
    EXPECT_EQ(sessions[1].footprint, 13u);
    EXPECT_EQ(sessions[1].cpuPercent, 1.5);

    EXPECT_EQ(sessions[2].root.pid(), 40);
    EXPECT_EQ(pids(sessions[2].children), (std::vector<std::int32_t>{41}));
    EXPECT_EQ(sessions[3].root.pid(), 60);
    // Here the loop is already below its server, and it must be listed once, not a second time as
    // a companion.
    EXPECT_EQ(pids(sessions[3].children), (std::vector<std::int32_t>{61}));
    EXPECT_EQ(sessions[4].root.pid(), 70);
    EXPECT_FALSE(sessions[4].isOrphanDaemon);
    // Daemon 71 is itself a child of root 70, so its loop 72 goes to that root's session even
    // though its parent is pid 1.
    EXPECT_EQ(pids(sessions[4].children), (std::vector<std::int32_t>{71, 72}));
}

// Claude Code's program under another name: a helper of the nearest session
// above it when that session is Claude Code's, a session of its own otherwise.
TEST(SessionBuilder, HelpersBelongToTheSessionOfTheirToolAbove) {
    World w;
    w.entries = {
        proc(100, 1, claudePath, 10),                     // started as "cc"
        proc(101, 100, "/usr/bin/bash", 11),
        proc(102, 101, claudePath, 12),                   // its chat's grep
        proc(103, 102, claudePath, 13),                   // a helper below a helper
        proc(200, 1, codexPath, 20),
        proc(201, 200, "/usr/bin/bash", 21),
        proc(202, 201, claudePath, 22),                   // below another tool's session
        proc(300, 1, "/usr/bin/bash", 30),
        proc(301, 300, claudePath, 31, 10, std::nullopt, me + 1), // another user's
        proc(302, 301, claudePath, 32),                   // reached only through it
    };
    // The first argument is the name the program was started under. "cc" at pid 100 is no helper's
    // name that matters, since no session lies above it; "grep" and "rg" below it make helpers.
    w.arguments = {{100, {"cc"}}, {102, {"grep", "-rn", "x"}}, {103, {"rg", "x"}}, {202, {"rg", "x"}},
                   {301, {"claude"}}, {302, {"rg", "x"}}};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0].root.pid(), 100);
    EXPECT_EQ(sessions[0].version, "2.0.14");
    EXPECT_EQ(pids(sessions[0].children), (std::vector<std::int32_t>{101, 102, 103}));
    EXPECT_EQ(sessions[1].root.pid(), 200);
    // Pid 202 is missing because it runs Claude Code's program below a Codex session, so it starts
    // a session of its own.
    EXPECT_EQ(pids(sessions[1].children), (std::vector<std::int32_t>{201}));
    EXPECT_EQ(sessions[2].root.pid(), 202);
    EXPECT_EQ(sessions[2].tool, AgentTool::claudeCode);
    // The parent at 301 belongs to another user and takes no part, so nothing above 302 can adopt
    // it.
    EXPECT_EQ(sessions[3].root.pid(), 302);
}

TEST(SessionBuilder, WrapperOfTheSameToolIsAttached) {
    World w;
    // Both disclaimers get these arguments, so 310 also names Claude Code's program while its
    // child is Codex. The mismatch must keep it from being attached.
    const std::vector<std::string> wrapperArgs{"disclaimer", "--pgroup", managedPath};
    w.entries = {
        proc(300, 1, disclaimerPath, 10, 1000, 2.0),
        proc(301, 300, managedPath, 10, 50, std::nullopt),
        proc(302, 301, "/usr/bin/git", 10, 5, std::nullopt),
        proc(310, 1, disclaimerPath, 20, 1000, 2.0), // above a root of another tool
        proc(311, 310, codexPath, 20, 50),
    };
    w.arguments = {{300, wrapperArgs}, {310, wrapperArgs}};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 2u);
    const AgentSession& managed = sessions[0];
    EXPECT_EQ(managed.managedBy, "Claude");
    EXPECT_EQ(managed.wrapper, ProcessIdentity(300, 10));
    // The wrapper's memory is included: 1000 + 50 + 5. Its processor share is as well, and 2.0
    // comes from the wrapper alone.
    EXPECT_EQ(managed.footprint, 1055u);
    EXPECT_EQ(managed.cpuPercent, 2.0);
    // Unlike the footprint, the count leaves the wrapper out: the root and its git make 2.
    EXPECT_EQ(managed.processCount(), 2u);
    EXPECT_EQ(pids(managed.children), (std::vector<std::int32_t>{302}));

    EXPECT_EQ(sessions[1].tool, AgentTool::codex);
    EXPECT_EQ(sessions[1].wrapper, std::nullopt);
    EXPECT_EQ(sessions[1].footprint, 50u);
}

// Process trees recorded from the npm installs of the command-line tools on Linux.
TEST(SessionBuilder, NpmInstallsOnLinux) {
    World w;
    const std::string node = "/usr/bin/node";
    const std::string gemini = "/usr/lib/node_modules/@google/gemini-cli/dist/index.js";
    const std::string codexNative =
        "/usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/codex/codex";
    const std::string claudeNative = H + "/.npm-global/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe";
    w.entries = {
        proc(500, 1, "/usr/bin/bash", 5),
        // Gemini CLI starts itself again with a larger memory limit and waits.
        proc(501, 500, node, 10, 100, 1.0),
        proc(502, 501, node, 11, 200, 2.0),
        proc(503, 502, "/usr/bin/git", 12, 5),
        // Gemini run from a shell inside another Gemini session: two sessions.
        proc(511, 502, "/usr/bin/bash", 13, 1),
        proc(512, 511, node, 14, 300),
        // Codex: the npm shortcut run by node starts the native program.
        proc(520, 500, node, 20, 40),
        proc(521, 520, codexNative, 21, 400),
        // Claude Code: the native program of the npm package, and an older
        // release whose title overwrote its arguments.
        proc(530, 500, claudeNative, 30, 500),
        proc(540, 500, node, 40, 600),
    };
    // Pid 500 has no arguments and stays outside every session, although it is the parent of most
    // of them.
    w.arguments = {
        {501, {"node", gemini}},
        {502, {"node", "--max-old-space-size=8192", gemini}},
        {512, {"node", "--max-old-space-size=8192", gemini}},
        {520, {"node", "/usr/local/bin/codex"}},
        {521, {"codex"}},
        {530, {"claude"}},
        {540, {"claude", "", "", ""}},
    };
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 5u);

    const AgentSession& relaunched = sessions[0];
    EXPECT_EQ(relaunched.tool, AgentTool::geminiCLI);
    // The relaunched process is the root and the one that waits is its wrapper, so one Gemini
    // start gives one session, not two.
    EXPECT_EQ(relaunched.root.pid(), 502);
    EXPECT_EQ(relaunched.wrapper, ProcessIdentity(501, 10));
    EXPECT_EQ(pids(relaunched.children), (std::vector<std::int32_t>{503, 511}));
    // Wrapper 100, root 200, git 5 and the shell 1. The 300 of the Gemini at 512 belongs to the
    // next session.
    EXPECT_EQ(relaunched.footprint, 306u);
    EXPECT_EQ(relaunched.cpuPercent, 3.0);

    EXPECT_EQ(sessions[1].root.pid(), 512);
    EXPECT_EQ(sessions[1].tool, AgentTool::geminiCLI);
    // The shell at 511 stands between the two Gemini processes, so 502 is not taken for the
    // wrapper of 512.
    EXPECT_EQ(sessions[1].wrapper, std::nullopt);

    EXPECT_EQ(sessions[2].tool, AgentTool::codex);
    EXPECT_EQ(sessions[2].root.pid(), 521);
    EXPECT_EQ(sessions[2].wrapper, ProcessIdentity(520, 20));
    EXPECT_EQ(sessions[2].footprint, 440u);

    EXPECT_EQ(sessions[3].tool, AgentTool::claudeCode);
    EXPECT_EQ(sessions[3].root.pid(), 530);
    EXPECT_EQ(sessions[4].tool, AgentTool::claudeCode);
    // The path is plain node, so the overwritten title is what identifies this process. The empty
    // strings left behind it are dropped.
    EXPECT_EQ(sessions[4].root.commandLine, (std::vector<std::string>{"claude"}));
}

TEST(SessionBuilder, OnlyTheSameProgramAndScriptIsARelaunch) {
    const std::string gemini = "/usr/lib/node_modules/@google/gemini-cli/dist/index.js";
    const std::string local = H + "/code/app/node_modules/@google/gemini-cli/dist/index.js";
    struct Case {
        const char* title;
        std::vector<std::string> parentArguments;
        std::optional<std::string> parentFolder;
        std::string childPath;
        std::vector<std::string> childArguments;
        // The number of sessions expected: 1 when the parent is taken as the wrapper of its
        // relaunch, 2 when both processes stand as sessions.
        std::size_t sessions;
    };
    // A relative script is resolved against the parent's working folder before comparing. From
    // code/app/src, "../node_modules" leads to code/app/node_modules and matches local; from
    // code/other it leads elsewhere. Without a folder it cannot be resolved, and the two stay
    // separate.
    for (const auto& c : std::vector<Case>{
             {"same program and script", {"node", gemini}, {}, "/usr/bin/node", {"node", "--max-old-space-size=8192", gemini}, 1},
             {"another node", {"node", gemini}, {}, "/opt/node22/bin/node", {"node", gemini}, 2},
             {"another script", {"node", gemini}, {}, "/usr/bin/node", {"node", "/x/@google/gemini-cli/dist/other.js"}, 2},
             {"a relative script from the working folder", {"node", "../node_modules/@google/gemini-cli/dist/index.js"}, H + "/code/app/src", "/usr/bin/node", {"node", "--max-old-space-size=8192", local}, 1},
             {"a relative script from another folder", {"node", "node_modules/@google/gemini-cli/dist/index.js"}, H + "/code/other", "/usr/bin/node", {"node", local}, 2},
             {"a relative script without a working folder", {"node", "node_modules/@google/gemini-cli/dist/index.js"}, {}, "/usr/bin/node", {"node", local}, 2},
         }) {
        World w;
        w.entries = {proc(601, 1, "/usr/bin/node", 10), proc(602, 601, c.childPath, 11)};
        w.arguments = {{601, c.parentArguments}, {602, c.childArguments}};
        // Leaving the entry out makes the folder lookup return nullopt, which is what the last
        // case needs.
        if (c.parentFolder) w.folders[601] = *c.parentFolder;
        EXPECT_EQ(w.build().size(), c.sessions) << c.title;
    }
}

TEST(SessionBuilder, AScriptHandsOverOnlyToItsOwnToolsNativeProgramDirectlyBelowIt) {
    const std::string script = "/usr/lib/node_modules/@openai/codex/bin/codex.js";
    const std::string codexNative = "/usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
    const std::string claudeNative = "/usr/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe";
    struct Proc {
        std::string path;
        std::vector<std::string> arguments;
    };
    const Proc launcher{"/usr/bin/node", {"node", script}};
    const Proc native{codexNative, {codexNative}};
    struct Case {
        const char* title;
        std::vector<Proc> chain; // each the parent of the next
        std::size_t sessions;
        // The pid expected as the wrapper of the chain's last process, or nullopt when it must
        // have none.
        std::optional<std::int32_t> wrapperOfLast;
    };
    // Only the first case merges: 700 becomes the wrapper of 701. Each of the others breaks one
    // condition, namely the same tool, the script on top, or a direct parent.
    for (const auto& c : std::vector<Case>{
             {"the script above its native program", {launcher, native}, 1, 700},
             {"the script above another tool's program", {launcher, {claudeNative, {"claude"}}}, 2, std::nullopt},
             {"the native program above the script", {native, launcher}, 2, std::nullopt},
             {"a shell between them", {launcher, {"/usr/bin/bash", {"bash", "-c", "codex"}}, native}, 2, std::nullopt},
         }) {
        World w;
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            const auto pid = static_cast<std::int32_t>(700 + i);
            // Pids and start times rise along the chain, so each parent is older than its child. A
            // chain of three gets pids 700 to 702, with 1 as the parent of the first.
            w.entries.push_back(proc(pid, i == 0 ? 1 : pid - 1, c.chain[i].path, 10 + i));
            w.arguments[pid] = c.chain[i].arguments;
        }
        const auto sessions = w.build();
        EXPECT_EQ(sessions.size(), c.sessions) << c.title;
        const auto last = static_cast<std::int32_t>(700 + c.chain.size() - 1);
        for (const auto& session : sessions) {
            if (session.root.pid() != last) continue;
            EXPECT_EQ(session.wrapper ? std::optional<std::int32_t>(session.wrapper->pid) : std::nullopt, c.wrapperOfLast)
                << c.title;
        }
    }
}

TEST(SessionBuilder, ProcessorSumIsAbsentOnlyWhenNoMemberHasOne) {
    World none;
    none.entries = {proc(10, 1, claudePath), proc(11, 10, "/usr/bin/git")};
    // Absent and 0.0 are different results: no reading at all is unknown, while a single reading
    // of 0.0 means idle. With no session, at(0) throws and the test fails cleanly.
    EXPECT_EQ(none.build().at(0).cpuPercent, std::nullopt);
    World zero;
    zero.entries = {proc(10, 1, claudePath), proc(11, 10, "/usr/bin/git", 1000, 10, 0.0)};
    EXPECT_EQ(zero.build().at(0).cpuPercent, 0.0);
}

TEST(SessionBuilder, CursorEditorHasNoProjectButCursorAgentHasOne) {
    World w;
    w.entries = {proc(10, 1, "/Applications/Cursor.app/Contents/MacOS/Cursor", 1),
                 proc(20, 1, "/opt/bin/cursor-agent", 2)};
    w.folders = {{10, H + "/code/a"}, {20, H + "/code/b"}};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].project, std::nullopt);
    EXPECT_EQ(sessions[1].project, (ProjectInfo{"~/code/b", false}));
    // The editor's folder is not even asked for, although the World has one for pid 10.
    EXPECT_EQ(w.folderCalls, (std::vector<std::int32_t>{20}));
}

TEST(SessionBuilder, EmptyArgumentsAreRemovedBeforeMatching) {
    World w;
    w.entries = {proc(10, 1, "/usr/bin/node")};
    // An empty string sits where the script is expected, so matching on the raw list would miss
    // it. The cleaned list is also what the session reports.
    w.arguments[10] = {"node", "", "/x/@anthropic-ai/claude-code/cli.js", ""};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].root.commandLine,
              (std::vector<std::string>{"node", "/x/@anthropic-ai/claude-code/cli.js"}));
}

TEST(SessionBuilder, OtherUsersProcessesTakeNoPart) {
    World w;
    w.entries = {
        proc(10, 1, claudePath),
        proc(11, 10, "/usr/bin/sudo", 1000, 10, std::nullopt, 0), // another user's process below the root
        proc(12, 11, "/usr/bin/git", 1000, 10),                   // own, reached only through it
        proc(13, 10, "/usr/bin/rg", 1000, 10),
        proc(20, 1, codexPath, 1000, 10, std::nullopt, 0), // another user's agent
        proc(30, 1, "/System/bin/node"),                   // a system path: arguments are never read
        proc(31, 1, std::nullopt),
    };
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 1u);
    // Pid 12 is the user's own, but its link to the root runs through a process of uid 0, so it is
    // dropped with it.
    EXPECT_EQ(pids(sessions[0].children), (std::vector<std::int32_t>{13}));
    // Of the user's own entries, git and rg are neither agents nor interpreters, and 31 has no
    // path to judge by.
    EXPECT_EQ(w.argumentCalls, (std::vector<std::int32_t>{10}));
}

TEST(SessionBuilder, RepeatedPidUsesTheFirstEntry) {
    World w;
    // The duplicate must neither replace the first entry nor add to it: the footprint stays 100,
    // not 999 or 1099.
    w.entries = {proc(10, 1, claudePath, 5, 100), proc(10, 1, claudePath, 6, 999)};
    const auto sessions = w.build();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].startTime, 5u);
    EXPECT_EQ(sessions[0].footprint, 100u);
}

} // namespace
} // namespace VardleCore
