#pragma once
// Small helpers the views share to make their texts: a label in a font and a
// tone, and a label that cuts its text in the middle (or at the end) so that
// it fits a number of lines, keeping both ends visible.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace QuorvelVardle {

// The text colours of the views: the primary and the secondary text colour
// of the current appearance.
enum class Tone { primary, secondary };

QColor toneColor(Tone tone);
// Sets the colour the widget draws its text with.
void setTextColor(QWidget* widget, const QColor& color);

QLabel* makeLabel(const QString& text, const QFont& font, Tone tone = Tone::primary, QWidget* parent = nullptr);
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// A label whose text wraps onto as many lines as it needs.
QLabel* makeWrappingLabel(const QString& text, const QFont& font, Tone tone = Tone::primary,
                          QWidget* parent = nullptr);

// A label of at most maxLines lines. Text that does not fit loses characters
// in the middle (or at the end), replaced by one "…"; the full text stays
// available as fullText() and as the tool tip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, int maxLines = 1, Qt::TextElideMode mode = Qt::ElideMiddle,
                         QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    // The text as shown at the current width, lines joined by "\n".
    QString shownText() const { return text(); }

    // The text fitted into width pixels and at most maxLines lines of font,
    // lines joined by "\n".
    static QString fit(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    QString full_;
    int maxLines_ = 1;
    Qt::TextElideMode mode_ = Qt::ElideMiddle;
};

} // namespace QuorvelVardle
