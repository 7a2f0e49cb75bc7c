#pragma once
// Decides which history records are written: a record whose set of ports
// differs from that of the last record written, and otherwise one once the
// interval has passed since it. Agent sessions do not count.

#include <optional>
#include <unordered_set>

#include "VardleCore/Reports/HistoryRecord.h"

namespace VardleCore {

class HistoryRecorder {
public:
    using Signature = std::unordered_set<HistoryPort>;

    explicit HistoryRecorder(double intervalSeconds) : interval_(intervalSeconds) {}

    // True when the record is due, its time and set of ports then kept as
    // the reference; false, changing nothing, otherwise.
    bool shouldRecord(const HistoryEntry& entry);

private:
    double interval_;
    std::optional<Common::TimePoint> lastTime;
    std::optional<Signature> lastSignature;
};

} // namespace VardleCore
