/*
 * Checks the way from live records to an export: ExportSnapshot::make reduces port rows, runtimes
 * and agent sessions to plain texts and numbers, and ExportRenderer turns that snapshot into a
 * JSON document or a Markdown report. The tests of full documents share fullSnapshot(), so a
 * changed value there has to be followed through the snapshot, JSON and Markdown expectations
 * together. The tests of cells and runtimes fill a snapshot by hand instead, which lets them use
 * values without passing through make. Whole documents are compared byte for byte, while the
 * narrower tests search for single rows.
 */
#include "VardleCore/Reports/ExportSnapshot.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ReportsFixtures.h"

namespace VardleCore {
namespace {

using namespace ReportsTesting;

// The status text is "Up" whatever the state, so the running and stopped counts expected below can
// only come from state.
ContainerInfo container(std::string id, std::vector<std::string> names, std::string image, std::string state,
                        std::vector<PublishedPort> ports = {}) {
    return ContainerInfo{std::move(id), std::move(names), std::move(image), std::move(state), "Up", std::move(ports)};
}

// A publicPort of nullopt makes a port that is not published; such a port must not show up in the
// exported list.
PublishedPort published(std::optional<std::uint16_t> publicPort, std::string type = "tcp") {
    return PublishedPort{"0.0.0.0", 80, publicPort, std::move(type)};
}

// 64 hexadecimal digits, used for a container without names, whose exported name is then the first
// 12 of them: "0123456789ab".
const std::string longID = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every kind of value the export writes: roles, absent and present optionals,
// slashes, containers of every state and a footprint beyond the signed range.
ExportSnapshot fullSnapshot() {
    PortRow node = portRow(3000, "node", AddressClass::allNetworks, "~/src/app", 812);
    node.addresses = {"0.0.0.0", "::"};
    // The negative pid shows that the number is passed on as it is, through to "pid" : -3 in the
    // JSON document.
    PortRow forwarder = portRow(8080, "com.docker.backend", AddressClass::oneNetwork, std::nullopt, -3);
    forwarder.addresses = {"192.168.1.5"};
    forwarder.role = ListenerRole::containerForwarder("Docker Desktop");
    forwarder.container = ContainerRef{"abc", "web", "nginx:1.27", "dockerDesktop"};
    PortRow system = portRow(5000, "ControlCenter", AddressClass::thisMacOnly, std::nullopt, 400);
    system.role = ListenerRole::appleSystem("Turn off AirPlay Receiver");
    system.startTime = std::nullopt;

    // The first runtime covers the naming and counting rules. Its port list holds 8080 twice (tcp
    // and udp), then 443, then an unpublished port, and is expected to come out as 443, 8080:
    // sorted, without the duplicate and without the missing one. Its disk size is the largest
    // unsigned 64-bit value, to reach the cap. The second runtime has neither containers nor a
    // size.
    const std::vector<RuntimeSummary> runtimes{
        RuntimeSummary{"Docker Desktop",
                       {container("w1", {"/web", "/web-alias"}, "nginx:1.27", "running",
                                  {published(8080), published(8080, "udp"), published(443), published(std::nullopt)}),
                        container("d1", {"db"}, "postgres:16", "exited"),
                        container(longID, {}, "registry.example/team/app", "paused"),
                        container("x1", {"//x"}, "busybox", "created"),
                        container("s1", {"/"}, "busybox", "dead"),
                        container("r1", {"/shouting"}, "busybox", "Running")},
                       18446744073709551615ULL},
        RuntimeSummary{"Colima", {}},
    };

    AgentSession claude = agentSession(AgentTool::claudeCode, 41, 900, "~/code/shop", 5'212'345'678);
    claude.version = "1.0.3";
    claude.managedBy = "Cursor";
    // Three children plus the session's own process give the 4 processes expected in the export.
    claude.children.resize(3);
    const AgentSession codex = agentSession(AgentTool::codex, 42, 901, std::nullopt, 18446744073709551615ULL);
    const AgentSession aider = agentSession(AgentTool::aider, 43, 902, std::nullopt, 999'999'999);
    AgentStatus runaway;
    runaway.cpuNow = 93.5;
    runaway.isBusy = true;
    // The 95.0 inside the reason differs from cpuNow on purpose of telling them apart: the export
    // must show 93.5. isBusy is set as well, so the test also fixes that "runaway" wins over
    // "busy".
    runaway.runaway = RunawayReason::cpu(95.0);
    AgentStatus busy;
    busy.isBusy = true;
    // Keys are the pid and the start time joined by "@". "42@1" shares the pid of the codex
    // session but not its start time 901, so that session must come out idle and without a
    // processor value instead of taking over the runaway status.
    const AgentStatusMap statuses{{"41@900", runaway}, {"43@902", busy}, {"42@1", runaway}};

    return ExportSnapshot::make({node, forwarder, system}, runtimes, {claude, codex, aider}, statuses,
                                utc("2026-03-28T23:59:59Z", 900));
}

TEST(ExportSnapshot, ReducesEveryRecordToTextsAndNumbers) {
    const ExportSnapshot snapshot = fullSnapshot();
    EXPECT_EQ(snapshot.generatedAt, utc("2026-03-28T23:59:59Z", 900));
    EXPECT_EQ(snapshot.ports,
              (std::vector<ExportSnapshot::PortEntry>{
                  {3000, "node", 812, "All networks", {"0.0.0.0", "::"}, "process", "~/src/app", std::nullopt},
                  {8080, "com.docker.backend", -3, "One network", {"192.168.1.5"}, "container runtime", std::nullopt,
                   "web"},
                  {5000, "ControlCenter", 400, "This Mac only", {"127.0.0.1"}, "macOS", std::nullopt, std::nullopt}}));
    ASSERT_EQ(snapshot.runtimes.size(), 2U);
    // Of six containers only four are counted. The state is compared with its case, so "Running"
    // does not add to the 1, and two of the containers fall into neither number.
    EXPECT_EQ(snapshot.runtimes[0].running, 1);
    EXPECT_EQ(snapshot.runtimes[0].stopped, 3);
    // A size above the signed 64-bit range is cut to the largest signed value; a plain conversion
    // of 18446744073709551615 would give -1.
    EXPECT_EQ(snapshot.runtimes[0].macDiskBytes, 9223372036854775807LL);
    // The first name is used and loses one leading slash at most: "/web" becomes "web", "//x"
    // becomes "/x" and "/" becomes an empty name. Only a container with no names at all falls back
    // to its shortened id.
    EXPECT_EQ(snapshot.runtimes[0].containers,
              (std::vector<ExportSnapshot::ContainerEntry>{{"web", "nginx:1.27", "running", {443, 8080}},
                                                           {"db", "postgres:16", "exited", {}},
                                                           {"0123456789ab", "registry.example/team/app", "paused", {}},
                                                           {"/x", "busybox", "created", {}},
                                                           {"", "busybox", "dead", {}},
                                                           {"shouting", "busybox", "Running", {}}}));
    EXPECT_EQ(snapshot.runtimes[1], (ExportSnapshot::RuntimeEntry{"Colima", 0, 0, std::nullopt, {}}));
    // Aider has a status without a processor value, so it is "busy" with an absent percentage;
    // Codex has no matching status and is "idle". Its memory is capped in the same way as the disk
    // size above.
    EXPECT_EQ(snapshot.agents,
              (std::vector<ExportSnapshot::AgentEntry>{
                  {"Claude Code", "1.0.3", "~/code/shop", "Cursor", 4, 93.5, 5'212'345'678, "runaway"},
                  {"Codex", std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, 9223372036854775807LL, "idle"},
                  {"Aider", std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, 999'999'999, "busy"}}));
}

// The texts depend on the kind of role alone: an Apple role reads "macOS" with or without a hint,
// and the app or runtime name inside a role does not appear.
TEST(ExportSnapshot, KindTextsOfEveryRole) {
    const struct {
        ListenerRole role;
        const char* kind;
    } cases[] = {{ListenerRole::appleSystem(), "macOS"},
                 {ListenerRole::appleSystem("hint"), "macOS"},
                 {ListenerRole::containerForwarder("OrbStack"), "container runtime"},
                 {ListenerRole::partOfApp("Xcode"), "application"},
                 {ListenerRole::backgroundService("com.x", "launchctl bootout", true), "background service"},
                 {ListenerRole::plainProcess(), "process"},
                 {ListenerRole::otherUser(), "system or another user"}};
    for (const auto& c : cases) EXPECT_EQ(ExportSnapshot::kindText(c.role), c.kind);
}

TEST(ExportRenderer, JsonDocumentOfAFullSnapshot) {
    // The expected layout has keys in alphabetical order, two spaces per level, slashes written as
    // \/ and an empty list as [] on the same line. Absent optionals leave their key out instead of
    // writing null, as with Codex, while an empty name is still written. The 900 milliseconds of
    // the time are dropped, not rounded up, and no line end follows the last brace.
    EXPECT_EQ(ExportRenderer::json(fullSnapshot()), R"({
  "agents" : [
    {
      "cpuPercent" : 93.5,
      "managedBy" : "Cursor",
      "memoryBytes" : 5212345678,
      "processes" : 4,
      "project" : "~\/code\/shop",
      "status" : "runaway",
      "tool" : "Claude Code",
      "version" : "1.0.3"
    },
    {
      "memoryBytes" : 9223372036854775807,
      "processes" : 1,
      "status" : "idle",
      "tool" : "Codex"
    },
    {
      "memoryBytes" : 999999999,
      "processes" : 1,
      "status" : "busy",
      "tool" : "Aider"
    }
  ],
  "generatedAt" : "2026-03-28T23:59:59Z",
  "ports" : [
    {
      "addresses" : [
        "0.0.0.0",
        "::"
      ],
      "exposure" : "All networks",
      "kind" : "process",
      "pid" : 812,
      "port" : 3000,
      "process" : "node",
      "project" : "~\/src\/app"
    },
    {
      "addresses" : [
        "192.168.1.5"
      ],
      "container" : "web",
      "exposure" : "One network",
      "kind" : "container runtime",
      "pid" : -3,
      "port" : 8080,
      "process" : "com.docker.backend"
    },
    {
      "addresses" : [
        "127.0.0.1"
      ],
      "exposure" : "This Mac only",
      "kind" : "macOS",
      "pid" : 400,
      "port" : 5000,
      "process" : "ControlCenter"
    }
  ],
  "runtimes" : [
    {
      "containers" : [
        {
          "image" : "nginx:1.27",
          "name" : "web",
          "publishedPorts" : [
            443,
            8080
          ],
          "state" : "running"
        },
        {
          "image" : "postgres:16",
          "name" : "db",
          "publishedPorts" : [],
          "state" : "exited"
        },
        {
          "image" : "registry.example\/team\/app",
          "name" : "0123456789ab",
          "publishedPorts" : [],
          "state" : "paused"
        },
        {
          "image" : "busybox",
          "name" : "\/x",
          "publishedPorts" : [],
          "state" : "created"
        },
        {
          "image" : "busybox",
          "name" : "",
          "publishedPorts" : [],
          "state" : "dead"
        },
        {
          "image" : "busybox",
          "name" : "shouting",
          "publishedPorts" : [],
          "state" : "Running"
        }
      ],
      "macDiskBytes" : 9223372036854775807,
      "name" : "Docker Desktop",
      "running" : 1,
      "stopped" : 3
    },
    {
      "containers" : [],
      "name" : "Colima",
      "running" : 0,
      "stopped" : 0
    }
  ]
})");
    // Any JSON reader gets the unchanged texts back.
    const auto read = Common::parseJson(*ExportRenderer::json(fullSnapshot()));
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ((*read)["ports"][0]["project"], "~/src/app");
}

TEST(ExportRenderer, JsonDocumentOfAnEmptySnapshot) {
    // This time lies 0.999 seconds before the epoch. Cutting it towards zero would print
    // 1970-01-01T00:00:00Z, so the expected text demands rounding down to the whole second.
    EXPECT_EQ(ExportRenderer::json(ExportSnapshot::make({}, {}, {}, {}, utc("1969-12-31T23:59:59Z", 1))), R"({
  "agents" : [],
  "generatedAt" : "1969-12-31T23:59:59Z",
  "ports" : [],
  "runtimes" : []
})");
}

TEST(ExportRenderer, AProcessorValueThatIsNotANumberFailsTheJsonDocument) {
    ExportSnapshot snapshot = fullSnapshot();
    // JSON has no way to write NaN, so one such value makes the whole document nullopt instead of
    // losing a single field. Agent 1 is Codex, which had no processor value before.
    snapshot.agents[1].cpuPercent = std::nan("");
    EXPECT_EQ(ExportRenderer::json(snapshot), std::nullopt);
    // The report still renders, as printf would.
    EXPECT_NE(ExportRenderer::markdown(snapshot, Common::Calendar::utc(), "en_US").find("| nan% |"), std::string::npos);
}

// If the zone is not known to the system this falls back to UTC, and the two reports that use it
// then fail on their date line rather than while the constant is set up.
const Common::Calendar berlin = Common::Calendar::named("Europe/Berlin").value_or(Common::Calendar::utc());

// The report has its own wording and number forms: "This Mac only" reads "This computer only" and
// "macOS" reads "Part of the system", while the snapshot and JSON keep the first texts. Sizes use
// decimal units with up to two places, so 5212345678 bytes are 5.21 GB and 999999999 round up to 1
// GB. A missing project is an empty cell in the ports table but a dash in the agents table.
TEST(ExportRenderer, MarkdownReportOfAFullSnapshot) {
    // Engines name runtimes and states as they like: a bar and line ends in
    // them keep the heading on its line and the table whole.
    ExportSnapshot snapshot = fullSnapshot();
    // The two size checks guard the indexing below, which would be undefined if fullSnapshot() got
    // shorter.
    ASSERT_EQ(snapshot.runtimes.size(), 2u);
    ASSERT_EQ(snapshot.runtimes[0].containers.size(), 6u);
    // A "\r\n" pair has to become one space, not two: the heading reads "Colima | dev box last".
    // Its bar stays bare, unlike the one in the state cell below.
    snapshot.runtimes[1].name = "Colima | dev\nbox\r\nlast";
    snapshot.runtimes[0].containers[3].state = "created|\nwaiting";
    // The writer line is the localised date and time in the calendar's zone:
    // 23:59:59 UTC is the next day in Berlin.
    EXPECT_EQ(ExportRenderer::markdown(snapshot, berlin, "en_US"),
              "# What is running\n"
              "\n"
              "Written by Quorvel Vardle on Mar 29, 2026, 12:59:59\u202FAM.\n"
              "\n"
              "## Ports (3)\n"
              "\n"
              "| Port | Process | Reachable from | Kind | Project | Container |\n"
              "|---|---|---|---|---|---|\n"
              "| 3000 | node | All networks | process | ~/src/app |  |\n"
              "| 8080 | com.docker.backend | One network | container runtime |  | web |\n"
              "| 5000 | ControlCenter | This computer only | Part of the system |  |  |\n"
              "\n"
              "## Containers\n"
              "\n"
              "### Docker Desktop\n"
              "\n"
              "1 running, 3 stopped \u2014 occupies 9.22 EB on this computer\n"
              "\n"
              "| Container | Image | State | Ports |\n"
              "|---|---|---|---|\n"
              "| web | nginx:1.27 | running | 443, 8080 |\n"
              "| db | postgres:16 | exited |  |\n"
              "| 0123456789ab | registry.example/team/app | paused |  |\n"
              "| /x | busybox | created\\| waiting |  |\n"
              "|  | busybox | dead |  |\n"
              "| shouting | busybox | Running |  |\n"
              "\n"
              "### Colima | dev box last\n"
              "\n"
              "0 running, 0 stopped\n"
              "\n"
              "## Agent sessions (3)\n"
              "\n"
              "| Tool | Project | Status | CPU | Memory | Processes |\n"
              "|---|---|---|---|---|---|\n"
              "| Claude Code (managed by Cursor) | ~/code/shop | runaway | 94% | 5.21 GB | 4 |\n"
              "| Codex | \u2014 | idle | \u2014 | 9.22 EB | 1 |\n"
              "| Aider | \u2014 | busy | \u2014 | 1 GB | 1 |\n");
}

// Each empty section prints a sentence in place of its table. The locale changes only the date
// text, not the English headings, and 12:00 UTC is 14:00 in Berlin because July has summer time.
TEST(ExportRenderer, MarkdownReportOfAnEmptySnapshot) {
    const ExportSnapshot empty = ExportSnapshot::make({}, {}, {}, {}, utc("2026-07-01T12:00:00Z"));
    EXPECT_EQ(ExportRenderer::markdown(empty, berlin, "de_DE"),
              "# What is running\n"
              "\n"
              "Written by Quorvel Vardle on 01.07.2026, 14:00:00.\n"
              "\n"
              "## Ports (0)\n"
              "\n"
              "Nothing is listening.\n"
              "\n"
              "## Containers\n"
              "\n"
              "No container runtime is running.\n"
              "\n"
              "## Agent sessions (0)\n"
              "\n"
              "No agent session is running.\n");
    // The user's own locale and zone: the same lines around another date text.
    const std::string live = ExportRenderer::markdown(empty);
    // Zone and locale differ between machines, so only the text before and after the date is
    // compared.
    EXPECT_TRUE(live.starts_with("# What is running\n\nWritten by Quorvel Vardle on ")) << live;
    EXPECT_TRUE(live.ends_with(".\n\n## Ports (0)\n\nNothing is listening.\n\n## Containers\n\n"
                               "No container runtime is running.\n\n## Agent sessions (0)\n\n"
                               "No agent session is running.\n"))
        << live;
}

TEST(ExportRenderer, MarkdownCellsEscapeBarsAndLineEndsOnly) {
    ExportSnapshot snapshot{utc("2026-01-01T00:00:00Z"), {}, {}, {}};
    // The project holds the three kinds of line end, each of which becomes one space: "~/x y z w".
    // In the container name only the bar gets a backslash; the asterisks and the final backslash
    // stay as they are.
    snapshot.ports.push_back({1, "a|b", 2, "One network", {}, "process", "~/x\ny\r\nz\rw", "c|*d*\\"});
    snapshot.runtimes.push_back({"R|1\nx", 1, 0, std::nullopt, {{"n|1", "img\nv", "up|\nx", {80}}}});
    // The line end at the end of "App|\n" also becomes a space, and it is not trimmed: the row
    // reads "App\| )" with the space before the bracket.
    snapshot.agents.push_back({"Codex", std::nullopt, "~/p|q", "App|\n", 1, 0.5, 0, "idle"});
    // 99.5 lies halfway as well, and its even neighbour is 100. A memory of 1 also checks the
    // singular "1 byte".
    snapshot.agents.push_back({"Bad\xff", std::nullopt, std::nullopt, std::nullopt, 1, 99.5, 1, "idle"});
    const std::string text = ExportRenderer::markdown(snapshot, Common::Calendar::utc(), "en_US");
    EXPECT_NE(text.find("| 1 | a\\|b | One network | process | ~/x y z w | c\\|*d*\\ |\n"), std::string::npos) << text;
    // The runtime heading stays one line (a bar does not break a heading);
    // the state is a cell like the others.
    EXPECT_NE(text.find("### R|1 x\n\n1 running, 0 stopped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| n\\|1 | img v | up\\| x | 80 |\n"), std::string::npos) << text;
    // Half a percent rounds to even, as printf does; stray bytes become U+FFFD.
    EXPECT_NE(text.find("| Codex (managed by App\\| ) | ~/p\\|q | idle | 0% | 0 bytes | 1 |\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("| Bad\uFFFD | \u2014 | idle | 100% | 1 byte | 1 |\n"), std::string::npos) << text;
}

// A size of 0 and an absent size must stay apart: C says that it occupies 0 bytes, while B leaves
// that part of the line out. A runtime without containers gets its count line and no table, and
// one blank line separates it from what follows.
TEST(ExportRenderer, MarkdownRuntimesWithAndWithoutContainers) {
    ExportSnapshot snapshot{utc("2026-01-01T00:00:00Z"), {}, {}, {}};
    snapshot.runtimes.push_back({"A", 0, 0, 25'300'000'000, {}});
    snapshot.runtimes.push_back({"B", 1, 0, std::nullopt, {{"web", "nginx", "running", {443, 8080}}}});
    snapshot.runtimes.push_back({"C", 0, 0, 0, {}});
    const std::string text = ExportRenderer::markdown(snapshot, Common::Calendar::utc(), "en_US");
    // The search spans the sections from the first heading to the agents heading, so it also fixes
    // the order of the runtimes and the blank lines between them.
    EXPECT_NE(text.find("## Containers\n\n### A\n\n0 running, 0 stopped \u2014 occupies 25.3 GB on this computer\n\n"
                        "### B\n\n1 running, 0 stopped\n\n| Container | Image | State | Ports |\n|---|---|---|---|\n"
                        "| web | nginx | running | 443, 8080 |\n\n"
                        "### C\n\n0 running, 0 stopped \u2014 occupies 0 bytes on this computer\n\n"
                        "## Agent sessions (0)\n"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace VardleCore
