/*
 * Ports are compared as a set, so their order and repeats don't matter, while a changed process,
 * exposure or project alone makes a record due.
 */
#include "VardleCore/Reports/HistoryRecorder.h"

namespace VardleCore {

bool HistoryRecorder::shouldRecord(const HistoryEntry& entry) {
    Signature signature(entry.ports.begin(), entry.ports.end());
    const bool due = !lastTime || !lastSignature || signature != *lastSignature ||
                     Common::secondsBetween(entry.time, *lastTime) >= interval_;
    if (!due) return false;
    lastTime = entry.time;
    lastSignature = std::move(signature);
    return true;
}

} // namespace VardleCore
