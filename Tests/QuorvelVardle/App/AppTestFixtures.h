/*
 * Builds filled-in ports, agent sessions, containers and runtimes from a few arguments, and
 * supplies a notifier that needs no desktop. The values are deterministic: start times are
 * computed from the pid, so equal arguments give equal identities in each call. Tests hand the
 * values to the code under test and afterwards read the public fields of the notifier.
 */
#pragma once
// Small values for the application tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "QuorvelVardle/App/Notifier.h"
#include "VardleCore/Agents/AgentSession.h"
#include "VardleCore/Containers/ContainerInfo.h"
#include "VardleCore/Containers/RuntimeDetector.h"
#include "VardleCore/Ports/PortModel.h"

namespace AppTestSupport {

inline VardleCore::PortRow row(std::uint16_t port, std::int32_t pid, std::string name,
                               std::optional<std::string> project = std::nullopt,
                               VardleCore::AddressClass addressClass = VardleCore::AddressClass::thisMacOnly) {
    VardleCore::PortRow row;
    row.port = port;
    row.pid = pid;
    // Pid 42 gives 1042, so rows with different pids also differ in start time.
    row.startTime = 1000 + static_cast<std::uint64_t>(pid);
    row.processName = std::move(name);
    row.addresses = {"127.0.0.1"};
    row.addressClass = addressClass;
    if (project) row.project = VardleCore::ProjectInfo{*project, true};
    row.isOwnedByUser = true;
    return row;
}

inline VardleCore::PortRow forwarder(std::uint16_t port, std::int32_t pid) {
    auto result = row(port, pid, "docker-proxy");
    result.role = VardleCore::ListenerRole::containerForwarder("Docker");
    return result;
}

// Pid 7 starts at 5007 here but at 1007 in row(), so a session and a port row with the same pid do
// not share an identity.
inline VardleCore::AgentSession session(std::int32_t pid, VardleCore::AgentTool tool = VardleCore::AgentTool::codex,
                                        std::optional<std::string> version = std::nullopt) {
    VardleCore::AgentSession session;
    session.tool = tool;
    session.version = std::move(version);
    session.root.identity = {pid, 5000 + static_cast<std::uint64_t>(pid)};
    session.root.name = "agent";
    session.startTime = session.root.identity.startTime;
    return session;
}

inline VardleCore::ContainerInfo container(std::string id, std::string state, std::optional<std::uint16_t> publicPort,
                                           std::string type = "tcp") {
    VardleCore::ContainerInfo info;
    info.id = std::move(id);
    // Reads info.id because id has already been moved from. An id of "abc" gives the name "/abc".
    info.names = {"/" + info.id};
    info.image = "busybox";
    info.state = std::move(state);
    // Without a public port the list stays empty; there is no entry for an unpublished port 80.
    if (publicPort) info.ports.push_back({std::string("0.0.0.0"), 80, publicPort, std::move(type)});
    return info;
}

inline VardleCore::RuntimeInfo runtime(std::string name, std::optional<std::string> socket, bool running = true) {
    VardleCore::RuntimeInfo info;
    // The name is used here before the next line moves it away; the two lines cannot be swapped.
    info.kind = VardleCore::RuntimeKind::context(name);
    info.displayName = std::move(name);
    info.socketPath = std::move(socket);
    info.isRunning = running;
    return info;
}

// A notifier that answers from a script and records what it was given.
class FakeNotifier final : public QuorvelVardle::Notifier {
public:
    struct Post {
        std::string kind;
        std::string title;
        std::string body;
    };
    std::vector<Post> posts;
    std::vector<bool> answers; // one per post, in order; true when it runs out
    int permissionRequests = 0;
    // The reply to requestPermission alone; post() does not consult it.
    bool permission = true;

    // Has no suspension point, and a QCoro task starts at once, so the post is recorded by the
    // time the call returns, awaited or not.
    QCoro::Task<bool> post(std::string kind, std::string title, std::string body) override {
        // Picked before the push, while posts.size() is still this post's index. With answers
        // {false}, the first post gives false and the second true.
        const bool answer = posts.size() < answers.size() ? answers[posts.size()] : true;
        posts.push_back({std::move(kind), std::move(title), std::move(body)});
        co_return answer;
    }
    QCoro::Task<bool> requestPermission() override {
        ++permissionRequests;
        co_return permission;
    }
};

} // namespace AppTestSupport
