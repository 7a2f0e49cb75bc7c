#pragma once
// The content of the floating bar: a header with the suite's mark, the word
// "Quorvel" and the expand button; collapsed, one compact line per suite
// app; expanded, the full suite list in a scroll area. White on the suite's
// ink, dark whatever the desktop's appearance. The expanded state is the
// shared settings' floatingExpanded; the button flips it by assigning a
// copy of the settings.

#include "QuorvelUI/SuiteModel.h"

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace QuorvelUI {

class SuiteFloatingBar : public QWidget {
    Q_OBJECT
public:
    explicit SuiteFloatingBar(SuiteModel& suite, QWidget* parent = nullptr);

    QToolButton* expandButton() const { return button_; }
    // The compact line's value text: the first two metric values of the
    // record, joined by two blanks.
    static QString compactValues(const QuorvelSuite::GlanceRecord& record, const QLocale& locale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* compactLine(const QuorvelSuite::SuiteRow& row, QWidget* parent);

    SuiteModel& suite_;
    QToolButton* button_;
    QWidget* body_ = nullptr;
    bool shownExpanded_ = false;
    QVBoxLayout* layout_;
};

} // namespace QuorvelUI
