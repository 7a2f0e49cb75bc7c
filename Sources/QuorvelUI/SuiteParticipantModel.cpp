/*
 * Forwards the calls of the suite's views to a participant and its signals back to them, storing
 * no suite state of its own. Each read or change locks the weak reference for that one call, so
 * the participant cannot be destroyed before a getter has copied its result.
 */
#include "QuorvelUI/SuiteParticipantModel.h"

#include "QuorvelUI/SuiteParticipant.h"

namespace QuorvelUI {

// The participant must already be owned by a shared_ptr: otherwise weak_from_this() is empty and
// every getter answers with its default.
SuiteParticipantModel::SuiteParticipantModel(SuiteParticipant& participant, QObject* parent)
    : SuiteModel(parent), participant_(participant.weak_from_this()) {
    // The suite list's signal stands for the three things the list shows.
    connect(&participant, &SuiteParticipant::rowsChanged, this, &SuiteModel::rowsChanged);
    // If rows, values and worst level all change, the views get rowsChanged three times, so their
    // slots must bear repeated runs.
    connect(&participant, &SuiteParticipant::menuBarValuesChanged, this, &SuiteModel::rowsChanged);
    connect(&participant, &SuiteParticipant::worstLevelChanged, this, &SuiteModel::rowsChanged);
    connect(&participant, &SuiteParticipant::settingsChanged, this, &SuiteModel::settingsChanged);
    connect(&participant, &SuiteParticipant::showOwnIconSettingChanged, this, &SuiteModel::showOwnIconSettingChanged);
}

std::vector<QuorvelSuite::SuiteRow> SuiteParticipantModel::rows() const {
    if (auto participant = participant_.lock()) return participant->rows();
    return {};
}

MenuBarValues SuiteParticipantModel::menuBarValues() const {
    if (auto participant = participant_.lock()) return participant->menuBarValues();
    return {};
}

QuorvelSuite::GlanceLevel SuiteParticipantModel::worstLevel() const {
    if (auto participant = participant_.lock()) return participant->worstLevel();
    return QuorvelSuite::GlanceLevel::ok;
}

QuorvelSuite::SuiteSettings SuiteParticipantModel::settings() const {
    if (auto participant = participant_.lock()) return participant->settings();
    return {};
}

// Off the host the settings stay as they were, so a caller reads them again afterwards, as the
// popover's switch does through refresh().
void SuiteParticipantModel::setSettings(const QuorvelSuite::SuiteSettings& settings) {
    if (auto participant = participant_.lock()) participant->setSettings(settings);
}

bool SuiteParticipantModel::showOwnIconSetting() const {
    if (auto participant = participant_.lock()) return participant->showOwnIconSetting();
    return false;
}

void SuiteParticipantModel::setShowOwnIconSetting(bool show) {
    if (auto participant = participant_.lock()) participant->setShowOwnIconSetting(show);
}

void SuiteParticipantModel::floatingBarMoved(QPointF topLeft) {
    if (auto participant = participant_.lock()) participant->floatingBarMoved(topLeft.x(), topLeft.y());
}

// Does not use participant_: the request goes through the participant made last in this process,
// which may be another one.
void SuiteParticipantModel::requestOpen(QuorvelSuite::SuiteApp app) { SuiteParticipant::requestOpen(app); }

} // namespace QuorvelUI
