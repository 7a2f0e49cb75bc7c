// libFuzzer target: any bytes as one line of a history day file. A line that
// reads as a record writes back as a line that reads as the same record, and
// the direct reader of written lines agrees with the JSON reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VardleCore/Reports/HistoryRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    VardleCore::HistoryEntry direct;
    if (VardleCore::HistoryEntry::fromWrittenJsonLine(line, direct)) {
        const auto json = Common::parseJson(line);
        if (!json) std::abort();
        const auto general = VardleCore::HistoryEntry::fromJson(*json);
        if (!general || !(*general == direct)) std::abort();
    }
    const auto entry = VardleCore::HistoryEntry::fromJsonLine(line);
    if (!entry) return 0;
    // Values read from JSON are finite, so the record always writes.
    const auto written = entry->jsonLine();
    if (!written || written->empty() || written->back() != '\n') std::abort();
    if (written->find('\n') != written->size() - 1) std::abort();
    const auto again = VardleCore::HistoryEntry::fromJsonLine(std::string_view(*written).substr(0, written->size() - 1));
    if (!again || !(*again == *entry)) std::abort();
    return 0;
}
