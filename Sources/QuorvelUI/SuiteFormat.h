#pragma once
// The short texts the suite shows: the value text of one metric, the shared
// tray item's spoken description and the word for a level. Pure functions.

#include "QuorvelSuite/GlanceRecord.h"

#include <QLocale>
#include <QString>

#include <vector>

namespace QuorvelUI {

struct SuiteFormat {
    // A state word with its first letter upper-cased ("Paused"), without unit;
    // a number in the locale's separators and minus sign with at most two
    // decimals (halves to the even digit, no trailing zeros), then a no-break
    // blank and the unit when there is one.
    static QString text(const QuorvelSuite::GlanceMetric& metric, const QLocale& locale);
    // "Quorvel suite", then "<label> <value>" per metric, then the level word,
    // joined by ", ".
    static QString accessibilityLabel(const std::vector<QuorvelSuite::GlanceMetric>& metrics,
                                      QuorvelSuite::GlanceLevel worst, const QLocale& locale);
    // "ok", "notice", "alert".
    static QString levelWord(QuorvelSuite::GlanceLevel level);
    // A state word as shown: "On", "Off", ..., "None".
    static QString stateWord(QuorvelSuite::StateWord word);
    // The number part of text(): at most two decimals in the locale.
    static QString number(double value, const QLocale& locale);
};

} // namespace QuorvelUI
