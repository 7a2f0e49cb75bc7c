#pragma once
// The real engines a test run starts (scripts/docker-engine, run by CTest as
// the ContainerEngines fixture), and the docker CLI pointed at them.
//
// Use: QV_REQUIRE_ENGINE(socket, "docker") at the top of a test: it skips the
// test, with the reason, where that engine is not there.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <optional>
#include <sstream>
#include <string>

#include "Support/LiveRequirement.h"
#include <vector>

extern char** environ;

namespace EngineTesting {

struct TestEngine {
    std::optional<std::string> socket; // the engine's socket path
    std::string whyNot;                // why there is none
};

// "docker" or "podman".
inline TestEngine testEngine(const std::string& name) {
    const std::string state = std::string(QV_BINARY_DIR) + "/test-engines/";
    auto firstLine = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream file(path);
        std::string line;
        if (file && std::getline(file, line) && !line.empty()) return line;
        return std::nullopt;
    };
    if (auto socket = firstLine(state + name + ".socket")) return {socket, {}};
    if (auto reason = firstLine(state + name + ".skip")) return {std::nullopt, *reason};
    return {std::nullopt, "no " + name + " engine was started for this run (ctest starts one; by hand: "
                              "scripts/docker-engine start " + state + ")"};
}

#define QV_REQUIRE_ENGINE(socketVariable, name)                                             \
    const ::EngineTesting::TestEngine qvEngine_##socketVariable = ::EngineTesting::testEngine(name); \
    if (!qvEngine_##socketVariable.socket) {                                                 \
        QV_LIVE_UNAVAILABLE(name << " engine: " << qvEngine_##socketVariable.whyNot); \
    }                                                                                        \
    const std::string socketVariable = *qvEngine_##socketVariable.socket

// The engine refuses a disk-usage read while another one runs, and the tests
// of a run read it in parallel: ask again for a while before taking a failure.
template <class Read>
auto settledRead(Read read) {
    auto result = read();
    for (int attempt = 0; attempt < 50 && !result.has_value(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = read();
    }
    return result;
}

struct CommandResult {
    int status = -1;
    std::string output; // standard output only
};

// Runs a program (found on PATH) with its arguments, no shell; standard error
// goes to the test's own.
inline CommandResult runCommand(const std::vector<std::string>& arguments) {
    CommandResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeFds[0]);
    return result;
}

// The docker CLI against one engine socket.
inline CommandResult dockerCLI(const std::string& socket, std::vector<std::string> arguments) {
    // The CLI reads its settings from a folder of the run, never the user's.
    arguments.insert(arguments.begin(), {"env", "DOCKER_CONFIG=" + std::string(QV_BINARY_DIR) + "/test-engines/cli",
                                         "docker", "-H", "unix://" + socket});
    return runCommand(arguments);
}

inline std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

} // namespace EngineTesting
