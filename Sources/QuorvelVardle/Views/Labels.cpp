#include "QuorvelVardle/Views/Labels.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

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

// The lines of text laid out at width, breaking at word boundaries or
// anywhere a word is too long.
QStringList layoutLines(const QString& text, const QFont& font, int width) {
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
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

QString ElidedLabel::fit(const QString& text, const QFont& font, int width, int maxLines, Qt::TextElideMode mode) {
    if (maxLines <= 1) {
        QString single = text;
        single.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return QFontMetrics(font).elidedText(single, mode, std::max(width, 1));
    }
    QStringList lines = layoutLines(text, font, width);
    if (lines.size() <= maxLines) {
        return lines.join(QLatin1Char('\n'));
    }
    // Keep as many characters as still fit.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (layoutLines(cut(text, middle, mode), font, width).size() <= maxLines) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return layoutLines(cut(text, low, mode), font, width).join(QLatin1Char('\n'));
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

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = std::max<int>(1, static_cast<int>(text().count(QLatin1Char('\n'))) + 1);
    return {metrics.horizontalAdvance(full_) + 2, metrics.lineSpacing() * lines};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("M\u2026M")), metrics.lineSpacing()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QString fitted = fit(full_, font(), width, maxLines_, mode_);
    const int lines = static_cast<int>(fitted.count(QLatin1Char('\n'))) + 1;
    return QFontMetrics(font()).lineSpacing() * lines;
}

void ElidedLabel::refit() {
    const QString fitted = fit(full_, font(), contentsRect().width(), maxLines_, mode_);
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

} // namespace QuorvelVardle
