#include "QuorvelVardle/Views/RowDelegate.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace QuorvelVardle {

void RowDelegate::paint(QPainter&, const QRect&, const QModelIndex&) {}

QString RowDelegate::accessibleText(const QModelIndex& index) { return index.data().toString(); }

bool RowDelegate::updateRow(QWidget*, const QModelIndex&) { return false; }

void shareRowPalette(QWidget* button) {
    // One palette per application palette (a change of appearance makes a
    // new one), with every colour set so that no widget resolves its own.
    static qint64 source = 0;
    static QPalette shared;
    const QPalette application = QApplication::palette();
    if (source != application.cacheKey() || shared.resolveMask() == 0) {
        source = application.cacheKey();
        shared = application;
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = static_cast<QPalette::ColorGroup>(group);
                const auto r = static_cast<QPalette::ColorRole>(role);
                shared.setBrush(g, r, application.brush(g, r));
            }
        }
    }
    button->setPalette(shared);
}

} // namespace QuorvelVardle
