#pragma once
// Live agent processes for tests: the fake agent program (Fixtures/FakeAgent.c)
// compiled into a temporary folder and copied to the paths where the agents
// are installed below a temporary home folder.

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "VardleCore/Agents/AgentCatalog.h"
#include "VardleCore/Agents/LiveAgentSource.h"
#include "VardleCore/Agents/SessionBuilder.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace AgentsTesting {

class FakeAgents {
public:
    FakeAgents() {
        home = temp.makeDirectory("home");
        program = temp.file("bin/fake-agent");
        temp.makeDirectory("bin");
        TestSupport::ChildOptions compile;
        compile.argv = {"cc", "-O1", "-o", program, std::string(QV_FIXTURES_DIR) + "/FakeAgent.c"};
        TestSupport::ChildProcess compiler(std::move(compile));
        const auto status = compiler.wait(std::chrono::seconds(60));
        if (!status || *status != 0) throw std::runtime_error("cannot compile the fake agent");
        worker = install(temp.file("bin/worker"));
    }

    // Copies the fake agent to path (made executable, parents created).
    std::string install(const std::string& path) const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string installInHome(const std::string& relative) const { return install(home + "/" + relative); }

    // Starts argv with pipes, in folder when given.
    static TestSupport::ChildProcess start(std::vector<std::string> argv, std::optional<std::string> folder = {}) {
        TestSupport::ChildOptions options;
        options.argv = std::move(argv);
        options.workingDirectory = std::move(folder);
        options.stdinPipe = true;
        options.stdoutPipe = true;
        return TestSupport::ChildProcess(std::move(options));
    }

    // Reads count "ready PID" lines; the pids in the order read.
    static std::vector<pid_t> awaitReady(TestSupport::ChildProcess& child, std::size_t count) {
        std::vector<pid_t> pids;
        while (pids.size() < count) {
            const auto line = child.readLine(std::chrono::seconds(20));
            if (!line) break;
            if (line->starts_with("ready ")) pids.push_back(std::stoi(line->substr(6)));
        }
        return pids;
    }

    VardleCore::SessionBuilder builder() const {
        return VardleCore::SessionBuilder(VardleCore::AgentCatalog(home), VardleCore::ProjectResolver(home, true),
                                          static_cast<std::uint32_t>(::getuid()));
    }

    // The session whose root is pid, if any.
    static std::optional<VardleCore::AgentSession> sessionOf(const std::vector<VardleCore::AgentSession>& sessions,
                                                            pid_t pid) {
        for (const auto& session : sessions) {
            if (session.root.pid() == pid) return session;
        }
        return std::nullopt;
    }

    static std::set<pid_t> childPIDs(const VardleCore::AgentSession& session) {
        std::set<pid_t> pids;
        for (const auto& child : session.children) pids.insert(child.pid());
        return pids;
    }

    TestSupport::TempDir temp{"qv-agents-"};
    std::string home;
    std::string program;
    std::string worker;
};

} // namespace AgentsTesting
