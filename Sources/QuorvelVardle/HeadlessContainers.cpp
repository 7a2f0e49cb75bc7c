#include "QuorvelVardle/HeadlessCommands.h"

namespace QuorvelVardle {

Common::Json HeadlessCommands::containers() {
    return Common::Json::array();
}

} // namespace QuorvelVardle
