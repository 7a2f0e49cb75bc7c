#pragma once
// One instance per user session, decided by an exclusive lock in the user's
// private runtime folder, never by a time-out. A launch that takes the lock
// is the instance: it listens for later launches at once. A launch asking
// only for a window that finds the lock held hands over to the instance and
// waits for its answer; it never becomes a second instance while the lock is
// held. A launch with any other option runs on its own when the lock is held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/InstanceLock.h"
#include "QuorvelVardle/Launch/LaunchHandover.h"

namespace QuorvelVardle {

class OneInstance {
public:
    // How long a launch waits for the instance to answer.
    static constexpr std::chrono::seconds answerWait{10};
    static constexpr const char* lockName = "quorvel-vardle.lock";
    static constexpr const char* fallbackFolderName = "quorvel-vardle";

    // This launch is the instance: it holds the lock and answers later
    // launches (the hand-over is absent when its socket could not be made).
    struct Instance {
        std::optional<Platform::InstanceLock> lock;
        std::unique_ptr<LaunchHandover> handover;
    };
    // The request was handed over and acknowledged: this launch ends, status 0.
    struct HandedOver {};
    // The instance holds the lock but did not answer in time: status 1.
    struct NoAnswer {
        std::optional<std::int32_t> pid;
    };
    // The socket belongs to another user: nothing was sent, status 1.
    struct ForeignPeer {
        std::uint32_t uid = 0;
    };
    // A launch with other options while an instance runs, or no private
    // runtime folder: it runs without taking part (problem says why, empty
    // when an instance simply runs).
    struct OnItsOwn {
        std::string problem;
    };
    // A quit signal came while waiting: status 0.
    struct Stopped {};
    using Claim = std::variant<Instance, HandedOver, NoAnswer, ForeignPeer, OnItsOwn, Stopped>;

    // Decides for a launch in `folder` (the private runtime folder, already
    // checked): `request` is what it hands over (nothing: a launch that runs
    // on its own when an instance runs). `stop` is asked while waiting.
    static Claim claim(const std::string& folder, const std::optional<LaunchHandover::Request>& request,
                       const std::function<bool()>& stop = nullptr,
                       std::chrono::steady_clock::duration wait = answerWait);

    // The same in the user's private runtime folder (Platform::RuntimeFolder),
    // one where the hand-over socket's path fits a socket address.
    static Claim claim(const std::optional<LaunchHandover::Request>& request, const std::function<bool()>& stop = nullptr);

    // The line a launch prints when the instance does not answer.
    static std::string noAnswerLine(const std::optional<std::int32_t>& pid);

    OneInstance() = delete;
};

} // namespace QuorvelVardle
