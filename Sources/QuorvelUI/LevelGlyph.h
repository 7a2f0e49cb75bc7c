#pragma once
// The small level mark of the suite list and the floating bar: the notice
// or alert symbol in the level's colour, at the height of the surrounding
// text; nothing at all, taking no room, for ok.

#include "QuorvelSuite/GlanceRecord.h"

#include <QWidget>

namespace QuorvelUI {

class LevelGlyph : public QWidget {
    Q_OBJECT
public:
    explicit LevelGlyph(QuorvelSuite::GlanceLevel level, QWidget* parent = nullptr);

    QuorvelSuite::GlanceLevel level() const { return level_; }
    void setLevel(QuorvelSuite::GlanceLevel level);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuorvelSuite::GlanceLevel level_;
};

} // namespace QuorvelUI
