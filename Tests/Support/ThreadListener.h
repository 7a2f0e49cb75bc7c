#pragma once
// qv-thread-listener (Programs/ThreadListener.cpp), a listener kept by a
// thread other than the main one, started in one of its modes (optionally as
// another account, with more threads that only wait) and read up to its
// "ready": its process and port.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "Support/ChildProcess.h"

namespace TestSupport {

struct ThreadListener {
    ChildProcess child;
    std::uint16_t port = 0; // 0 when it did not say
};

inline ThreadListener startThreadListener(const std::string& program, const std::string& mode,
                                          std::optional<uid_t> account = std::nullopt, int waiters = 0) {
    ChildOptions options;
    options.argv = {program, mode, std::to_string(waiters)};
    if (account) options.asUser = std::pair{*account, static_cast<gid_t>(*account)};
    options.stdinPipe = options.stdoutPipe = true;
    options.workingDirectory = "/";
    ThreadListener listener{ChildProcess(std::move(options))};
    while (auto line = listener.child.readLine()) {
        if (line->starts_with("port ")) listener.port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
        if (*line == "ready") break;
    }
    return listener;
}

// Reads its lines up to one that is line.
inline void readUntil(ThreadListener& listener, const std::string& line) {
    while (auto read = listener.child.readLine()) {
        if (*read == line) return;
    }
}

} // namespace TestSupport
