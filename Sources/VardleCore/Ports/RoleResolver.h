#pragma once
// Refines the classifier's answer by who started the process: a program in an
// application bundle is part of the application only when the application
// runs it; a process that a launchd job of the user started (directly or
// through programs and non-interactive shells) is a background service of
// that job; one that an interactive shell started is the user's own.

#include <cstdint>
#include <optional>
#include <string>

#include "VardleCore/Ports/LaunchdJobs.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortModel.h"

namespace VardleCore {

class RoleResolver {
public:
    // Both are borrowed and must outlive the resolver.
    RoleResolver(const PortEnvironment& environment, const ListenerClassifier& classifier)
        : environment_(environment), classifier_(classifier) {}

    // The refined role of the process the facts describe; jobs is the launchd
    // table read once for the whole scan or stop. Never fails.
    ListenerRole role(const ListenerFacts& facts, const LaunchdJobs& jobs) const;

    // The walks go up at most this many ancestors.
    static constexpr int maximumSteps = 8;

private:
    bool isRunByItsApp(std::int32_t pid, const std::optional<std::string>& path, const LaunchdJobs& jobs) const;
    ListenerRole resolvePlain(std::int32_t pid, std::optional<std::uint16_t> port, const LaunchdJobs& jobs,
                              const ListenerRole& own) const;
    ListenerRole backgroundService(const std::string& label) const;

    const PortEnvironment& environment_;
    const ListenerClassifier& classifier_;
};

} // namespace VardleCore
