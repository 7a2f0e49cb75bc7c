#pragma once
// Pixel checks for the view tests: the colour a widget paints at a point, and
// whether a label shows every glyph of its text whole.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <cstdlib>

namespace ViewsTest {

// The colour painted at a point of a widget (in its own coordinates).
inline QColor sampled(QWidget& widget, QPoint point) {
    const QImage image = widget.grab().toImage();
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(QPoint(static_cast<int>(point.x() * scale), static_cast<int>(point.y() * scale)));
}

// The number of pixels of an image that differ from the background colour.
inline int inkPixels(const QImage& image, const QColor& background) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) > 24) {
                ++count;
            }
        }
    }
    return count;
}

// The ink of a label's shown text as it draws it, compared with the same text
// drawn with room to spare: equal when no glyph is clipped. The label must be
// laid out (a window of its own, or inside one).
struct InkComparison {
    int shown = 0;
    int whole = 0;
};

inline InkComparison compareInk(QLabel& label) {
    const QColor background(255, 255, 255);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::black);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
    QImage shown = label.grab().toImage().convertToFormat(QImage::Format_RGB32);

    const QRect contents = label.contentsRect();
    QImage whole(contents.width() + 40, contents.height() * 3 + 40, QImage::Format_RGB32);
    whole.fill(background);
    {
        QPainter painter(&whole);
        painter.setFont(label.font());
        painter.setPen(Qt::black);
        // Where the label starts its text, with room above and below.
        painter.drawText(QRect(0, 20, contents.width(), contents.height() * 3), Qt::AlignLeft | Qt::AlignTop,
                         label.text());
    }
    return {inkPixels(shown, background), inkPixels(whole, background)};
}

} // namespace ViewsTest
