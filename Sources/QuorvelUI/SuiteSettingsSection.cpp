/*
 * Shows the switch for the app's own icon with an explanation, and below it the reason when the
 * floating bar has no shortcut. Switch and model are kept in step both ways: a toggle is written
 * to the model, and a change in the model sets the switch. The shortcut's caption is worked out
 * from hotKeyReason_ at construction and again at each show.
 */
#include "QuorvelUI/SuiteSettingsSection.h"

#include "QuorvelUI/GlobalHotKey.h"
#include "QuorvelUI/SuiteRowsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

namespace QuorvelUI {

SuiteSettingsSection::SuiteSettingsSection(SuiteModel& suite, QWidget* parent, HotKeyReason hotKeyReason)
    : QWidget(parent),
      suite_(suite),
      switch_(new QCheckBox(tr("Show my own menu bar icon"), this)),
      hotKeyCaption_(new QLabel(this)),
      hotKeyReason_(hotKeyReason ? std::move(hotKeyReason) : HotKeyReason(&GlobalHotKey::unavailableReason)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    switch_->setAccessibleName(switch_->text());
    // Set before the connection below exists, so the initial state is not written back.
    switch_->setChecked(suite_.showOwnIconSetting());
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != suite_.showOwnIconSetting()) suite_.setShowOwnIconSetting(on);
    });
    connect(&suite_, &SuiteModel::showOwnIconSettingChanged, this, [this] {
        // Keeps a change that came from the model from returning to it through toggled.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(suite_.showOwnIconSetting());
    });
    layout->addWidget(switch_);
    auto* caption = new QLabel(
        tr("When two or more Quorvel apps are running they share one menu bar item with a readout of the whole suite."),
        this);
    caption->setWordWrap(true);
    caption->setFont(SuiteRowsView::captionFont(font()));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, SuiteRowsView::secondaryColor(this->palette()));
    caption->setPalette(palette);
    layout->addWidget(caption);

    hotKeyCaption_->setObjectName(QStringLiteral("hotKeyCaption"));
    hotKeyCaption_->setWordWrap(true);
    hotKeyCaption_->setFont(caption->font());
    hotKeyCaption_->setPalette(palette);
    layout->addWidget(hotKeyCaption_);
    updateHotKeyCaption();
}

// The reason lands in the middle of a sentence, so it must be a clause without a full stop.
QString SuiteSettingsSection::hotKeyCaptionText(const QString& reason) {
    return tr("The floating bar has no keyboard shortcut here, because %1.").arg(reason);
}

void SuiteSettingsSection::showEvent(QShowEvent* event) {
    // A refusal may have come after the section was made.
    updateHotKeyCaption();
    QWidget::showEvent(event);
}

void SuiteSettingsSection::updateHotKeyCaption() {
    const std::optional<QString> reason = hotKeyReason_();
    hotKeyCaption_->setText(reason ? hotKeyCaptionText(*reason) : QString());
    // A hidden label takes no room in the layout, so no gap stays below the first caption.
    hotKeyCaption_->setVisible(reason.has_value());
}

} // namespace QuorvelUI
