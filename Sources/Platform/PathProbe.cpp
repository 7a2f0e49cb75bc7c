#include "Platform/PathProbe.h"

#include <utility>

namespace Platform {

namespace {

// Answers kept at most; older ones are dropped first when there are more.
constexpr std::size_t knownLimit = 4096;

} // namespace

PathProbe::PathProbe(Parts parts) : parts_(std::move(parts)) {}

void PathProbe::record(Mount& mount, const std::string& path, bool present, Time now) {
    mount.lastAnswer = now;
    if (known_.size() >= knownLimit) {
        std::erase_if(known_, [&](const auto& entry) { return now - entry.second.at > answerLifetime; });
        if (known_.size() >= knownLimit) known_.clear();
    }
    known_[path] = Known{present, now};
}

PathPresence PathProbe::presence(const std::string& path) {
    const std::optional<std::string> key = parts_.slowMountOf(path);
    if (!key) return parts_.localExists(path) ? PathPresence::present : PathPresence::absent;
    const auto presenceOf = [](bool present) { return present ? PathPresence::present : PathPresence::absent; };

    std::unique_lock lock(mutex_);
    Mount& mount = mounts_[*key]; // map nodes stay where they are
    while (mount.waiting) {
        // Another caller waits for this mount's answer: wait with it (it
        // waits at most the bound), then take what it learnt.
        settled_.wait_for(lock, parts_.wait + std::chrono::milliseconds(100));
    }
    Time now = parts_.now();
    if (mount.pending) {
        const std::optional<bool> answered = mount.pending->answer();
        if (!answered) return PathPresence::notAnswering; // not asked again until it answers
        record(mount, mount.pendingPath, *answered, now);
        mount.pending.reset();
        mount.pendingPath.clear();
    }
    if (const auto found = known_.find(path); found != known_.end() && mount.lastAnswer &&
                                              now - *mount.lastAnswer <= mountFreshness &&
                                              now - found->second.at <= answerLifetime) {
        return presenceOf(found->second.present);
    }

    std::shared_ptr<Question> question = parts_.ask(path);
    if (!question) return PathPresence::absent; // cannot be asked: as a failed test always was
    mount.pending = question;
    mount.pendingPath = path;
    mount.waiting = true;
    lock.unlock();
    const std::optional<bool> answered = question->waitFor(parts_.wait);
    lock.lock();
    mount.waiting = false;
    settled_.notify_all();
    if (!answered) return PathPresence::notAnswering;
    now = parts_.now();
    record(mount, path, *answered, now);
    mount.pending.reset();
    mount.pendingPath.clear();
    return presenceOf(*answered);
}

} // namespace Platform
