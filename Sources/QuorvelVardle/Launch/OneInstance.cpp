#include "QuorvelVardle/Launch/OneInstance.h"

#include <thread>

#include <fmt/format.h>

#include "Platform/RuntimeFolder.h"

namespace QuorvelVardle {

namespace {

using Clock = std::chrono::steady_clock;

// How often a launch looks again while the instance holds the lock but does
// not listen yet (it is starting) or any more (it is ending).
constexpr auto retryPause = std::chrono::milliseconds(25);

} // namespace

OneInstance::Claim OneInstance::claim(const std::string& folder, const std::optional<LaunchHandover::Request>& request,
                                      const std::function<bool()>& stop, Clock::duration wait) {
    const std::string lockPath = folder + "/" + lockName;
    const std::string socketPath = folder + "/" + LaunchHandover::socketName;
    const auto deadline = Clock::now() + wait;
    std::optional<std::int32_t> lastPeer;
    while (true) {
        auto lock = Platform::InstanceLock::take(lockPath);
        if (lock) {
            Instance instance;
            instance.lock.emplace(std::move(*lock));
            instance.handover = LaunchHandover::listen(socketPath);
            return instance;
        }
        if (lock.error() == Platform::InstanceLock::Problem::unavailable) {
            return OnItsOwn{fmt::format("cannot lock {}", lockPath)};
        }
        if (!request) return OnItsOwn{};
        if (stop && stop()) return Stopped{};
        const auto outcome = LaunchHandover::handOver(*request, socketPath, deadline, stop);
        if (outcome.peerPid) lastPeer = outcome.peerPid;
        switch (outcome.kind) {
        case LaunchHandover::Outcome::Kind::answered: return HandedOver{};
        case LaunchHandover::Outcome::Kind::foreignPeer: return ForeignPeer{outcome.peerUid.value_or(0)};
        case LaunchHandover::Outcome::Kind::noAnswer:
            if (stop && stop()) return Stopped{};
            return NoAnswer{lastPeer ? lastPeer : Platform::InstanceLock::holder(lockPath)};
        case LaunchHandover::Outcome::Kind::notListening: break;
        }
        if (Clock::now() >= deadline) return NoAnswer{lastPeer ? lastPeer : Platform::InstanceLock::holder(lockPath)};
        std::this_thread::sleep_for(retryPause);
    }
}

OneInstance::Claim OneInstance::claim(const std::optional<LaunchHandover::Request>& request,
                                      const std::function<bool()>& stop) {
    // The lock and the socket live side by side: where the runtime folder's
    // path leaves no room for the socket, both go to the fallback folder, so
    // every launch finds them in the same place.
    const auto folder = Platform::RuntimeFolder::privateFolder(fallbackFolderName, LaunchHandover::socketName);
    if (!folder) return OnItsOwn{folder.error().description()};
    return claim(*folder, request, stop);
}

std::string OneInstance::noAnswerLine(const std::optional<std::int32_t>& pid) {
    if (!pid) return "Quorvel Vardle is already running but does not answer.";
    return fmt::format("Quorvel Vardle is already running (pid {}) but does not answer.", *pid);
}

} // namespace QuorvelVardle
