#pragma once
// The lines of a history day file, read in pieces: every line without its
// line feed, empty lines dropped, the unfinished last line included. Only an
// unfinished line is held, so memory stays bounded whatever the file's size:
// a line longer than the limit is not a record and is skipped unread up to
// its line feed.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace VardleCore::DayFileLines {

// read(into, room) puts up to room bytes at into and returns how many: 0 at
// the end, below 0 on a failure (which ends the reading like the end does).
// visit(line) gets every line of 1 to lineLimit bytes, in order.
template <class Read, class Visit>
void forEach(Read&& read, std::size_t pieceSize, std::size_t lineLimit, Visit&& visit) {
    std::string buffer;
    std::size_t lineStart = 0;
    bool skipping = false; // inside a line over the limit
    for (;;) {
        // Keep the unfinished line, drop what was handed over.
        if (lineStart > 0) {
            buffer.erase(0, lineStart);
            lineStart = 0;
        }
        const std::size_t old = buffer.size();
        buffer.resize(old + pieceSize);
        const ssize_t got = read(buffer.data() + old, pieceSize);
        if (got <= 0) {
            buffer.resize(old);
            break;
        }
        buffer.resize(old + static_cast<std::size_t>(got));
        std::size_t from = old;
        for (std::size_t end = buffer.find('\n', from); end != std::string::npos; end = buffer.find('\n', from)) {
            if (!skipping && end > lineStart && end - lineStart <= lineLimit) {
                visit(std::string_view(buffer).substr(lineStart, end - lineStart));
            }
            skipping = false;
            lineStart = end + 1;
            from = lineStart;
        }
        if (skipping || buffer.size() - lineStart > lineLimit) {
            // Too long to be a record: forget it and skip to its end.
            skipping = true;
            buffer.clear();
            lineStart = 0;
        }
        // A piece read and handed over leaves little behind; give back the
        // room a long line took.
        if (buffer.capacity() > 4 * pieceSize && buffer.size() - lineStart < pieceSize) {
            std::string(std::string_view(buffer).substr(lineStart)).swap(buffer);
            lineStart = 0;
        }
    }
    if (!skipping && lineStart < buffer.size()) visit(std::string_view(buffer).substr(lineStart));
}

} // namespace VardleCore::DayFileLines
