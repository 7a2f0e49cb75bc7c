/*
 * Wires the live environment, classifier, resolver and scanner together for one user. Construction
 * order matters: the scanner refers to the environment, so environment_ must stay declared before
 * scanner_.
 */
#include "VardleCore/Ports/LivePortScan.h"

#include <memory>
#include <utility>

#include "Platform/PrivacyFolders.h"
#include "Platform/ServicePrograms.h"
#include "VardleCore/Ports/CommandRunner.h"

namespace VardleCore {

namespace {
// The longest wait for netstat or launchctl, in seconds.
constexpr int commandTimeoutSeconds = 10;
} // namespace

// The flag is true with Full Disk Access, or without it where no folders are protected.
ProjectResolver liveProjectResolver(const std::string& home, bool fullDiskAccess) {
    return ProjectResolver(home, fullDiskAccess || !Platform::hasPrivacyProtectedFolders());
}

LivePortScan::LivePortScan(std::uint32_t uid, const std::string& home, ProjectResolver resolver,
                           LiveProcessEnvironment::Reads reads)
    : environment_(std::make_shared<SystemCommandRunner>(commandTimeoutSeconds), Platform::hasNetstatAndLaunchctl(),
                   reads),
      scanner_(environment_, ListenerClassifier(uid, home), std::move(resolver), uid) {}

} // namespace VardleCore
