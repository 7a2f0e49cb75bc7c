/*
 * Fills a participant's environment with the toolkit, session bus and system log services of the
 * running desktop; lockRetrySeconds is not set here, so it keeps its default of 5 seconds.
 */
#include "Platform/Qt/QtDesktop.h"
#include "QuorvelUI/SuiteParticipant.h"
#include "QuorvelUI/SystemSuiteHost.h"

namespace QuorvelUI {

SuiteParticipantEnvironment SuiteParticipantEnvironment::live() {
    SuiteParticipantEnvironment env;
    env.loop = Platform::qtMainLoop();
    env.watcher = Platform::qtFolderWatcher();
    env.bus = Platform::sessionOpenRequestBus();
    env.system = Platform::qtSystemEvents();
    env.log = Platform::systemLogger("com.quorvel.suite", "participant");
    env.lockLog = Platform::systemLogger("com.quorvel.kit", "suite.lock");
    env.makeHost = systemSuiteHostMaker();
    return env;
}

} // namespace QuorvelUI
