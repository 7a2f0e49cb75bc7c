#pragma once
// For the live tests that run in network, mount and process namespaces of
// their own (their CTest entries start them under unshare): the check that
// they do, the machine's engine sockets covered there, the engine script, and
// a fixture with a podman folder (private storage) and service of its own.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/FileContents.h"
#include "Support/LiveRequirement.h"
#include "VardleCore/Containers/EngineClient.h"
#include "VardleCore/Containers/TestEngines.h"

namespace OwnNamespaces {

inline const std::string engineScript = std::string(QV_SOURCE_DIR) + "/scripts/docker-engine";

// Empty only inside namespaces of the test's own: its network has nothing but
// loopback, and its root mount propagates nothing to the machine's.
inline std::string whyNot() {
    std::string line;
    std::istringstream devices(TestSupport::fileContents("/proc/self/net/dev"));
    for (int skipped = 0; skipped < 2 && std::getline(devices, line); ++skipped) {
    }
    while (std::getline(devices, line)) {
        const auto colon = line.find(':');
        const auto start = line.find_first_not_of(' ');
        if (colon == std::string::npos || line.substr(start, colon - start) != "lo") {
            return "the network holds more than loopback: " + line;
        }
    }
    std::istringstream mounts(TestSupport::fileContents("/proc/self/mountinfo"));
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == "/" && line.find(" shared:") != std::string::npos) return "the root mount is shared";
    }
    return {};
}

// scripts/docker-engine with these arguments.
inline EngineTesting::CommandResult script(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), engineScript);
    return EngineTesting::runCommand(arguments);
}

// Loopback up, and the machine's engine sockets covered (in this mount
// namespace only), so that the model never asks them.
inline void prepare() {
    ASSERT_EQ(EngineTesting::runCommand({"ip", "link", "set", "lo", "up"}).status, 0);
    for (const char* machineEngine : {"/run/docker.sock", "/var/run/docker.sock", "/run/podman/podman.sock"}) {
        if (::access(machineEngine, F_OK) == 0) {
            ASSERT_EQ(EngineTesting::runCommand({"mount", "--bind", "/dev/null", machineEngine}).status, 0);
        }
    }
}

// A test with a podman folder of its own, run only in its own CTest entry
// (entry), and refused where the namespaces are not its own. Its containers
// are removed and its service (started by serve) ended at the end.
class PodmanTest : public ::testing::Test {
protected:
    explicit PodmanTest(std::string entry) : entry_(std::move(entry)) {}

    void SetUp() override {
        if (!std::getenv("QV_OWN_NAMESPACES")) {
            GTEST_SKIP() << "runs in its own CTest entry (" << entry_ << "), in namespaces of its own";
        }
        const std::string why = whyNot();
        ASSERT_EQ(why, "") << "refusing to start: " << why;
        if (::access("/usr/bin/podman", X_OK) != 0) QV_LIVE_UNAVAILABLE("podman is not installed");
        ASSERT_NO_FATAL_FAILURE(prepare());
        char folderName[] = "/tmp/qvpn.XXXXXX";
        ASSERT_NE(::mkdtemp(folderName), nullptr);
        folder = folderName;
    }

    void TearDown() override {
        if (service) {
            service->signal(SIGCONT);
            service->terminate(std::chrono::seconds(20));
        }
        if (!folder.empty()) {
            script({"podman", folder, "rm", "-af", "-t", "0"});
            script({"clear-podman", folder});
        }
    }

    // Podman's service on the folder's storage at socket, answering within
    // 60 s or the test fails.
    void serve(const std::string& socket) {
        TestSupport::ChildOptions options;
        options.argv = {engineScript, "serve-podman", folder, socket};
        service.emplace(options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!VardleCore::EngineClient(socket, 5).version()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the podman service did not answer within 60 s";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string folder;
    std::optional<TestSupport::ChildProcess> service;

private:
    std::string entry_;
};

} // namespace OwnNamespaces
