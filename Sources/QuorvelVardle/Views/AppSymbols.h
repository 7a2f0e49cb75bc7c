#pragma once
// The symbols the application's own views name beyond the suite's set:
// "network", "shippingbox", "cpu", "checkmark.circle.fill", "circle.dashed",
// "clock.arrow.circlepath", "square.and.arrow.up", "arrow.clockwise",
// "line.3.horizontal" (the desktop's usual "open menu" symbol).

#include <QString>

namespace QuorvelVardle::AppSymbols {

inline const QString network = QStringLiteral("network");
inline const QString shippingbox = QStringLiteral("shippingbox");
inline const QString cpu = QStringLiteral("cpu");
inline const QString checkmarkCircle = QStringLiteral("checkmark.circle.fill");
inline const QString dashedCircle = QStringLiteral("circle.dashed");
inline const QString clockArrowCirclepath = QStringLiteral("clock.arrow.circlepath");
inline const QString squareAndArrowUp = QStringLiteral("square.and.arrow.up");
inline const QString arrowClockwise = QStringLiteral("arrow.clockwise");
inline const QString line3Horizontal = QStringLiteral("line.3.horizontal");

// Registers them with the shared symbol table; safe to call more than once.
void registerAll();

} // namespace QuorvelVardle::AppSymbols
