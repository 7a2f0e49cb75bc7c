#pragma once
// qv-thread-listener (Programs/ThreadListener.cpp), a listener kept by a
// thread other than the main one, started in one of its modes (optionally as
// another account, with more threads that only wait) and read up to its
// "ready": its process and port.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "Support/ChildProcess.h"

namespace TestSupport {

struct ThreadListener {
    ChildProcess child;
    std::uint16_t port = 0; // the last it said; 0 when it did not say
    std::vector<std::uint16_t> ports; // every one it said
};

inline ThreadListener startThreadListener(const std::string& program, const std::string& mode,
                                          std::optional<uid_t> account = std::nullopt, int waiters = 0) {
    ChildOptions options;
    options.argv = {program, mode, std::to_string(waiters)};
    if (account) options.asUser = std::pair{*account, static_cast<gid_t>(*account)};
    options.stdinPipe = options.stdoutPipe = true;
    options.workingDirectory = "/";
    ThreadListener listener{ChildProcess(std::move(options)), 0, {}};
    while (auto line = listener.child.readLine()) {
        if (line->starts_with("port ")) {
            listener.port = static_cast<std::uint16_t>(std::stoul(line->substr(5)));
            listener.ports.push_back(listener.port);
        }
        if (*line == "ready") break;
    }
    return listener;
}

// The error kcmp is refused with in this run (QV_KCMP_REFUSED, set by
// qv-kcmp-refused: EPERM or ENOSYS), 0 where it is allowed.
inline int kcmpRefusal() {
    const char* refused = std::getenv("QV_KCMP_REFUSED");
    if (refused == nullptr) return 0;
    return std::strcmp(refused, "ENOSYS") == 0 ? ENOSYS : EPERM;
}

// What kcmp answers in this process: 0 where allowed, else its error.
inline int kcmpAnswer() {
    const pid_t self = ::getpid();
    return ::syscall(SYS_kcmp, self, self, KCMP_FILES, 0, 0) == 0 ? 0 : errno;
}

// Reads its lines up to one that is line.
inline void readUntil(ThreadListener& listener, const std::string& line) {
    while (auto read = listener.child.readLine()) {
        if (*read == line) return;
    }
}

} // namespace TestSupport
