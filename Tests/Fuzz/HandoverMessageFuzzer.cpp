// libFuzzer target: any bytes as what a later launch sent the running
// instance. Reading ends in a request or nothing; a request is written back
// as the very bytes read, and a request the launch side makes from its own
// arguments reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuorvelVardle/Launch/LaunchHandover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using QuorvelVardle::LaunchHandover;
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    if (const auto request = LaunchHandover::decode(received)) {
        if (LaunchHandover::encode(*request) != received) std::abort();
        if (request->open && request->open->size() > LaunchHandover::maxOpenLength) std::abort();
    }
    const auto asked = LaunchHandover::requestFor({"quorvel-vardle", "--open", std::string(received)});
    if (asked && LaunchHandover::decode(LaunchHandover::encode(*asked)) != asked) std::abort();
    return 0;
}
