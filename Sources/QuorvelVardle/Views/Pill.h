#pragma once
// The small capsule label for states and classes: the text in its colour,
// semibold at 11, padded 7 left and right and 2 above and below, on a
// capsule of the same colour at opacity 0.14.

#include <QColor>
#include <QString>
#include <QWidget>

namespace QuorvelVardle {

class Pill : public QWidget {
    Q_OBJECT
public:
    Pill(QString text, QColor color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    // The colour in the appearance now in use.
    QColor color() const;
    // The capsule's fill: the colour at 0.14 of its opacity.
    QColor capsuleColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace QuorvelVardle
