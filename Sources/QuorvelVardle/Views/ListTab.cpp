#include "QuorvelVardle/Views/ListTab.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "QuorvelVardle/Theme.h"
#include "QuorvelVardle/Views/Labels.h"
#include "QuorvelVardle/Views/RowList.h"
#include "QuorvelVardle/Views/Widgets.h"

namespace QuorvelVardle {

ListTab::ListTab(QWidget* parent) : QWidget(parent) {}

void ListTab::follow() {
    if (!isVisible()) {
        // A hidden tab waits until it is shown.
        stale_ = true;
        return;
    }
    stale_ = false;
    bringUpToDate();
}

void ListTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) {
        stale_ = false;
        bringUpToDate();
    }
}

void ListTab::addList(QVBoxLayout* stack, QAbstractItemModel* model, RowDelegate* delegate) {
    emptyPlace_ = makeListScroll();
    stack->addWidget(emptyPlace_, 1);
    list_ = new RowList;
    list_->setObjectName(QStringLiteral("rows"));
    list_->setInsets(QMargins(12, 4, 12, 4));
    list_->setCardBackground(true);
    delegate->setParent(list_);
    list_->setDelegate(delegate);
    list_->setModel(model);
    stack->addWidget(list_, 1);
    // Starts hidden, the state that showList compares with.
    list_->hide();
}

QString ListTab::emptyText() const { return emptyLabel_ ? emptyLabel_->text() : QString(); }

void ListTab::setEmpty(const std::optional<QString>& text) {
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    QWidget* item = nullptr;
    if (text) {
        emptyLabel_ = makeLabel(*text, Theme::font(Theme::TextStyle::title3, QFont::DemiBold));
        emptyLabel_->setObjectName(QStringLiteral("empty"));
        item = emptyLabel_;
        spinner_ = false;
    } else {
        emptyLabel_ = nullptr;
        item = new Spinner;
        spinner_ = true;
    }
    stack->addWidget(makeCentred(item), 1);
    // The scroll area deletes the body it held before, with the old label or spinner in it.
    emptyPlace_->setWidget(body);
}

void ListTab::showList(bool listed) {
    if (listed) {
        emptyLabel_ = nullptr;
        spinner_ = false;
    }
    // True when the list's own state differs from the one wanted. isHidden, unlike isVisible, does
    // not depend on whether the tab is shown.
    if (list_->isHidden() == listed) {
        list_->setVisible(listed);
        emptyPlace_->setVisible(!listed);
        // The list takes its place at once, so its rows are laid out now.
        layout()->activate();
    }
    list_->syncNow();
}

} // namespace QuorvelVardle
