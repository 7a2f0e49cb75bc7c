#pragma once
// Snapshots of the suite's views: written as PNG files into the build folder
// (QV_BINARY_DIR/snapshots/QuorvelUI) for a person to open, and read back for
// their colours.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace QuorvelUITest {

inline QString snapshotPath(const QString& name) {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/snapshots/QuorvelUI");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Saves the image under `name`; true when written.
inline bool saveSnapshot(const QImage& image, const QString& name) { return image.save(snapshotPath(name)); }

// Lays the widget out and renders it at its size hint (or its current size
// when it has one set) into an image.
inline QImage render(QWidget& widget) {
    widget.ensurePolished();
    if (widget.layout() != nullptr) widget.layout()->activate();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint());
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// How many pixels are within `tolerance` (per channel, 0-255) of `colour`.
inline int countNear(const QImage& image, QColor colour, int tolerance = 40) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace QuorvelUITest
