// A listener whose working folder lies on a file system that stops answering
// (a user-space mount of this test's own, as a network folder whose server
// went away): the headless port report still ends with the listener, and the
// model's refresh keeps ending, says the folder does not answer, and names
// the project again once the file system answers.
//
// It needs a mount namespace of its own (its CTest entry, HungMountRows,
// starts it under unshare): a hung mount that other programs could see would
// hold every one of them that looks into processes' folders, the tests
// running beside it included.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "Common/Json.h"
#include "FakeAppEnvironment.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "Support/ChildProcess.h"
#include "Support/FileContents.h"
#include "Support/TempDir.h"

using namespace AppTestSupport;
using namespace std::chrono_literals;
using QuorvelVardle::AppModel;
using TestSupport::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;

const std::string program = std::string(QV_BINARY_DIR) + "/quorvel-vardle";
const QString notAnswering = QStringLiteral("(folder not answering)");

// Empty inside a mount namespace whose root mount propagates nothing to the
// machine's.
std::string whyMountsAreNotPrivate() {
    std::istringstream mounts(TestSupport::fileContents("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == "/") return line.find(" shared:") == std::string::npos ? "" : "the root mount is shared";
    }
    return "no root mount";
}

class HungMountTest : public ::testing::Test {
public:
    // The file system answers what waits and all that comes (bounded at 10 s).
    void release() {
        if (fileSystem && !released) {
            released = true;
            fileSystem->writeInput("answer\n");
            fileSystem->readLine(10s);
        }
    }

protected:
    void SetUp() override {
        if (!std::getenv("QV_OWN_NAMESPACES")) {
            GTEST_SKIP() << "runs in its own CTest entry (HungMountRows), in a mount namespace of its own";
        }
        ASSERT_EQ(whyMountsAreNotPrivate(), "") << "refusing to mount";
        mountPoint = folder.path() + "/mnt";
        std::filesystem::create_directories(mountPoint);
        TestSupport::ChildOptions options;
        options.argv = {QV_HANGING_FS, mountPoint};
        options.stdinPipe = true;
        options.stdoutPipe = true;
        fileSystem.emplace(std::move(options));
        ASSERT_EQ(fileSystem->readLine(10s).value_or("(nothing in 10 s)"), "ready");
        projectFolder = mountPoint + "/project";
        listener.emplace(ChildProcess::helper({"--chdir", projectFolder + "/src", "--listen", "127.0.0.1"}));
        while (auto line = listener->readLine(10s)) {
            if (line->starts_with("port ")) {
                port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
                break;
            }
        }
        ASSERT_NE(port, 0) << "the listener did not start in the mounted folder";
    }

    void TearDown() override {
        // The file system answers first, so that nothing that waits on it
        // (an unchanged program, the model's pass) is left waiting; then it
        // unmounts and ends at the end of its input.
        release();
        model.reset();
        spin();
        listener.reset();
        if (fileSystem) {
            fileSystem->closeInput();
            EXPECT_TRUE(fileSystem->wait(10s).has_value()) << "the file system did not end within 10 s";
        }
    }

    // The file system's state, acknowledged (bounded at 10 s).
    void command(const std::string& word, const std::string& acknowledgement) {
        ASSERT_TRUE(fileSystem->writeInput(word + "\n"));
        ASSERT_EQ(fileSystem->readLine(10s).value_or("(nothing in 10 s)"), acknowledgement);
    }
    TestSupport::TempDir folder{"qv-hung-"};
    std::string mountPoint;
    std::string projectFolder;
    std::optional<ChildProcess> fileSystem;
    std::optional<ChildProcess> listener;
    std::uint16_t port = 0;
    bool released = true;
    std::unique_ptr<AppModel> model;
};

TEST_F(HungMountTest, TheHeadlessReportsEndWhileTheFolderDoesNotAnswerAndThePortsListTheListener) {
    released = false;
    command("hang", "hanging");
    for (const std::string mode : {"--ports-json", "--containers-json"}) {
        const auto started = Clock::now();
        const auto left = [&] {
            return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(5s - (Clock::now() - started)), 1ms);
        };
        TestSupport::ChildOptions options;
        options.argv = {program, mode};
        options.environment = std::vector<std::string>{
            "HOME=" + folder.path(), "XDG_CONFIG_HOME=" + folder.path() + "/config",
            "XDG_DATA_HOME=" + folder.path() + "/data", "TMPDIR=" + folder.path(), "PATH=/usr/bin:/bin"};
        options.stdinPipe = true;
        options.stdoutPipe = true;
        options.stderrToNull = true;
        ChildProcess report(std::move(options));
        // Should the program still wait on the folder, the file system
        // answers before the program is ended (at the end of this scope).
        struct ReleaseOnFailure {
            HungMountTest& test;
            ~ReleaseOnFailure() {
                if (::testing::Test::HasFailure()) test.release();
            }
        } const guard{*this};
        // Standard output read to its end within 5 s: no part of the
        // program, nor anything it started, holds it open.
        std::string output;
        bool ended = false;
        while (Clock::now() - started < 5s) {
            const auto line = report.readLine(left());
            if (!line) {
                ended = Clock::now() - started < 5s;
                break;
            }
            output += *line + "\n";
        }
        const auto exited = report.wait(left());
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_TRUE(ended) << mode << ": standard output still open after " << seconds << " s";
        ASSERT_TRUE(exited.has_value()) << mode << ": the program still runs after " << seconds << " s";
        EXPECT_EQ(*exited, 0) << mode;
        const auto document = Common::parseJson(output);
        ASSERT_TRUE(document.has_value() && document->is_array()) << mode << ":\n" << output;
        RecordProperty(mode.substr(2) + "-seconds", std::to_string(seconds));
        if (mode != "--ports-json") continue;
        bool listed = false;
        for (const auto& row : *document) {
            if (row.value("port", 0) == port && row.value("pid", 0) == listener->pid()) {
                listed = row.value("name", "") != "";
            }
        }
        EXPECT_TRUE(listed) << "port " << port << " of pid " << listener->pid() << " missing from:\n" << output;
    }
}

