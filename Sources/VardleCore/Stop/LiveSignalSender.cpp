#include "QuorvelProcess/ProcessReader.h"
#include "VardleCore/Stop/SignalSender.h"

#if defined(__linux__)
#include "Platform/Linux/PidfdSignal.h"
#else
#include <cerrno>
#include <csignal>
#endif

namespace VardleCore {

std::int32_t LiveSignalSender::sendTerminate(const QuorvelProcess::ProcessIdentity& target) {
    const auto isSameProcess = [&target] {
        const auto info = QuorvelProcess::ProcessReader::bsdInfo(target.pid);
        return info && info->startTime == target.startTime && !info->isZombie();
    };
#if defined(__linux__)
    return Platform::PidfdSignal::sendTerminate(target.pid, isSameProcess);
#else
    if (target.pid < 2) return EINVAL;
    if (!isSameProcess()) return ESRCH;
    return ::kill(target.pid, SIGTERM) == 0 ? 0 : errno;
#endif
}

} // namespace VardleCore
