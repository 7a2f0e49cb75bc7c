// libFuzzer target: any bytes as the stored alert settings. Decoding ends in
// settings or an error; settings write back as text that decodes to them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VardleCore/Reports/AlertSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = VardleCore::AlertSettings::fromJsonText(text);
    if (!settings) return 0;
    const auto again = VardleCore::AlertSettings::fromJsonText(settings->jsonText());
    if (!again || !(*again == *settings)) std::abort();
    return 0;
}
