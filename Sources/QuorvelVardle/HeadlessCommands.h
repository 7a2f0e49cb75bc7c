#pragma once
// The two headless modes: one JSON report on standard output, then exit.

#include <string>
#include <string_view>

#include "Common/Json.h"

namespace QuorvelVardle {

struct HeadlessCommands {
    // Every listening TCP port of one scan, one seven-member object per row,
    // as the document emit prints: written row by row, never held as a value.
    static std::string ports();
    // Every running runtime whose engine answers, one thirteen-member object each.
    static Common::Json containers();
    // Prints the value pretty-printed with sorted keys ("{}" when it cannot be
    // encoded), then one line feed, and ends the process. The exit status is 0
    // unless standard output could not take the whole document: then it is 1,
    // after one line on standard error with the reason.
    [[noreturn]] static void emit(const Common::Json& value);
    // Prints a document already written, then one line feed, and ends the
    // process, with the same exit status.
    [[noreturn]] static void emitText(std::string_view document);
};

} // namespace QuorvelVardle
