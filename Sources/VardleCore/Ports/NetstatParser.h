#pragma once
// Listeners read from the text of "netstat -anv -p tcp" (the listeners that
// the socket reader cannot see, in practice other users' processes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VardleCore/Ports/ReportedListener.h"

namespace VardleCore {

// One listener line: its processName as netstat prints it (it may hold
// blanks and colons).
using NetstatListener = ReportedListener;

struct NetstatParser {
    // Every listener line of an output, in output order; no de-duplication.
    static std::vector<NetstatListener> listeners(std::string_view output);
    // One line, or absent when it is not a listener line.
    static std::optional<NetstatListener> parse(std::string_view line);
    // "address.port" cut at its last dot; absent without a dot or a valid port.
    static std::optional<std::pair<std::string, std::uint16_t>> splitAddress(std::string_view text);
};

} // namespace VardleCore
