#pragma once
// The programs that run another program and would start it again if it were
// stopped alone, and the test for a shell that only runs one command.

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "VardleCore/Ports/ProcessRef.h"

namespace VardleCore {

struct Runners {
    // The 13 runner program names, lower case.
    static const std::unordered_set<std::string>& names();
    // The 6 runner script file names, compared exactly.
    static const std::unordered_set<std::string>& scripts();
    // The 9 (program, word) pairs, in order: a command line that names the
    // program and, at or after it, the word.
    static const std::vector<std::array<std::string, 2>>& patterns();

    // Whether the process runs other programs and would start them again.
    static bool isRunner(const ProcessRef& ref);
    // Whether the process is a shell that runs a command or a script rather
    // than an interactive shell.
    static bool isCommandWrapper(std::string_view name, const std::vector<std::string>& commandLine);
};

} // namespace VardleCore
