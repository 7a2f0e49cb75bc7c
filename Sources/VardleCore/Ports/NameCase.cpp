/*
 * Passes names to Common's case mapping, so comparisons share one rule.
 */
#include "VardleCore/Ports/NameCase.h"

#include "Common/CaseMapping.h"

namespace VardleCore {

std::string lowerCasedName(std::string_view text) { return Common::lowercased(text); }

} // namespace VardleCore
