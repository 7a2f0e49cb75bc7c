/*
 * Turns suite values into short display strings. text picks a state word or a rounded number and
 * adds the unit, and accessibilityLabel joins such texts with their labels and the level's word.
 */
#include "QuorvelUI/SuiteFormat.h"

#include <QStringList>

#include <cmath>

namespace QuorvelUI {

using QuorvelSuite::GlanceLevel;
using QuorvelSuite::GlanceMetric;
using QuorvelSuite::StateWord;

QString SuiteFormat::stateWord(StateWord word) {
    QString shown = QString::fromUtf8(QuorvelSuite::rawValue(word));
    if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
    return shown;
}

QString SuiteFormat::number(double value, const QLocale& locale) {
    // Infinity and NaN keep the locale's own text, since the rounding and trimming below are meant
    // for digits.
    if (!std::isfinite(value)) return locale.toString(value);
    // Two decimals, halves to the even digit (the default rounding mode).
    double rounded = std::nearbyint(value * 100.0) / 100.0;
    // For example, -0.004 rounds to -0.0, which compares equal to 0.0 and is replaced by it.
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    QString text = locale.toString(rounded, 'f', 2);
    const QString decimal = locale.decimalPoint();
    const qsizetype point = text.lastIndexOf(decimal);
    if (point >= 0) {
        qsizetype end = text.size();
        while (end > point + decimal.size() && text[end - 1] == locale.zeroDigit()[0]) --end;
        // "1.50" loses one zero and stays "1.5"; "2.00" loses both, and the end then moves before
        // the separator, giving "2".
        if (end == point + decimal.size()) end = point;
        text.truncate(end);
    }
    return text;
}

QString SuiteFormat::text(const GlanceMetric& metric, const QLocale& locale) {
    if (const auto word = metric.value.stateValue()) return stateWord(*word);
    // A metric with neither a state nor a number is shown as 0.
    QString shown = number(metric.value.numberValue().value_or(0.0), locale);
    if (!metric.unit.empty()) shown += QChar(0x00A0) + QString::fromStdString(metric.unit);
    return shown;
}

QString SuiteFormat::accessibilityLabel(const std::vector<GlanceMetric>& metrics, GlanceLevel worst,
                                        const QLocale& locale) {
    QStringList parts{QStringLiteral("Quorvel suite")};
    for (const GlanceMetric& metric : metrics) {
        parts.append(QString::fromStdString(metric.label) + QLatin1Char(' ') + text(metric, locale));
    }
    parts.append(levelWord(worst));
    return parts.join(QStringLiteral(", "));
}

QString SuiteFormat::levelWord(GlanceLevel level) { return QString::fromUtf8(QuorvelSuite::rawValue(level)); }

} // namespace QuorvelUI
