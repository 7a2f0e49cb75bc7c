#include "QuorvelVardle/Views/ViewModel.h"

#include <QString>

#include "QuorvelVardle/LaunchOptions.h"

namespace QuorvelVardle {

namespace {

// The tab and the space separators; line breaks are not blanks here.
bool isHorizontalBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

} // namespace

QString ViewModel::trimmedSearch(const std::string& search) {
    const QString text = QString::fromStdString(search);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalBlank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

std::optional<std::uint16_t> ViewModel::searchedPort(const std::string& search) {
    return LaunchOptions::portNumber(trimmedSearch(search).toStdString());
}

} // namespace QuorvelVardle
