// "quorvel-vardle --ports-json" run as a whole program, the way a new user
// would run it, next to listeners this test starts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>
#include <optional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Common/Json.h"
#include "Common/JsonWriter.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/ThreadListener.h"
#include "Support/LiveRequirement.h"
#include "Support/FileContents.h"

using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

namespace {

const std::string program = std::string(QV_BINARY_DIR) + "/quorvel-vardle";

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with a bare environment (no display, no session bus) whose
// home, configuration, data and temporary folders are the given sandbox, in
// that folder. stdoutFd replaces standard output when not -1; -2 closes it.
ProgramRun runProgram(const TestSupport::TempDir& sandbox, std::vector<std::string> arguments, int stdoutFd = -1,
                      std::optional<uid_t> asUser = std::nullopt, const std::vector<std::string>& extraEnvironment = {}) {
    const std::string outPath = sandbox.path() + "/../" + std::filesystem::path(sandbox.path()).filename().string() + ".out";
    const std::string errPath = outPath + ".err";
    std::vector<std::string> environment = {
        "HOME=" + sandbox.path(),           "XDG_CONFIG_HOME=" + sandbox.path() + "/config",
        "XDG_DATA_HOME=" + sandbox.path() + "/data", "XDG_CACHE_HOME=" + sandbox.path() + "/cache",
        "TMPDIR=" + sandbox.path(),         "PATH=/usr/bin:/bin",
    };
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd == -2) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.path().c_str());

    arguments.insert(arguments.begin(), program);
    std::string executable = program;
    if (asUser) {
        // As another user, through setpriv (which then runs the program).
        const std::string id = std::to_string(*asUser);
        arguments.insert(arguments.begin(),
                         {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
        executable = "/usr/bin/setpriv";
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ProgramRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = TestSupport::fileContents(outPath);
    run.err = TestSupport::fileContents(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

bool exitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::uint16_t portFrom(ChildProcess& child) {
    while (auto line = child.readLine()) {
        if (line->starts_with("port ")) return static_cast<std::uint16_t>(std::stoul(line->substr(5)));
    }
    return 0;
}

std::int64_t integerOf(const Common::Json& row, std::string_view key) {
    return Common::jsonDefaulted<std::int64_t>(row, key, -1).value_or(-1);
}

std::optional<Common::Json> rowOf(const Common::Json& report, pid_t pid, std::uint16_t port) {
    for (const auto& row : report) {
        if (integerOf(row, "pid") == pid && integerOf(row, "port") == port) return row;
    }
    return std::nullopt;
}

std::vector<std::string> folderContents(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) names.push_back(entry.path());
    return names;
}

} // namespace

TEST(HeadlessPorts, PrintsTheListenerItStartedWithExactlySevenMembers) {
    TestSupport::TempDir sandbox;
    ChildProcess listener(ChildProcess::helper({"--listen", "127.0.0.1"}));
    const auto port = portFrom(listener);
    ASSERT_NE(port, 0);

    const ProgramRun run = runProgram(sandbox, {"--ports-json"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.status;
    EXPECT_EQ(run.err, "");
    const auto report = Common::parseJson(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    ASSERT_TRUE(report->is_array());

    // Pretty-printed with sorted keys and "\/", then exactly one line feed.
    const auto encoded = Common::encodeJson(*report, Common::JsonStyle::pretty);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(run.out, *encoded + "\n");

    const auto row = rowOf(*report, listener.pid(), port);
    ASSERT_TRUE(row.has_value()) << run.out;
    const Common::Json expected = {
        {"addressClass", "thisMacOnly"}, {"addresses", {"127.0.0.1"}}, {"name", "qv-test-child"},
        {"owned", true},                 {"pid", listener.pid()},      {"port", port},
        {"role", "plainProcess"},
    };
    EXPECT_EQ(*row, expected);

    // Every row has the same seven members, in scan order.
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const auto& each : *report) {
        std::set<std::string> keys;
        for (const auto& [key, value] : each.items()) keys.insert(key);
        EXPECT_EQ(keys, (std::set<std::string>{"addressClass", "addresses", "name", "owned", "pid", "port", "role"}));
        order.emplace_back(integerOf(each, "port"), integerOf(each, "pid"));
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Nothing written anywhere in the sandbox.
    EXPECT_TRUE(folderContents(sandbox.path()).empty());
}

TEST(HeadlessPorts, AProgramWithALongNameIsPrintedWithItsWholeName) {
    // The kernel keeps 15 bytes of a name: "long-named-prog" of this one.
    TestSupport::TempDir sandbox;
    TestSupport::TempDir programs;
    const std::string name = "long-named-program-binary-with-a-40-byte";
    auto options = ChildProcess::helper({"--listen", "127.0.0.1"});
    options.argv.front() = ChildProcess::copyOfHelper(programs.file(name));
    ChildProcess listener(options);
    const auto port = portFrom(listener);
    ASSERT_NE(port, 0);

    const ProgramRun run = runProgram(sandbox, {"--ports-json"});
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.status;
    const auto report = Common::parseJson(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    const auto row = rowOf(*report, listener.pid(), port);
    ASSERT_TRUE(row.has_value()) << run.out;
    EXPECT_EQ(row->at("name"), name);
}

TEST(HeadlessPorts, AnotherUsersListenerIsNotOwned) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("starting a process as another user needs root");
    TestSupport::TempDir sandbox;
    auto listener = ChildProcess::listenAsAnotherUser("::");
    const auto port = listener.port;

    const ProgramRun run = runProgram(sandbox, {"--ports-json"});
    EXPECT_TRUE(exitedWith(run.status, 0));
    const auto report = Common::parseJson(run.out);
    ASSERT_TRUE(report.has_value());
    const auto row = rowOf(*report, listener.child.pid(), port);
    ASSERT_TRUE(row.has_value()) << run.out;
    EXPECT_EQ(row->at("owned"), false);
    EXPECT_EQ(row->at("role"), "otherUser");
    EXPECT_EQ(row->at("addressClass"), "allNetworks");
    EXPECT_EQ(row->at("addresses"), Common::Json::array({"::"}));
}

TEST(HeadlessPorts, AUserWhoIsNotRootSeesOtherUsersListenersWithoutTheirProcess) {
    // A user who may not read root's descriptors still sees root's listener in
    // the kernel's table: a row of no process (pid 0) named after its owner.
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("starting the report as another user needs root");
    TestSupport::TempDir sandbox;
    ASSERT_EQ(::chmod(sandbox.path().c_str(), 0777), 0);
    ChildProcess listener(ChildProcess::helper({"--listen", "127.0.0.1"}));
    const auto port = portFrom(listener);
    ASSERT_NE(port, 0);

    const ProgramRun run = runProgram(sandbox, {"--ports-json"}, -1, 65534);
    EXPECT_TRUE(exitedWith(run.status, 0)) << run.err;
    const auto report = Common::parseJson(run.out);
    ASSERT_TRUE(report.has_value()) << run.out;
    EXPECT_FALSE(rowOf(*report, listener.pid(), port).has_value()) << "root's process is not readable";
    const auto row = rowOf(*report, 0, port);
    ASSERT_TRUE(row.has_value()) << run.out;
    const Common::Json expected = {
        {"addressClass", "thisMacOnly"}, {"addresses", {"127.0.0.1"}}, {"name", "root"}, {"owned", false},
        {"pid", 0},                      {"port", port},               {"role", "otherUser"},
    };
    EXPECT_EQ(*row, expected);

    // As root the same listener is the test's own process.
    const ProgramRun asRoot = runProgram(sandbox, {"--ports-json"});
    const auto rootReport = Common::parseJson(asRoot.out);
    ASSERT_TRUE(rootReport.has_value());
    EXPECT_TRUE(rowOf(*rootReport, listener.pid(), port).has_value());
    EXPECT_FALSE(rowOf(*rootReport, 0, port).has_value());
}

// A listener kept by a thread other than the main one: the main thread ended
// (its process's state reads as a zombie's while the thread lives), or the
// thread keeps a descriptor table of its own. Either way it is a row of its
// process, by its pid and name, owned by the account that started it: as
// root and as an ordinary account, with the count of descriptors in each
// folder's size as this kernel gives it and with every folder's size
// withheld as kernels before 6.2 give them (the program preloaded with a
// library that shows it such a /proc, its own descriptor folder included).
TEST(HeadlessPorts, AListenerKeptByAThreadIsARowOfItsProcessForEachAccountWithAndWithoutFolderSizes) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("starting the report as another user needs root");
    TestSupport::TempDir sandbox;
    ASSERT_EQ(::chmod(sandbox.path().c_str(), 0777), 0);
    const std::vector<std::string> withheld = {"LD_PRELOAD=" QV_FOLDER_SIZES_WITHHELD,
                                               "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const std::string mode : {"main-ends", "own-table"}) {
        for (const std::optional<uid_t> account : {std::optional<uid_t>(), std::optional<uid_t>(65534)}) {
            auto thread = TestSupport::startThreadListener(QV_THREAD_LISTENER, mode, account);
            ChildProcess& listener = thread.child;
            const auto port = thread.port;
            ASSERT_NE(port, 0);
            for (const bool sizes : {true, false}) {
                SCOPED_TRACE(mode + (account ? ", as nobody" : ", as root") +
                             (sizes ? ", folder sizes" : ", no folder sizes"));
                const ProgramRun run =
                    runProgram(sandbox, {"--ports-json"}, -1, account, sizes ? std::vector<std::string>{} : withheld);
                EXPECT_TRUE(exitedWith(run.status, 0)) << run.err;
                const auto report = Common::parseJson(run.out);
                ASSERT_TRUE(report.has_value()) << run.out;
                const auto row = rowOf(*report, listener.pid(), port);
                ASSERT_TRUE(row.has_value()) << run.out;
                EXPECT_EQ(row->at("name"), "qv-thread-listener");
                EXPECT_EQ(row->at("owned"), true);
                EXPECT_EQ(row->at("addresses"), Common::Json::array({"127.0.0.1"}));
                EXPECT_FALSE(rowOf(*report, 0, port).has_value()) << "no row without its process";
            }
            listener.closeInput();
            EXPECT_TRUE(listener.wait());
        }
    }
}

// Two users on one port, inside a network namespace of the test's own: an
// ordinary user's report names each account with its own addresses, as the
// kernel's table (`ss -ltneH`, its uid column) has them, and a mapped IPv4
// loopback address is this machine only on every path.
TEST(HeadlessPorts, AnOrdinaryUserSeesEachAccountsListenersUnderItsOwnName) {
    if (::getuid() != 0) QV_LIVE_UNAVAILABLE("a network namespace and other users need root");
    TestSupport::TempDir sandbox;
    ASSERT_EQ(::chmod(sandbox.path().c_str(), 0777), 0);
    const std::string reader = "65533"; // neither root nor nobody
    ChildOptions options;
    options.argv = {"unshare", "-n", "/usr/bin/python3", QV_FIXTURES_DIR "/two_users_one_port.py", program,
                    sandbox.path(), reader};
    options.stdoutPipe = true;
    std::optional<ChildProcess> child;
    try {
        child.emplace(std::move(options));
    } catch (const std::runtime_error& error) {
        QV_LIVE_UNAVAILABLE("unshare: " << error.what());
    }
    const auto line = child->readLine(std::chrono::seconds(120));
    const auto status = child->wait(std::chrono::seconds(30));
    if (!line) QV_LIVE_UNAVAILABLE("no network namespace here (unshare -n and ip addr add as root)");
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto result = Common::parseJson(*line);
    ASSERT_TRUE(result.has_value()) << *line;
    ASSERT_EQ(result->at("userStatus"), 0) << result->at("userError").get<std::string>();
    ASSERT_EQ(result->at("rootStatus"), 0);
    const auto userReport = Common::parseJson(result->at("user").get<std::string>());
    const auto rootReport = Common::parseJson(result->at("root").get<std::string>());
    ASSERT_TRUE(userReport.has_value() && rootReport.has_value());
    const auto rootPid = static_cast<pid_t>(result->at("rootPid").get<std::int64_t>());
    const auto nobodyPid = static_cast<pid_t>(result->at("nobodyPid").get<std::int64_t>());

    const auto rowsOn = [](const Common::Json& report, std::int64_t port) {
        std::vector<Common::Json> rows;
        for (const auto& row : report) {
            if (integerOf(row, "port") == port) rows.push_back(row);
        }
        return rows;
    };
    const auto processless = [](std::uint16_t port, const char* name, std::vector<std::string> addresses,
                                const char* addressClass) {
        return Common::Json{{"addressClass", addressClass}, {"addresses", addresses}, {"name", name},
                            {"owned", false},               {"pid", 0},             {"port", port},
                            {"role", "otherUser"}};
    };
    // As the ordinary user: no process is readable, one row per account.
    EXPECT_EQ(rowsOn(*userReport, 23040),
              (std::vector<Common::Json>{processless(23040, "nobody", {"192.0.2.2"}, "oneNetwork"),
                                         processless(23040, "root", {"127.0.0.1"}, "thisMacOnly")}))
        << result->at("user").get<std::string>();
    EXPECT_EQ(rowsOn(*userReport, 23041),
              (std::vector<Common::Json>{processless(23041, "root", {"::ffff:127.0.0.1"}, "thisMacOnly")}));

    // As root: the same listeners, each with its process, and the same classes.
    const auto root23040 = rowsOn(*rootReport, 23040);
    ASSERT_EQ(root23040.size(), 2u) << result->at("root").get<std::string>();
    EXPECT_EQ(integerOf(root23040[0], "pid"), std::min(rootPid, nobodyPid));
    EXPECT_EQ(integerOf(root23040[1], "pid"), std::max(rootPid, nobodyPid));
    for (const auto& row : root23040) {
        const bool isRoot = integerOf(row, "pid") == rootPid;
        EXPECT_EQ(row.at("addresses"), Common::Json::array({isRoot ? "127.0.0.1" : "192.0.2.2"}));
        EXPECT_EQ(row.at("addressClass"), isRoot ? "thisMacOnly" : "oneNetwork");
        if (!isRoot) {
            EXPECT_EQ(row.at("role"), "otherUser");
        }
    }
    const auto root23041 = rowsOn(*rootReport, 23041);
    ASSERT_EQ(root23041.size(), 1u);
    EXPECT_EQ(integerOf(root23041[0], "pid"), rootPid);
    EXPECT_EQ(root23041[0].at("addressClass"), "thisMacOnly");

    // The kernel's table as ss shows it: each (port, owner) has a row of that
    // owner's name holding exactly its addresses.
    std::map<std::pair<std::int64_t, std::string>, std::set<std::string>> bySS;
    std::istringstream ss(result->at("ss").get<std::string>());
    for (std::string text; std::getline(ss, text);) {
        std::istringstream fields(text);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 5) continue;
        const std::string& local = words[3];
        const auto colon = local.rfind(':');
        std::string address = local.substr(0, colon);
        if (address.starts_with('[')) address = address.substr(1, address.size() - 2);
        const std::int64_t port = std::stoll(local.substr(colon + 1));
        std::string uid = "0";
        for (const auto& word : words) {
            if (word.starts_with("uid:")) uid = word.substr(4);
        }
        const std::string name = uid == "0" ? "root" : uid == "65534" ? "nobody" : uid;
        bySS[{port, name}].insert(address);
    }
    std::map<std::pair<std::int64_t, std::string>, std::set<std::string>> byReport;
    for (const auto& row : *userReport) {
        EXPECT_EQ(integerOf(row, "pid"), 0) << row.dump();
        const auto addresses = row.at("addresses").get<std::vector<std::string>>();
        byReport[{integerOf(row, "port"), row.at("name").get<std::string>()}].insert(addresses.begin(),
                                                                                     addresses.end());
    }
    EXPECT_EQ(byReport, bySS) << result->at("ss").get<std::string>();
}

TEST(HeadlessPorts, ThePortReportWinsOverTheContainerReport) {
    TestSupport::TempDir sandbox;
    ChildProcess listener(ChildProcess::helper({"--listen", "127.0.0.1"}));
    const auto port = portFrom(listener);
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--containers-json", "--ports-json"},
                                                                       {"--ports-json", "--containers-json"}}) {
        const ProgramRun run = runProgram(sandbox, arguments);
        EXPECT_TRUE(exitedWith(run.status, 0));
        const auto report = Common::parseJson(run.out);
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(rowOf(*report, listener.pid(), port).has_value()) << run.out;
    }
}

TEST(HeadlessPorts, AReportThatCannotBeWrittenFailsWithOneLineSayingWhy) {
    TestSupport::TempDir sandbox;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // A pipe whose reader has gone.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    struct Case {
        std::string option;
        int stdoutFd; // -2: no standard output at all
        std::string err;
    };
    const std::vector<Case> cases = {
        {"--ports-json", full, "cannot write the report: No space left on device\n"},
        {"--containers-json", full, "cannot write the report: No space left on device\n"},
        {"--ports-json", ends[1], "cannot write the report: Broken pipe\n"},
        {"--ports-json", -2, "cannot write the report: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(sandbox, {c.option}, c.stdoutFd);
        EXPECT_TRUE(exitedWith(run.status, 1)) << c.option << " " << run.status;
        EXPECT_EQ(run.err, c.err) << c.option;
    }
    ::close(ends[1]);
    ::close(full);
}
