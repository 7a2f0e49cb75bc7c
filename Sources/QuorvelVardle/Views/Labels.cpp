#include "QuorvelVardle/Views/Labels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

QColor toneColor(Tone tone) { return tone == Tone::secondary ? Theme::secondary() : Theme::primary(); }

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // Room below the last line for what the font draws under its descent.
    label->setContentsMargins(0, 0, 0, ElidedLabel::overhang(font));
    setTextColor(label, color);
    return label;
}

QLabel* makeLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent) {
    return makeLabel(text, font, toneColor(tone), parent);
}

QLabel* makeWrappingLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent) {
    QLabel* label = makeLabel(text, font, tone, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

namespace {

// How much of word, from its start, fits beside head within width: the
// length of the longest run of whole characters (grapheme clusters).
qsizetype fittingPrefix(const QString& head, const QString& word, const QFontMetricsF& metrics, qreal width) {
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        ends.push_back(end);
    }
    // The first end that no longer fits; the one before it is the answer.
    const auto past = std::partition_point(ends.begin(), ends.end(), [&](qsizetype end) {
        return metrics.horizontalAdvance(head + word.left(end)) <= width;
    });
    return past == ends.begin() ? 0 : *(past - 1);
}

// A word in the pieces a line may end after: each of its hyphens (one
// between two other characters) ends a piece, so that "worker-for-the-day"
// can break as "worker-" "for-" "the-" "day".
QStringList hyphenPieces(const QString& word) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 1; i + 1 < word.size(); ++i) {
        const QChar c = word[i];
        const bool hyphen = c == QLatin1Char('-') || c == QChar(0x2010);
        if (hyphen && word[i - 1] != c && word[i + 1] != c) {
            pieces << word.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    pieces << word.mid(start);
    return pieces;
}

// The lines of one paragraph at width, each line filled: lines break at
// blanks and after hyphens, and a word is broken inside only when a part of
// it between such breaks is alone wider than a line. Such a part begins on
// the line where the text before it ends (a long program name after "Stop ")
// and fills each line it takes.
QStringList filledLines(const QString& paragraph, const QFont& font, int width) {
    const QFontMetricsF metrics(font);
    const qreal room = std::max(width, 1);
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= room; };
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList lines;
    QString line;
    for (const QString& word : paragraph.split(blanks, Qt::SkipEmptyParts)) {
        bool wordStart = true;
        for (const QString& piece : hyphenPieces(word)) {
            // A blank before a word, nothing between the pieces of one.
            const QString gap = wordStart && !line.isEmpty() ? QStringLiteral(" ") : QString();
            wordStart = false;
            if (fits(line + gap + piece)) {
                line += gap + piece;
                continue;
            }
            if (fits(piece)) {
                lines << line;
                line = piece;
                continue;
            }
            // A piece wider than a whole line.
            QString head = line.isEmpty() ? QString() : line + gap;
            QString rest = piece;
            while (!fits(head + rest)) {
                qsizetype taken = fittingPrefix(head, rest, metrics, room);
                if (taken == 0 && head.isEmpty()) {
                    // Not even one character fits: it takes a line alone.
                    taken = std::max<qsizetype>(
                        1, QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, rest).toNextBoundary());
                }
                lines << (taken == 0 ? head.trimmed() : head + rest.left(taken));
                rest = rest.mid(taken);
                head.clear();
            }
            line = head + rest;
        }
    }
    if (!line.isEmpty() || lines.isEmpty()) {
        lines << line;
    }
    return lines;
}

// The lines of text laid out at width, breaking at word boundaries, and
// inside a word only where that word alone is wider than a line; with fill,
// such a word fills the lines from where it starts.
QStringList layoutLines(const QString& text, const QFont& font, int width, bool fill = false) {
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        if (fill) {
            lines << filledLines(paragraph, font, width);
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(width, 1));
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            any = true;
        }
        layout.endLayout();
        if (!any) {
            lines << QString();
        }
    }
    return lines;
}

QString cut(const QString& text, qsizetype keep, Qt::TextElideMode mode) {
    const QChar ellipsis(0x2026);
    if (mode == Qt::ElideRight) {
        return text.left(keep) + ellipsis;
    }
    const qsizetype head = (keep + 1) / 2;
    const qsizetype tail = keep - head;
    return text.left(head) + ellipsis + text.right(tail);
}

} // namespace

QString ElidedLabel::fit(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode,
                         bool fillLines) {
    if (maxLines <= 1) {
        QString single = text;
        single.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QFontMetrics(font).elidedText(single, mode, std::max(width, 1));
    }
    QStringList lines = layoutLines(text, font, width, fillLines);
    if (lines.size() <= maxLines) {
        return lines.join(QLatin1Char('\n'));
    }
    // Keep as many characters as still fit.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (layoutLines(cut(text, middle, mode), font, width, fillLines).size() <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return layoutLines(cut(text, low, mode), font, width, fillLines).join(QLatin1Char('\n'));
}

