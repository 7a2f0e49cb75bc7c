#include "Platform/TerminateSignal.h"
#include "QuorvelProcess/ProcessReader.h"
#include "VardleCore/Stop/SignalSender.h"

namespace VardleCore {

std::int32_t LiveSignalSender::sendTerminate(const QuorvelProcess::ProcessIdentity& target) {
    const auto isSameProcess = [&target] {
        const auto info = QuorvelProcess::ProcessReader::bsdInfo(target.pid);
        return info && info->startTime == target.startTime && !info->isZombie();
    };
    return Platform::TerminateSignal::sendTerminate(target.pid, isSameProcess);
}

} // namespace VardleCore
