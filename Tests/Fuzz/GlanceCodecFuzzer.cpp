// libFuzzer target: any bytes as a suite record file. Every file ends in a
// result; a valid record encodes again, and what it encodes to reads back and
// encodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QuorvelSuite/GlanceCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QuorvelSuite;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const GlanceReadResult result = GlanceCodec::decode(bytes, "vardle.json");
    (void)result.description();
    if (const GlanceRecord* record = result.record()) {
        const auto encoded = GlanceCodec::encode(*record);
        if (!encoded) std::abort();
        const GlanceReadResult again = GlanceCodec::decode(*encoded, "vardle.json");
        if (again.record() == nullptr) std::abort();
        const auto reencoded = GlanceCodec::encode(*again.record());
        if (!reencoded || *reencoded != *encoded) std::abort();
    }
    return 0;
}
