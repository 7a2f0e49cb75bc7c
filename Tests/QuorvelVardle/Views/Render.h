#pragma once
// Renders a view to PNG files in the build folder (ViewsRenders/), once in
// the light and once in the dark appearance, for a person to look at.

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "QuorvelVardle/Theme.h"

namespace ViewsTest {

inline QString renderFolder() {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/ViewsRenders");
    QDir().mkpath(folder);
    return folder;
}

// Lays the widget out as a window of the given width (and height, or its
// own height when 0) without showing it on a screen.
inline void layOut(QWidget& widget, int width, int height = 0) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QApplication::processEvents();
    const int h = height > 0 ? height : std::max(widget.heightForWidth(width), widget.sizeHint().height());
    widget.resize(width, h);
    QApplication::processEvents();
}

// Builds the view once per appearance (after the appearance is applied, as
// the views take their colours when they are built) and saves
// <name>-light.png and <name>-dark.png. Leaves the light appearance applied.
inline void renderBoth(const std::string& name, const std::function<std::unique_ptr<QWidget>()>& build, int width,
                       int height = 0) {
    using QuorvelVardle::Appearance;
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        QuorvelVardle::Theme::apply(appearance);
        std::unique_ptr<QWidget> widget = build();
        widget->setAutoFillBackground(true);
        layOut(*widget, width, height);
        // Rows that follow the layout take their places.
        QApplication::processEvents();
        const QString file = renderFolder() + QLatin1Char('/') + QString::fromStdString(name) +
                             (appearance == Appearance::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
        widget->grab().save(file);
    }
    QuorvelVardle::Theme::apply(Appearance::light);
}

} // namespace ViewsTest
