#pragma once
// The suite participant as the suite's views and host see it: reads go to the
// participant's current state, changes go back to it (where its own rules
// decide whether they take effect), and its change signals reach the views.
//
// The model refers to the participant without keeping it alive. Once the
// participant is gone the model answers with an empty suite and the default
// settings and drops every change, so a view that outlives it stays safe.
// Main thread only.

#include "QuorvelUI/SuiteModel.h"

#include <memory>

namespace QuorvelUI {

class SuiteParticipant;

class SuiteParticipantModel final : public SuiteModel {
    Q_OBJECT
public:
    // `participant` must be one made by SuiteParticipant::create().
    explicit SuiteParticipantModel(SuiteParticipant& participant, QObject* parent = nullptr);

    std::vector<QuorvelSuite::SuiteRow> rows() const override;
    MenuBarValues menuBarValues() const override;
    QuorvelSuite::GlanceLevel worstLevel() const override;

    QuorvelSuite::SuiteSettings settings() const override;
    void setSettings(const QuorvelSuite::SuiteSettings& settings) override;

    bool showOwnIconSetting() const override;
    void setShowOwnIconSetting(bool show) override;

    void floatingBarMoved(QPointF topLeft) override;
    void requestOpen(QuorvelSuite::SuiteApp app) override;

private:
    std::weak_ptr<SuiteParticipant> participant_;
};

} // namespace QuorvelUI
