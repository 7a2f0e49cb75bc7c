#pragma once
// One existence test of a path made by a child process, for paths on mounts
// that may not answer.
//
// A lookup the server of such a mount has read and never answers waits in the
// kernel without end: not even SIGKILL ends it, and while any thread of a
// process waits there the process cannot finish exiting (its descriptors,
// standard output included, stay open). So the test is never made by a thread
// of this process. The child shares this process's memory (no copy of it is
// made; on machines where it cannot, it gets a copy), runs on a small stack of
// its own with every signal blocked, closes every descriptor it inherited,
// then makes the one stat system call and writes its answer to the memory
// both share. It makes no library call (nothing of this process's per-thread
// state is touched). It is known by a pidfd: the caller waits on it with a
// bound, may leave it, and reaps it when it has ended; the memory it runs on
// is released only then.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "Platform/PathProbe.h"

namespace Platform::Linux {

class StatChild final : public PathProbe::Question {
public:
    // Starts the child; nothing when it cannot be started.
    static std::unique_ptr<StatChild> start(const std::string& path);
    // A child still running is left to run: its memory and pid stay until
    // this process ends.
    ~StatChild() override;
    StatChild(const StatChild&) = delete;
    StatChild& operator=(const StatChild&) = delete;

    std::optional<bool> answer() override;
    std::optional<bool> waitFor(std::chrono::milliseconds bound) override;

    int pid() const { return pid_; }

    struct Block; // the shared memory: the answer, the path, the stack

private:
    StatChild(Block* block, std::size_t size, int pidfd, int pid)
        : block_(block), size_(size), pidfd_(pidfd), pid_(pid) {}
    std::optional<bool> reapIfEnded(int waitMs);

    Block* block_;
    std::size_t size_;
    int pidfd_;
    int pid_;
    std::optional<bool> answer_;
};

} // namespace Platform::Linux
