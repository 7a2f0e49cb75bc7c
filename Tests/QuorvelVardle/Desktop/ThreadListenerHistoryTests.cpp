// Listeners kept by threads in the whole program's History, as root and as an
// ordinary account, with the descriptor folders' sizes as this kernel gives
// them and with every /proc folder's size withheld (the program preloaded
// with a library that shows it the /proc of kernels before 6.2, its own
// descriptor folder included): the program runs off screen with its window
// open (a refresh every 5 s) beside three listeners of the account's own,
// one of a process whose main thread ended, one of a thread with a
// descriptor table of its own, and one whose main thread ends once its row
// is recorded. The first record names all three by their process; the third
// stays recorded until its process ends.

#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "Common/Json.h"
#include "Support/FileContents.h"
#include "Support/ThreadListener.h"

using namespace DesktopProgram;
using TestSupport::ChildOptions;
using TestSupport::ChildProcess;

namespace {

struct Record {
    std::string time; // as written: UTC, to the second
    std::set<std::pair<std::int64_t, std::string>> ports; // (port, process)
};

// Every record of the History's day files, in the order written.
std::vector<Record> historyRecords(const ProgramFolders& folders) {
    std::vector<Record> records;
    const std::filesystem::path history = folders.data + "/Quorvel Vardle/History";
    std::error_code error;
    std::set<std::filesystem::path> days;
    for (const auto& entry : std::filesystem::directory_iterator(history, error)) days.insert(entry.path());
    for (const auto& day : days) {
        std::istringstream lines(TestSupport::fileContents(day.string()));
        for (std::string line; std::getline(lines, line);) {
            const auto json = Common::parseJson(line);
            if (!json || !json->is_object()) continue;
            Record record{json->value("time", std::string()), {}};
            for (const auto& port : json->value("ports", Common::Json::array())) {
                record.ports.emplace(port.value("port", std::int64_t{-1}), port.value("process", std::string()));
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

TestSupport::ThreadListener startListener(const std::string& mode, std::optional<uid_t> account) {
    return TestSupport::startThreadListener(QV_THREAD_LISTENER, mode, account);
}

template <class Test>
bool waitFor(const Test& test, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return test();
}

} // namespace

TEST(ThreadListenerHistory, ListenersKeptByThreadsAreRecordedByTheirProcessAndStayWhenTheMainThreadEnds) {
    if (::getuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
    const std::string name = "qv-thread-listener";
    for (const std::optional<uid_t> account : {std::optional<uid_t>(), std::optional<uid_t>(65534)}) {
        for (const bool sizes : {true, false}) {
            SCOPED_TRACE(std::string(account ? "as nobody" : "as root") + (sizes ? ", folder sizes" : ", no folder sizes"));
            ProgramFolders folders;
            if (account) {
                // Its folders the account's, and the folders above them open to it.
                for (auto above = std::filesystem::path(folders.root.path()).parent_path();
                     above != above.root_path() && above != "/tmp"; above = above.parent_path()) {
                    std::filesystem::permissions(above, std::filesystem::perms::others_exec,
                                                 std::filesystem::perm_options::add);
                }
                for (const auto& entry : std::filesystem::recursive_directory_iterator(folders.root.path())) {
                    ASSERT_EQ(::chown(entry.path().c_str(), *account, *account), 0);
                }
                ASSERT_EQ(::chown(folders.root.path().c_str(), *account, *account), 0);
            }
            auto ended = startListener("main-ends", account);
            auto ownTable = startListener("own-table", account);
            auto later = startListener("main-ends-later", account);
            ASSERT_TRUE(ended.port != 0 && ownTable.port != 0 && later.port != 0);

            // It quits by itself once the steps below are done, its session
            // bus with it.
            ChildOptions options = folders.offscreen({"--open", "ports", "--quit-after", "45"});
            if (account) options.asUser = std::pair{*account, static_cast<gid_t>(*account)};
            if (!sizes) {
                // (A sanitizer build's runtime then is not the first library loaded.)
                auto& environment = *options.environment;
                environment.push_back("LD_PRELOAD=" QV_FOLDER_SIZES_WITHHELD);
                const auto asan = std::find_if(environment.begin(), environment.end(), [](const std::string& entry) {
                    return entry.starts_with("ASAN_OPTIONS=");
                });
                if (asan == environment.end()) {
                    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
                } else {
                    *asan += ":verify_asan_link_order=0";
                }
            }
            ChildProcess program(std::move(options));

            // The first record: each of the three by its process.
            ASSERT_TRUE(waitFor([&] { return !historyRecords(folders).empty(); }, std::chrono::seconds(40)))
                << "no History record";
            const Record first = historyRecords(folders).front();
            for (const auto port : {ended.port, ownTable.port, later.port}) {
                EXPECT_TRUE(first.ports.contains({port, name})) << "port " << port << " at " << first.time;
            }

            // The third's main thread ends; two refreshes and more pass; then
            // its process ends, and with it the port's record.
            ASSERT_TRUE(later.child.writeInput("\n"));
            TestSupport::readUntil(later, "main ended");
            std::this_thread::sleep_for(std::chrono::seconds(12));
            const std::string closed = utcNow();
            later.child.closeInput();
            EXPECT_TRUE(later.child.wait());
            ASSERT_TRUE(waitFor(
                [&] { return !historyRecords(folders).back().ports.contains({later.port, name}); },
                std::chrono::seconds(30)))
                << "the port is still recorded after its process ended";
            for (const Record& record : historyRecords(folders)) {
                // Recorded to the second: the record that drops it comes no
                // sooner than the second its process was told to end.
                if (!record.ports.contains({later.port, name})) {
                    EXPECT_GE(record.time, closed) << "dropped while its process still listened";
                }
            }
            EXPECT_TRUE(exitedWith(program.wait(std::chrono::seconds(60)), 0));
            ended.child.closeInput();
            ownTable.child.closeInput();
        }
    }
}