ElidedLabel::ElidedLabel(QString text, int maxLines, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(std::move(text)), maxLines_(std::max(maxLines, 1)), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setToolTip(full_);
    setAccessibleName(full_);
    setSizePolicy(QSizePolicy::Ignored, maxLines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QLabel::setText(full_);
}

int ElidedLabel::linesHeight(const QFont& font, const QString& text, int lines) {
    const QFontMetrics metrics(font);
    // The painter sets lines apart by its own line height (the font's
    // height and its baseline row); an underscore or a descender can reach
    // a row below that box, and its smoothing one more.
    const QRect room(0, 0, 1 << 20, 1 << 20);
    const int single = metrics.boundingRect(room, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("x")).height();
    const int step = metrics.boundingRect(room, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("x\nx")).height() - single;
    static const QString deep = QStringLiteral("_gjpqy|");
    const int inkBottom = std::max(metrics.boundingRect(deep).bottom(), metrics.boundingRect(text).bottom());
    const int last = std::max(single, metrics.ascent() + inkBottom + 2);
    return (std::max(lines, 1) - 1) * std::max(step, 1) + last;
}

int ElidedLabel::overhang(const QFont& font) {
    const QFontMetrics metrics(font);
    const int single = metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop,
                                            QStringLiteral("x")).height();
    return std::max(0, linesHeight(font, QString(), 1) - single);
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int lines = std::max<int>(1, static_cast<int>(text().count(QLatin1Char('\n'))) + 1);
    return {QFontMetrics(font()).horizontalAdvance(full_) + 2 + margins.left() + margins.right(),
            linesHeight(font(), full_, lines) + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("M\u2026M")) + margins.left() + margins.right(),
            linesHeight(font(), full_, 1) + margins.top() + margins.bottom()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const QString fitted = fit(full_, font(), width - margins.left() - margins.right(), maxLines_, mode_, fillsLines_);
    const int lines = static_cast<int>(fitted.count(QLatin1Char('\n'))) + 1;
    return linesHeight(font(), full_, lines) + margins.top() + margins.bottom();
}

ElidedLabel* makeNameLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new ElidedLabel(text, 1, Qt::ElideMiddle, parent);
    label->setFont(font);
    setTextColor(label, color);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

ElidedLabel* makeNameLabel(const QString& text, const QFont& font, Tone tone, QWidget* parent) {
    return makeNameLabel(text, font, toneColor(tone), parent);
}

void ElidedLabel::setFillsLines(bool fills) {
    fillsLines_ = fills;
    updateGeometry();
    refit();
}

void ElidedLabel::refit() {
    const QString fitted = fit(full_, font(), contentsRect().width(), maxLines_, mode_, fillsLines_);
    if (fitted != text()) {
        QLabel::setText(fitted);
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refit();
    }
}

// ---- WrappingText ----

WrappingText::WrappingText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QTextEdit(parent) {
    setFont(font);
    document()->setDefaultFont(font);
    document()->setDocumentMargin(0);
    setReadOnly(true);
    setAcceptRichText(false);
    setPlainText(text);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { measured_.clear(); });
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QuorvelVardle::setTextColor(this, color);
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingText::wholeHeightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int textWidth = std::max(width - margins.left() - margins.right(), 1);
    auto found = measured_.constFind(textWidth);
    if (found == measured_.constEnd()) {
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(textWidth);
        if (measured_.size() >= 16) {
            measured_.clear();
        }
        found = measured_.insert(textWidth, static_cast<int>(std::ceil(copy->size().height())));
    }
    // One more pixel row so that an underscore on the last line stays whole.
    return *found + 1 + margins.top() + margins.bottom();
}

int WrappingText::heightForWidth(int width) const {
    const int whole = wholeHeightForWidth(width);
    return limit_ > 0 ? std::min(whole, limit_) : whole;
}

int WrappingText::linesHeight(int lines) const {
    const QMargins margins = contentsMargins();
    return QFontMetrics(font()).lineSpacing() * std::max(lines, 1) + 1 + margins.top() + margins.bottom();
}

void WrappingText::setHeightLimit(int pixels) {
    const int limit = std::max(pixels, 0);
    if (limit == limit_) {
        return;
    }
    limit_ = limit;
    // Without a limit every line shows and nothing scrolls; with one, a
    // scroll bar shows where the text is higher than its box.
    setVerticalScrollBarPolicy(limit_ > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
}

void WrappingText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measured_.clear();
        updateGeometry();
    }
}

QSize WrappingText::sizeHint() const {
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize WrappingText::minimumSizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("MM")), heightForWidth(std::max(width(), 40))};
}

QStringList WrappingText::shownLines() const {
    QStringList lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return lines;
}

void WrappingText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    updateGeometry();
}

} // namespace QuorvelVardle
