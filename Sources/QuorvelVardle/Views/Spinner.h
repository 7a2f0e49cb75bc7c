#pragma once
// The small indeterminate progress spinner: twelve spokes with a bright one
// that turns while the spinner is shown.

#include <QBasicTimer>
#include <QWidget>

namespace QuorvelVardle {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    int phase() const { return phase_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int phase_ = 0;
    QBasicTimer timer_;
};

} // namespace QuorvelVardle
