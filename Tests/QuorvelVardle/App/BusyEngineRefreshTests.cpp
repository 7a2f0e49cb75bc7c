// A podman service of this test's own, reached through DOCKER_HOST, with a
// container that publishes a TCP port (held by conmon), read by the model's
// live refresh the way the Ports list reads it, while every processor is busy;
// then with the service stopped (SIGSTOP) it does not answer at all.
//
// It needs network, mount and process namespaces of its own (its CTest entry,
// BusyEnginePortRows, starts it under unshare): the container's port and the
// service's bridge exist only there, and the machine's own engine socket is
// covered there so that the model never asks it.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "OwnNamespaces.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "Support/ChildProcess.h"
#include "Support/FileContents.h"
#include "Support/ScopedVariable.h"
#include "VardleCore/Containers/TestEngines.h"

using namespace AppTestSupport;
using OwnNamespaces::script;
using QuorvelVardle::AppModel;
using QuorvelVardle::PortRowView;

namespace {

const std::string containerName = "qv-busy-published";
constexpr std::uint16_t publishedPort = 18090;
const QString falseClaim = QStringLiteral("not a container\u2019s published port");

// What the ports showed for the container's port: at every publication and
// at the end of every pass.
struct Seen {
    bool listed = false;  // a container-forwarder row on the port
    bool named = false;   // it names the container
    bool offered = false; // "Stop container…" is offered
    QString detail;
};

class BusyEngineRefreshTest : public OwnNamespaces::PodmanTest {
protected:
    BusyEngineRefreshTest() : PodmanTest("BusyEnginePortRows") {}

    void SetUp() override {
        PodmanTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        socket = folder + "/podman.sock";
        ASSERT_NO_FATAL_FAILURE(serve(socket));
        const auto published = script({"publish-podman", folder, containerName, std::to_string(publishedPort)});
        ASSERT_EQ(published.status, 0) << "the container could not be started";

        dockerHost.emplace("DOCKER_HOST", ("unix://" + socket).c_str());
        model = std::make_unique<AppModel>(QuorvelVardle::makeLiveAppEnvironment(), std::make_shared<FakeNotifier>(),
                                           QuorvelVardle::LaunchOptions{});
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) {
            ++passes;
            seen.push_back(look());
        });
        QObject::connect(model.get(), &AppModel::portsChanged, [this] { seen.push_back(look()); });
    }

    void TearDown() override {
        model.reset();
        spin();
        busy.reset();
        PodmanTest::TearDown();
    }

    Seen look() const {
        Seen result;
        for (const auto& row : model->ports()) {
            if (row.port != publishedPort || !row.role.is(VardleCore::ListenerRole::Kind::containerForwarder)) continue;
            result.listed = true;
            result.named = row.container && row.container->name == containerName;
            result.offered = PortRowView::runtimeOf(row, model->runtimes()).has_value();
            result.detail = PortRowView::detailTexts(row).join(QStringLiteral(" "));
        }
        return result;
    }

    // One pass, bounded at two minutes.
    void pass() {
        const int before = passes;
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return passes > before; }, 120000)) << "a refresh pass took over two minutes";
    }

    std::string runtimeError() const {
        for (const auto& state : model->runtimes()) {
            if (state.error) return *state.error;
        }
        return {};
    }

    std::string socket;
    std::optional<TestSupport::ChildProcess> busy;
    std::optional<TestSupport::ScopedVariable> dockerHost;
    std::unique_ptr<AppModel> model;
    int passes = 0;
    std::vector<Seen> seen;
};

TEST_F(BusyEngineRefreshTest, ThePortStaysTheContainersOnABusyMachineAndIsNeverDeniedWhenTheEngineIsStopped) {
    // The quiet machine first: the row names the container.
    pass();
    pass();
    ASSERT_TRUE(look().named) << look().detail.toStdString() << " / " << runtimeError();

    // Every processor busy, at normal priority, for a minute of refreshes.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    busy.emplace(TestSupport::ChildProcess::helper({"--busy", std::to_string(cores)}));
    ASSERT_EQ(busy->readLine(std::chrono::seconds(10)), "ready");
    seen.clear();
    int busyPasses = 0;
    std::vector<std::string> errors;
    // The Containers tab open: the disk use is read afresh every 10 s, on the
    // same engine service as the container queries.
    auto sizesRead = std::make_shared<bool>(true);
    auto nextSizes = std::chrono::steady_clock::now();
    const auto minute = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < minute) {
        if (*sizesRead && std::chrono::steady_clock::now() >= nextSizes) {
            *sizesRead = false;
            whenDone(model->loadSizes(true), sizesRead);
            nextSizes = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        }
        pass();
        ++busyPasses;
        if (const auto error = runtimeError(); !error.empty()) errors.push_back(error);
    }
    ASSERT_TRUE(spinUntil([&] { return *sizesRead; }, 120000)) << "a disk-use read took over two minutes";
    busy.reset();
    int named = 0, offered = 0;
    for (const auto& one : seen) {
        named += one.named ? 1 : 0;
        offered += one.offered ? 1 : 0;
    }
    std::printf("busy machine: %d passes, %zu looks at the ports, %d named the container, %d offered "
                "\"Stop container\u2026\", %zu engine errors\n",
                busyPasses, seen.size(), named, offered, errors.size());
    for (const auto& error : errors) std::printf("  %s\n", error.c_str());
    EXPECT_EQ(named, static_cast<int>(seen.size()));
    EXPECT_EQ(offered, static_cast<int>(seen.size()));
    EXPECT_TRUE(errors.empty());

    // The service stopped: it answers nothing, and the row never says that
    // the port is not a container's.
    ASSERT_TRUE(service->signal(SIGSTOP));
    seen.clear();
    pass();
    pass();
    ASSERT_FALSE(seen.empty());
    for (const auto& one : seen) {
        EXPECT_TRUE(one.listed);
        EXPECT_FALSE(one.detail.contains(falseClaim)) << one.detail.toStdString();
    }
    std::printf("service stopped: %s\n", seen.back().detail.toStdString().c_str());
    ASSERT_TRUE(service->signal(SIGCONT));
}

} // namespace
