#pragma once
// Reads every record a history store holds up to a time, one at a time, and
// summarises them: the benchmarks' measure of the streaming read. Sets the
// counters "records" and "peakMiB".

#include <algorithm>
#include <cstddef>

#include <benchmark/benchmark.h>

#include "Common/Calendar.h"
#include "PeakMemory.h"
#include "VardleCore/Reports/HistoryStore.h"
#include "VardleCore/Reports/HistorySummary.h"

namespace BenchmarkSupport {

inline void streamAndSummarise(benchmark::State& state, const VardleCore::HistoryStore& store, Common::TimePoint now) {
    double peak = 0;
    std::size_t records = 0;
    for (auto _ : state) {
        resetPeakMemory();
        VardleCore::HistorySummary::Builder builder(store.calendar());
        records = 0;
        store.forEachRecord(now, [&](const VardleCore::HistoryEntry& entry) {
            builder.add(entry);
            ++records;
        });
        const VardleCore::HistorySummary summary = builder.finish();
        benchmark::DoNotOptimize(summary);
        peak = std::max(peak, peakMemoryMiB());
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["peakMiB"] = peak;
}

} // namespace BenchmarkSupport
