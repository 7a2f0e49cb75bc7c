#pragma once
// Small helpers the views share to make their texts: a label in a font and a
// tone, and a label that cuts its text in the middle (or at the end) so that
// it fits a number of lines, keeping both ends visible.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QTextEdit>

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

class ElidedLabel;
// A one-line label for a name in a row: as wide as its text while there is
// room, cut in the middle when the row is narrower, never wider than the row.
ElidedLabel* makeNameLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
ElidedLabel* makeNameLabel(const QString& text, const QFont& font, Tone tone = Tone::primary,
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
    // lines joined by "\n". Lines break between words and after a word's
    // hyphens; a word is broken inside only when a part of it between such
    // breaks is alone wider than a line. With fillLines such a part (a long
    // program name) starts on the line where the text before it ends rather
    // than on a line of its own, and fills each line it takes.
    static QString fit(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode,
                       bool fillLines = false);

    // Several lines (maxLines above 1) filled as fit() does with fillLines.
    void setFillsLines(bool fills);

    // The height that shows lines lines of text in font with every glyph
    // whole, descenders and underscores included.
    static int linesHeight(const QFont& font, const QString& text, int lines);
    // How many pixel rows a plain label of font needs below its own line
    // box so that underscores and descenders show whole.
    static int overhang(const QFont& font);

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
    bool fillsLines_ = false;
};

// A plain text shown whole: it wraps at word boundaries, and anywhere inside
// a word too long for a line (a command line with long ids), and grows to as
// many lines as it needs, or up to a height limit beyond which it scrolls.
// It can be selected with the mouse and the keyboard and copied, all of it
// whatever part shows; it cannot be edited.
class WrappingText : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappingText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString plainText() const { return toPlainText(); }
    // The lines as laid out at the current width, joined by "\n".
    QStringList shownLines() const;

    // At most this many pixels high; 0 (the default) for no limit. A text
    // higher than its limit scrolls inside, with a scroll bar.
    void setHeightLimit(int pixels);
    int heightLimit() const { return limit_; }
    // The height that shows every line at width, whatever the limit.
    int wholeHeightForWidth(int width) const;
    // The height of lines lines of its text.
    int linesHeight(int lines) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int limit_ = 0;
    // The whole height at the widths asked for, worked out once each:
    // laying out a long command again at every question of the layout is slow.
    mutable QHash<int, int> measured_;
};

} // namespace QuorvelVardle
