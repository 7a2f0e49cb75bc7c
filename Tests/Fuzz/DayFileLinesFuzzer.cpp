// libFuzzer target: the day-file line reader over any bytes, read in pieces
// of any size and handed out by reads of any length. Its lines must be those
// of a plain split of the whole text: every line of 1 to lineLimit bytes, in
// order, the unfinished last one included.
//
// Input: byte 0 the piece size (1 to 64), byte 1 the line limit (0 to 255),
// byte 2 the seed of the read lengths, the rest the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "VardleCore/Reports/DayFileLines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t pieceSize = 1 + data[0] % 64;
    const std::size_t lineLimit = data[1];
    std::uint32_t lengths = data[2] * 2654435761U + 1;
    const std::string_view file(reinterpret_cast<const char*>(data + 3), size - 3);

    std::vector<std::string> expected;
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = std::min(file.find('\n', start), file.size());
        const std::size_t length = end - start;
        if (length >= 1 && length <= lineLimit) expected.emplace_back(file.substr(start, length));
        start = end + 1;
    }

    std::size_t offset = 0;
    const auto read = [&](char* into, std::size_t room) -> ssize_t {
        // Short reads of varying length, as a pipe or a slow disk gives them.
        lengths = lengths * 1103515245U + 12345U;
        const std::size_t wanted = 1 + (lengths >> 16) % room;
        const std::size_t count = std::min(wanted, file.size() - offset);
        std::memcpy(into, file.data() + offset, count);
        offset += count;
        return static_cast<ssize_t>(count);
    };
    std::vector<std::string> lines;
    VardleCore::DayFileLines::forEach(read, pieceSize, lineLimit, [&](std::string_view line) {
        if (line.empty() || line.size() > lineLimit || line.find('\n') != std::string_view::npos) std::abort();
        lines.emplace_back(line);
    });
    if (lines != expected) std::abort();
    return 0;
}
