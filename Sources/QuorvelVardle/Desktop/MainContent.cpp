/*
 * Builds a tab bar over a stack of views and keeps both in step with the application model, which
 * holds the chosen tab. A click on a tab only changes the model; the model's signal then switches
 * the stack. The same object shows one sheet at a time for the model's pending action or notice,
 * and reports to the model when it is shown or hidden.
 */
#include "QuorvelVardle/Desktop/MainContent.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "QuorvelVardle/AppModel.h"
#include "QuorvelVardle/Views/AgentsView.h"
#include "QuorvelVardle/Views/AppModelViews.h"
#include "QuorvelVardle/Views/ContainersView.h"
#include "QuorvelVardle/Views/HistoryView.h"
#include "QuorvelVardle/Views/PortsView.h"
#include "QuorvelVardle/Views/Sheets.h"

namespace QuorvelVardle {

namespace {

// The tabs, the chosen tab's content and the sheet of the pending action or
// the notice; tells the model while the window is shown.
class MainContent final : public QWidget {
public:
    MainContent(AppModel& model, QWidget* parent) : QWidget(parent), model_(model), views_(new AppModelViews(model, this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 0);
        tabs_ = new QTabBar(this);
        tabs_->setDrawBase(false);
        for (const Tab tab : allTabs) {
            QString text = QString::fromUtf8(rawValue(tab).data(), static_cast<qsizetype>(rawValue(tab).size()));
            text[0] = text[0].toUpper();
            tabs_->addTab(text);
        }
        layout->addWidget(tabs_, 0, Qt::AlignHCenter);
        // The views are added in the order of the Tab values, because showTab() uses the number of
        // the model's tab as index in both the bar and the stack.
        stack_ = new QStackedWidget(this);
        stack_->addWidget(new PortsView(*views_, stack_));
        stack_->addWidget(new ContainersView(*views_, stack_));
        stack_->addWidget(new AgentsView(*views_, stack_));
        stack_->addWidget(new HistoryView(*views_, stack_));
        layout->addWidget(stack_, 1);

        // Connected only after the tabs are added: the first addTab() makes that tab current and
        // would otherwise overwrite the model's choice.
        connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(allTabs.size()) && model_.tab() != allTabs[index])
                model_.setTab(allTabs[index]);
        });
        connect(&model_, &AppModel::tabChanged, this, [this] { showTab(); });
        connect(&model_, &AppModel::pendingChanged, this, [this] { updateSheet(); });
        connect(&model_, &AppModel::noticeChanged, this, [this] { updateSheet(); });
        showTab();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        model_.setIsWindowOpen(true);
        model_.setIsVisible(true);
        // A sheet that became due while the window was hidden is made now.
        updateSheet();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        model_.setIsWindowOpen(false);
        model_.setIsVisible(false);
    }

private:
    void showTab() {
        const auto index = static_cast<int>(model_.tab());
        if (tabs_->currentIndex() != index) tabs_->setCurrentIndex(index);
        stack_->setCurrentIndex(index);
    }

    // The pending action comes first; a notice shows when nothing is pending.
    void updateSheet() {
        QString id;
        if (model_.pending()) {
            // The prefixes keep a pending action and a notice apart even if their ids were equal.
            id = QStringLiteral("confirm-") + QString::fromStdString(model_.pending()->id());
        } else if (model_.notice()) {
            id = QStringLiteral("notice-") + model_.notice()->id.toString(QUuid::WithoutBraces).toUpper();
        }
        // A repeated signal for the same id leaves the open sheet alone. If the id is known but no
        // sheet exists, as after a change while hidden, the code goes on and makes one.
        if (id == sheetID_ && (sheet_ || id.isEmpty())) return;
        if (sheet_) {
            QDialog* old = sheet_;
            // Cleared before hiding, so that a nested call finds no current sheet; deleteLater()
            // allows for a call that comes from the old sheet's own handler.
            sheet_ = nullptr;
            old->hide();
            old->deleteLater();
        }
        sheetID_ = id;
        if (id.isEmpty() || !window()->isVisible()) return;
        QDialog* sheet = model_.pending() ? static_cast<QDialog*>(new ConfirmSheet(*views_, *model_.pending(), window()))
                                          : new NoticeSheet(*views_, *model_.notice(), window());
        // Set before show(), since changing the flags of a visible widget hides it.
        sheet->setWindowFlags(Qt::Sheet | Qt::FramelessWindowHint);
        placeAsSheet(*sheet);
        sheet_ = sheet;
        sheet->show();
    }

    AppModel& model_;
    AppModelViews* views_;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    // Becomes null by itself if the dialog is destroyed elsewhere.
    QPointer<QDialog> sheet_;
    QString sheetID_;
};

} // namespace

// The window given becomes the parent and so owns the result.
QWidget* makeMainContent(AppModel& model, QWidget* window) { return new MainContent(model, window); }

} // namespace QuorvelVardle
