#pragma once
// A status item and a host for participant tests: the host shows the
// participant's values on its item and counts what it was asked to do.

#include <memory>
#include <vector>

#include "QuorvelUI/SuiteHost.h"
#include "QuorvelUI/SuiteParticipant.h"

namespace QuorvelUITest {

struct FakeStatusItem final : QuorvelUI::SuiteStatusItem {
    std::shared_ptr<bool> visible;
    int visibilityReads = 0;
    std::vector<std::pair<QuorvelUI::MenuBarValues, QuorvelSuite::GlanceLevel>> updates;
    bool withdrawn = false;

    explicit FakeStatusItem(std::shared_ptr<bool> visible_) : visible(std::move(visible_)) {}
    bool isVisible() const override {
        ++const_cast<FakeStatusItem*>(this)->visibilityReads;
        return *visible && !withdrawn;
    }
    void update(const QuorvelUI::MenuBarValues& values, QuorvelSuite::GlanceLevel worst) override {
        updates.emplace_back(values, worst);
    }
    void withdraw() override { withdrawn = true; }
};

// What the hosts made in one test did, kept after they are gone.
struct HostLedger {
    int made = 0;
    int updates = 0;
    int tearDowns = 0;
    bool lastRegistersHotKey = false;
    FakeStatusItem* lastItem = nullptr; // valid while its host lives
};

class FakeHost final : public QuorvelUI::SuiteHost {
public:
    FakeHost(QuorvelUI::SuiteParticipant& participant, const QuorvelUI::SuiteStatusItemFactory& factory,
             bool registersHotKey, std::shared_ptr<HostLedger> ledger)
        : participant_(participant), ledger_(std::move(ledger)) {
        ++ledger_->made;
        ledger_->lastRegistersHotKey = registersHotKey;
        item_ = factory.make(*this);
        ledger_->lastItem = dynamic_cast<FakeStatusItem*>(item_.get());
        update();
    }
    void update() override {
        ++ledger_->updates;
        if (item_) item_->update(participant_.menuBarValues(), participant_.worstLevel());
    }
    void tearDown() override {
        ++ledger_->tearDowns;
        if (item_) item_->withdraw();
        item_.reset();
        ledger_->lastItem = nullptr;
    }
    QuorvelUI::SuiteStatusItem* statusItem() const override { return item_.get(); }

private:
    QuorvelUI::SuiteParticipant& participant_;
    std::shared_ptr<HostLedger> ledger_;
    std::unique_ptr<QuorvelUI::SuiteStatusItem> item_;
};

} // namespace QuorvelUITest
