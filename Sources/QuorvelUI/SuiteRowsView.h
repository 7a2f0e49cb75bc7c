#pragma once
// The suite list of the popover and the expanded floating bar: one entry per
// row of the participant, a running app with its level mark and metrics
// (and an "Open" button when asked for), an app that stopped with the words
// "not running". Drawn again whenever the participant's rows change.

#include "QuorvelUI/SuiteModel.h"

#include <QColor>
#include <QWidget>

class QVBoxLayout;

namespace QuorvelUI {

class SuiteRowsView : public QWidget {
    Q_OBJECT
public:
    SuiteRowsView(SuiteModel& suite, bool showsOpen, QWidget* parent = nullptr);

    bool showsOpen() const { return showsOpen_; }

    // The text styles the suite's views share.
    static QFont headlineFont(const QFont& base);
    static QFont captionFont(const QFont& base, int weight = QFont::Normal);
    // base grown (or shrunk, for a negative value) by `points`, never below
    // `minimumPoints`, in the unit base is sized in: points, or pixels.
    static QFont resized(const QFont& base, double points, double minimumPoints);
    // The secondary text colour of a palette.
    static QColor secondaryColor(const QPalette& palette);

private:
    // Brings the entries up to date: in place where the apps and their
    // metrics are the same ones, else made anew.
    void rebuild();
    static QString shapeOf(const std::vector<QuorvelSuite::SuiteRow>& rows);
    void updateEntry(QWidget& entry, const QuorvelSuite::GlanceRecord& record);
    QWidget* runningEntry(const QuorvelSuite::GlanceRecord& record);
    QWidget* notRunningEntry(QuorvelSuite::SuiteApp app);
    // The first control after the rows that the Tab key reaches, or null.
    QWidget* nextStop();

    SuiteModel& suite_;
    bool showsOpen_;
    QVBoxLayout* layout_;
    QString shape_;
};

} // namespace QuorvelUI
