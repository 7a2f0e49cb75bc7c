/*
 * Turns live widgets into PNG files by two routes. write() picks a top-level window, grabs it and
 * paints its sheet on top, while writePopover() lays out a view and renders it into an image of
 * its own. Both end in savePNG(), which reports failure as false, and the QString overloads only
 * encode the path before calling the byte versions.
 */
#include "QuorvelVardle/Desktop/WindowSnapshot.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/UniqueFd.h"
#include "QuorvelVardle/Theme.h"

namespace QuorvelVardle {

namespace {

// The path is the bytes the user gave, handed to open() unchanged: a name
// that is not valid UTF-8 is written under exactly that name.
bool savePNG(const QImage& image, const std::string& path) {
    if (image.isNull()) return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // Encoding in memory first means a failed encoding leaves an existing file untouched, since
    // O_TRUNC empties it as soon as it is opened.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
    const Platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return false;
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    // write() may take fewer bytes than offered: of 10000 bytes, a first call that takes 4096
    // leaves 5904 for the next round. An interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t written = ::write(file.get(), data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

QWidget* attachedSheet(QWidget& window) {
    // Only direct children are searched, so a sheet opened from another sheet is not found.
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && child->windowType() == Qt::Sheet && child->isVisible()) return child;
    }
    return nullptr;
}

} // namespace

std::optional<Appearance> WindowSnapshot::requestedAppearance(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--appearance"));
    // With "--appearance" as the last of two arguments, at is 1 and 1 + 1 >= 2, so there is no
    // word to read and nothing is requested.
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments[at + 1] == QStringLiteral("dark") ? Appearance::dark : Appearance::light;
}

void WindowSnapshot::applyAppearance(const QStringList& arguments) {
    if (const auto requested = requestedAppearance(arguments)) Theme::apply(*requested);
}

QWidget* WindowSnapshot::pickWindow(bool openSettings) {
    const QString wanted = openSettings ? QStringLiteral("Settings") : QStringLiteral("Quorvel Vardle");
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        const QString title = window->windowTitle();
        // The tray's popover carries the application's name too: not a window.
        if (window->isVisible() && window->windowType() != Qt::Sheet && window->windowType() != Qt::Popup &&
            title.contains(wanted) && !title.startsWith(QStringLiteral("Item"))) {
            return window;
        }
    }
    // No title matched, so the title and popup tests are dropped; sheets stay excluded because
    // compose() draws them with their window.
    for (QWidget* window : windows) {
        if (window->isVisible() && window->windowType() != Qt::Sheet) return window;
    }
    return nullptr;
}

std::optional<QImage> WindowSnapshot::compose(QWidget& window) {
    const QPixmap base = window.grab();
    if (base.isNull()) return std::nullopt;
    QImage image = base.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Image pixels per widget unit: a window 800 wide grabbed as 1600 pixels gives 2.0. The max
    // avoids dividing by zero.
    const double scale = static_cast<double>(image.width()) / std::max(1, window.width());

    QWidget* sheet = attachedSheet(window);
    if (sheet == nullptr) return image;
    const QPixmap sheetImage = sheet->grab();
    if (sheetImage.isNull()) return image;

    QPainter painter(&image);
    // The veil darkens only where the window was drawn.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    // The alpha works out as 255 * 0.08 = 20.4, rounded to 20.
    painter.fillRect(image.rect(), QColor(0, 0, 0, qRound(255 * 0.08)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect sheetFrame = sheet->geometry();
    const QRect windowFrame = window.geometry();
    // Both geometries are in screen coordinates, as the sheet is itself a window. With the window
    // at (100, 50), the sheet at (300, 90) and scale 2, it is drawn at (400, 80).
    const QRectF target((sheetFrame.x() - windowFrame.x()) * scale, (sheetFrame.y() - windowFrame.y()) * scale,
                        sheetFrame.width() * scale, sheetFrame.height() * scale);
    painter.drawPixmap(target, sheetImage, QRectF(sheetImage.rect()));
    // Ended explicitly because the return value is built from image before the painter's
    // destructor would run.
    painter.end();
    return image;
}

bool WindowSnapshot::write(const QString& path, bool openSettings) {
    return write(QFile::encodeName(path).toStdString(), openSettings);
}

bool WindowSnapshot::write(const std::string& path, bool openSettings) {
    QWidget* window = pickWindow(openSettings);
    if (window == nullptr) return false;
    const std::optional<QImage> image = compose(*window);
    return image && savePNG(*image, path);
}

QImage WindowSnapshot::renderOffscreen(QWidget& view) {
    view.ensurePolished();
    // Activated before the size hint is read and again after the resize, so that the children have
    // their final positions when rendered.
    if (QLayout* layout = view.layout()) layout->activate();
    QSize size = view.sizeHint().expandedTo(view.minimumSize());
    // A hint of 300 by 200 whose wrapped text needs 260 at width 300 becomes 300 by 260.
    if (view.hasHeightForWidth()) size.setHeight(std::max(size.height(), view.heightForWidth(size.width())));
    // The null image returned here makes savePNG() return false before it touches the path.
    if (size.isEmpty()) return {};
    view.resize(size);
    if (QLayout* layout = view.layout()) layout->activate();

    constexpr qreal scale = 2.0;
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    // The ratio lets the painter work in widget units: a 300 by 260 view fills 600 by 520 pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Theme::page());
    QPainter painter(&image);
    // DrawChildren without DrawWindowBackground leaves the page colour filled above as the
    // backdrop.
    view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

bool WindowSnapshot::writePopover(QWidget& view, const QString& path) {
    return writePopover(view, QFile::encodeName(path).toStdString());
}

bool WindowSnapshot::writePopover(QWidget& view, const std::string& path) {
    return savePNG(renderOffscreen(view), path);
}

} // namespace QuorvelVardle
