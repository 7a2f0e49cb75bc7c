// A real Podman container publishing a TCP port (held by conmon), read by the
// model's live refresh while another engine answers at DOCKER_HOST (a
// stand-in engine): first with no Podman service at all, as on most
// machines, then with the service of the test's own at Podman's usual
// rootless socket, then with that service stopped (SIGSTOP).
//
// It needs network, mount and process namespaces of its own (its CTest entry,
// PodmanRuntimePortRows, starts it under unshare): the container's port and
// its bridge exist only there, and the machine's engine sockets are covered
// there so that the model never asks them.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AppTestFixtures.h"
#include "FakeAppEnvironment.h"
#include "OwnNamespaces.h"
#include "QuorvelVardle/App/AppModel.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "Support/ChildProcess.h"
#include "Support/ScopedVariable.h"

using namespace AppTestSupport;
using OwnNamespaces::script;
using QuorvelVardle::AppModel;
using QuorvelVardle::PortRowView;
using QuorvelVardle::RuntimeCard;

namespace {

const std::string containerName = "qv-podman-published";
constexpr std::uint16_t publishedPort = 18091;
const QString falseClaim = QStringLiteral("not a container\u2019s published port");

class PodmanRuntimeRefreshTest : public OwnNamespaces::PodmanTest {
protected:
    PodmanRuntimeRefreshTest() : PodmanTest("PodmanRuntimePortRows") {}

    void SetUp() override {
        PodmanTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The container, started by the podman tool alone: no service runs.
        const auto published = script({"publish-podman", folder, containerName, std::to_string(publishedPort)});
        ASSERT_EQ(published.status, 0) << "the container could not be started";

        // The other engine, at DOCKER_HOST.
        TestSupport::ChildOptions stub;
        stub.argv = {"/usr/bin/python3",
                     std::string(QV_SOURCE_DIR) + "/Benchmarks/engine-stub.py",
                     folder + "/stub.sock",
                     "--containers",
                     "3",
                     "--max-seconds",
                     "600"};
        stub.stdinPipe = true;
        stub.stdoutPipe = true;
        stand.emplace(stub);
        ASSERT_EQ(stand->readLine(std::chrono::seconds(10)), "ready") << "the stand-in engine did not start in 10 s";

        // Podman's rootless service socket is looked for in the runtime
        // folder: the one its private configuration uses.
        podmanSocket = folder + "/run/podman/podman.sock";
        dockerHost.emplace("DOCKER_HOST", ("unix://" + folder + "/stub.sock").c_str());
        runtimeFolder.emplace("XDG_RUNTIME_DIR", (folder + "/run").c_str());
        model = std::make_unique<AppModel>(QuorvelVardle::makeLiveAppEnvironment(), std::make_shared<FakeNotifier>(),
                                           QuorvelVardle::LaunchOptions{});
        QObject::connect(model.get(), &AppModel::refreshFinished, [this](double) { ++passes; });
    }

    void TearDown() override {
        model.reset();
        spin();
        if (stand) stand->terminate();
        PodmanTest::TearDown();
    }

    // One pass, bounded at two minutes.
    void pass() {
        const int before = passes;
        model->refresh();
        ASSERT_TRUE(spinUntil([&] { return passes > before; }, 120000)) << "a refresh pass took over two minutes";
    }

    // The detail line of the forwarder's row on the container's port.
    std::optional<VardleCore::PortRow> portRow() const {
        for (const auto& row : model->ports()) {
            if (row.port == publishedPort && row.role.is(VardleCore::ListenerRole::Kind::containerForwarder))
                return row;
        }
        return std::nullopt;
    }

    std::optional<QuorvelVardle::RuntimeState> runtime(const std::string& name) const {
        for (const auto& state : model->runtimes()) {
            if (state.info.displayName == name) return state;
        }
        return std::nullopt;
    }

    std::string podmanSocket;
    std::optional<TestSupport::ChildProcess> stand;
    std::optional<TestSupport::ScopedVariable> dockerHost;
    std::optional<TestSupport::ScopedVariable> runtimeFolder;
    std::unique_ptr<AppModel> model;
    int passes = 0;
};

TEST_F(PodmanRuntimeRefreshTest, APodmanPortIsNeverDeniedAndAStoppedServiceDidNotAnswerInTime) {
    // No Podman service: the other engine answers, Podman was not asked, and
    // the row says so and what would let it ask.
    pass();
    const auto other = runtime("Docker context DOCKER_HOST");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->answered);
    auto row = portRow();
    ASSERT_TRUE(row) << "no forwarder row on port " << publishedPort;
    EXPECT_EQ(row->role, VardleCore::ListenerRole::containerForwarder("Podman"));
    const QString notAsked = PortRowView::detailTexts(*row).join(QStringLiteral(" "));
    std::printf("no podman service: %s\n", notAsked.toStdString().c_str());
    EXPECT_FALSE(notAsked.contains(falseClaim));
    EXPECT_TRUE(notAsked.contains(QStringLiteral("could not ask")));
    EXPECT_TRUE(notAsked.contains(QStringLiteral("$XDG_RUNTIME_DIR/podman/podman.sock")));
    EXPECT_TRUE(notAsked.contains(QStringLiteral("DOCKER_HOST")));

    // Podman's service at its rootless socket: found, and the row names the
    // container.
    ASSERT_NO_FATAL_FAILURE(serve(podmanSocket));
    pass();
    auto podman = runtime("Podman (rootless)");
    ASSERT_TRUE(podman);
    EXPECT_TRUE(podman->answered);
    row = portRow();
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->container) << PortRowView::detailTexts(*row).join(QStringLiteral(" ")).toStdString();
    EXPECT_EQ(row->container->name, containerName);

    // The service stopped: its socket is held, nothing answers. Its card
    // says it did not answer in time, not that it is not running; the row
    // keeps the container it last named, without offering to stop it.
    ASSERT_TRUE(service->signal(SIGSTOP));
    const auto stoppedAt = std::chrono::steady_clock::now();
    pass();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    podman = runtime("Podman (rootless)");
    ASSERT_TRUE(podman) << "the stopped service's runtime is not listed";
    EXPECT_EQ(RuntimeCard::caseOf(*podman), RuntimeCard::Case::measurable);
    EXPECT_EQ(podman->error, "Could not read the runtime (it did not answer in time).");
    row = portRow();
    ASSERT_TRUE(row);
    const QString stopped = PortRowView::detailTexts(*row).join(QStringLiteral(" "));
    std::printf("service stopped (pass of %.1f s): %s / %s\n", seconds, podman->error.value_or("").c_str(),
                stopped.toStdString().c_str());
    EXPECT_FALSE(stopped.contains(falseClaim));
    EXPECT_TRUE(row->container && row->container->name == containerName) << stopped.toStdString();
    EXPECT_FALSE(PortRowView::runtimeOf(*row, model->runtimes()).has_value());
    ASSERT_TRUE(service->signal(SIGCONT));
}

} // namespace
