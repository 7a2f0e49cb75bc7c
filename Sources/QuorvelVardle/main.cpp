// Program entry: the headless modes are tested first, before anything else is
// made; "--ports-json" wins over "--containers-json".

#include <algorithm>
#include <string_view>
#include <vector>

#include "QuorvelVardle/HeadlessCommands.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv, argv + argc);
    auto has = [&](std::string_view flag) {
        return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), flag) !=
               arguments.end();
    };
    if (has("--ports-json")) {
        QuorvelVardle::HeadlessCommands::emit(QuorvelVardle::HeadlessCommands::ports());
    }
    if (has("--containers-json")) {
        QuorvelVardle::HeadlessCommands::emit(QuorvelVardle::HeadlessCommands::containers());
    }
    return 0;
}
