// libFuzzer target: any bytes as the suite's settings file. Decoding never
// fails; settings that encode read back as the same settings, and encoding
// them again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QuorvelSuite/SuiteSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using QuorvelSuite::SuiteSettings;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SuiteSettings settings = SuiteSettings::decode(bytes);
    if (settings.menuBarValues && settings.menuBarValues->size() > SuiteSettings::maxMenuBarValues) std::abort();
    const auto encoded = settings.encode();
    if (!encoded) return 0;
    const SuiteSettings again = SuiteSettings::decode(*encoded);
    const auto reencoded = again.encode();
    if (!reencoded || *reencoded != *encoded) std::abort();
    return 0;
}
