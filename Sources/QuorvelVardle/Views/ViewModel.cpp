/*
 * Reads the search text for the views: the port lookup parses the trimmed text, so blanks around a
 * number do not matter.
 */
#include "QuorvelVardle/Views/ViewModel.h"

#include <QString>

#include "Common/Text.h"
#include "QuorvelVardle/App/LaunchOptions.h"

namespace QuorvelVardle {

QString ViewModel::trimmedSearch(const std::string& search) {
    return QString::fromStdString(Common::trimSpaceSeparators(search));
}

std::optional<std::uint16_t> ViewModel::searchedPort(const std::string& search) {
    return LaunchOptions::portNumber(trimmedSearch(search).toStdString());
}

} // namespace QuorvelVardle
