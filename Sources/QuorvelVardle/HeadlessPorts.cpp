#include "QuorvelVardle/HeadlessCommands.h"

namespace QuorvelVardle {

Common::Json HeadlessCommands::ports() {
    return Common::Json::array();
}

} // namespace QuorvelVardle
