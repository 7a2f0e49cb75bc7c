#pragma once
// For the live tests that run in network, mount and process namespaces of
// their own (their CTest entries start them under unshare): the check that
// they do, the machine's engine sockets covered there, and the engine script.

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/FileContents.h"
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

} // namespace OwnNamespaces
