#pragma once
// The two headless modes: one JSON report on standard output, then exit.

#include <string_view>

#include "Common/Json.h"

namespace QuorvelVardle {

struct HeadlessCommands {
    // Prints every listening TCP port of one scan, one seven-member object
    // per row, as emit prints a document, and ends the process as emit does.
    // The rows are written one by one and printed a part at a time: neither
    // they nor the whole text are ever held.
    [[noreturn]] static void emitPorts();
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

private:
    // Prints one part of a document. When standard output cannot take it,
    // ends the process as emit does after a failed write.
    static void emitPart(std::string_view part);
};

} // namespace QuorvelVardle
