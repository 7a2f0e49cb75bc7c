#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Platform/HomeFolder.h"
#include "QuorvelVardle/HeadlessCommands.h"
#include "VardleCore/Ports/CommandRunner.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortScanner.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace QuorvelVardle {
namespace {

// Linux has no privacy-protected folders: the project search may look into
// every folder.
constexpr bool projectSearchHasFullDiskAccess = !VardleCore::systemHasNetstatAndLaunchctl;

} // namespace

Common::Json HeadlessCommands::ports() {
    const auto uid = static_cast<std::uint32_t>(::getuid());
    const std::string home = Platform::homeFolder();
    const VardleCore::LiveProcessEnvironment environment(std::make_shared<VardleCore::SystemCommandRunner>(10));
    const VardleCore::PortScanner scanner(environment, VardleCore::ListenerClassifier(uid, home),
                                          VardleCore::ProjectResolver(home, projectSearchHasFullDiskAccess), uid);

    Common::Json report = Common::Json::array();
    for (const auto& row : scanner.scan({})) {
        report.push_back({
            {"addressClass", std::string(VardleCore::rawValue(row.addressClass))},
            {"addresses", row.addresses},
            {"name", row.processName},
            {"owned", row.isOwnedByUser},
            {"pid", row.pid},
            {"port", row.port},
            {"role", std::string(row.role.caseName())},
        });
    }
    return report;
}

} // namespace QuorvelVardle
