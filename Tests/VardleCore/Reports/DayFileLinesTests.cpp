// The day-file line reader with small pieces and short reads: lines that
// span pieces, the line limit on both sides, empty lines and the unfinished
// last line.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "VardleCore/Reports/DayFileLines.h"

namespace VardleCore {
namespace {

// The lines of text read in reads of at most `chunk` bytes.
std::vector<std::string> lines(std::string_view text, std::size_t pieceSize, std::size_t limit, std::size_t chunk) {
    std::size_t offset = 0;
    const auto read = [&](char* into, std::size_t room) -> ssize_t {
        // Once offset reaches the end of text the third term is 0, so the reader is told 0 bytes,
        // which stands for the end of the file. The smallest of the three bounds also keeps memcpy
        // inside both buffers.
        const std::size_t count = std::min({room, chunk, text.size() - offset});
        std::memcpy(into, text.data() + offset, count);
        offset += count;
        return static_cast<ssize_t>(count);
    };
    std::vector<std::string> result;
    DayFileLines::forEach(read, pieceSize, limit, [&](std::string_view line) { result.emplace_back(line); });
    return result;
}

TEST(DayFileLines, LinesAcrossPiecesAndTheLimit) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        Lines expected;
    };
    const std::string long20(20, 'x');
    // The limit counts a line's bytes without its line end: with limit 4, "abcd" is handed over,
    // "abcde" is dropped and the unfinished "abc" after it still arrives.
    const Case cases[] = {
        {"plain lines", "ab\ncd\n", 8, {"ab", "cd"}},
        {"empty lines are dropped", "\n\nab\n\n\ncd\n\n", 8, {"ab", "cd"}},
        {"an unfinished last line counts", "ab\ncd", 8, {"ab", "cd"}},
        {"exactly at the limit", "abcd\nabcde\nabc", 4, {"abcd", "abc"}},
        {"a long line over many pieces is skipped whole", "a\n" + long20 + "\nb\n", 4, {"a", "b"}},
        {"a long unfinished last line is skipped", "a\n" + long20, 4, {"a"}},
        {"a zero limit hands over nothing", "a\nb", 0, {}},
        {"nothing at all", "", 8, {}},
    };
    for (const Case& c : cases) {
        // The expected lines must not depend on how the text is cut up, so each case runs with 5
        // piece sizes times 4 read sizes. The 20-byte line fits one piece of 64 but spans three
        // pieces of 7.
        for (const std::size_t piece : {1, 2, 3, 7, 64}) {
            for (const std::size_t chunk : {1, 2, 5, 1000}) {
                EXPECT_EQ(lines(c.text, piece, c.limit, chunk), c.expected)
                    << c.what << ", pieces of " << piece << ", reads of " << chunk;
            }
        }
    }
}

TEST(DayFileLines, AFailedReadEndsTheReadingLikeTheEnd) {
    int calls = 0;
    const auto read = [&](char* into, std::size_t) -> ssize_t {
        if (++calls > 1) return -1;
        std::memcpy(into, "ab\ncd", 5);
        // This reader ignores the room it is offered, so the piece size passed below must be at
        // least 5.
        return 5;
    };
    std::vector<std::string> result;
    DayFileLines::forEach(read, 16, 8, [&](std::string_view line) { result.emplace_back(line); });
    EXPECT_EQ(result, (std::vector<std::string>{"ab", "cd"}));
}

} // namespace
} // namespace VardleCore