TEST_F(HungMountTest, TheRefreshKeepsEndingAndSaysTheFolderDoesNotAnswerUntilItAnswers) {
    model = std::make_unique<AppModel>(QuorvelVardle::makeLiveAppEnvironment(), std::make_shared<FakeNotifier>(),
                                       QuorvelVardle::LaunchOptions{});
    int passes = 0;
    QObject::connect(model.get(), &AppModel::refreshFinished, [&passes](double) { ++passes; });
    // One pass, which must end within 5 s (a pass that waits on the folder
    // never ends while it hangs).
    const auto pass = [&] {
        const int before = passes;
        model->refresh();
        return spinUntil([&] { return passes > before; }, 5000);
    };
    // The row's project and what the row says of it.
    struct Shown {
        std::optional<VardleCore::ProjectInfo> project;
        QString text;
    };
    const auto shown = [&]() -> Shown {
        for (const auto& row : model->ports()) {
            if (row.port == port && row.pid == listener->pid()) {
                return {row.project, QuorvelVardle::PortRowView::accessibleText(row)};
            }
        }
        return {std::nullopt, QStringLiteral("(no row)")};
    };
    const VardleCore::ProjectInfo named{projectFolder, true};
    const VardleCore::ProjectInfo notAnsweringFolder{projectFolder + "/src", false, true};

    ASSERT_TRUE(pass());
    EXPECT_EQ(shown().project, named) << shown().text.toStdString();
    EXPECT_FALSE(shown().text.contains(notAnswering)) << shown().text.toStdString();

    released = false;
    command("hang", "hanging");
    // Answers learnt a moment ago may be shown for a moment: passes, each
    // ending, until the row says the folder does not answer (within 10 s).
    const auto hungAt = Clock::now();
    while (shown().project != notAnsweringFolder && Clock::now() - hungAt < 10s) {
        ASSERT_TRUE(pass()) << "a pass after the file system stopped answering did not end within 5 s";
    }
    EXPECT_EQ(shown().project, notAnsweringFolder);
    EXPECT_TRUE(shown().text.contains(QString::fromStdString(projectFolder + "/src ") + notAnswering))
        << shown().text.toStdString();
    // And it goes on ending, and saying so, while the folder does not answer.
    ASSERT_TRUE(pass()) << "a later pass did not end within 5 s";
    EXPECT_EQ(shown().project, notAnsweringFolder);

    command("answer", "answering");
    released = true;
    const auto answeredAt = Clock::now();
    while (shown().project != named && Clock::now() - answeredAt < 10s) ASSERT_TRUE(pass());
    EXPECT_EQ(shown().project, named) << shown().text.toStdString();
}

} // namespace
