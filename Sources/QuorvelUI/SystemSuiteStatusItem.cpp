/*
 * Shows the suite's shared item through a TrayPopupItem and keeps its image, title and description
 * in step with the values. The factory ties a defaults store to two functions, one reading the
 * stored position and one making the item. The constructor copies the suite's recorded position
 * into that store, then sets up the tray with a function that fills its popup. After withdraw()
 * the tray object is gone: update() does nothing and isVisible() is false.
 */
#include "QuorvelUI/SystemSuiteStatusItem.h"

#include "QuorvelUI/SuiteFormat.h"
#include "QuorvelUI/SystemSuiteHost.h"
#include "QuorvelUI/SuiteMark.h"
#include "QuorvelUI/SuitePopover.h"
#include "QuorvelUI/Theme.h"

#include <QGuiApplication>
#include <QStringList>

namespace QuorvelUI {

using QuorvelSuite::GlanceLevel;

namespace {

// The ring's colour at ok. The application's palette says nothing about the
// panel's colour (a dark top bar over light windows is common), so the ring
// takes a mid tone that keeps 3:1 contrast on black, dark grey and light
// panels alike, as the applications' own icons do.
QColor plainInk() { return QColor(0x85, 0x88, 0x8c); }

constexpr double iconScale = 2.0;

} // namespace

std::optional<double> SuiteStatusItemPosition::read(const Platform::Defaults& defaults) {
    return defaults.doubleValue(defaultsKey);
}

void SuiteStatusItemPosition::write(double position, Platform::Defaults& defaults) {
    defaults.setDouble(defaultsKey, position);
}

SuiteStatusItemFactory systemSuiteStatusItemFactory(std::shared_ptr<Platform::Defaults> standardDefaults) {
    // Both functions hold the shared pointer, so the store lives at least as long as they do;
    // without a store the position is simply absent.
    return SuiteStatusItemFactory(
        [standardDefaults]() -> std::optional<double> {
            if (standardDefaults == nullptr) return std::nullopt;
            return SuiteStatusItemPosition::read(*standardDefaults);
        },
        [standardDefaults](SuiteHost& host) -> std::unique_ptr<SuiteStatusItem> {
            return std::make_unique<SystemSuiteStatusItem>(host, standardDefaults);
        });
}

SystemSuiteStatusItem::SystemSuiteStatusItem(SuiteHost& host, std::shared_ptr<Platform::Defaults> standardDefaults) {
    // The suite's own host hands its model to the popover.
    auto* systemHost = dynamic_cast<SystemSuiteHost*>(&host);
    // With another kind of host the model is null: the item still gets its ring, but no position
    // is written and the popup gets no content.
    SuiteModel* model = systemHost != nullptr ? &systemHost->participant() : nullptr;
    if (model != nullptr && standardDefaults != nullptr) {
        if (const auto position = model->settings().statusItemPosition) {
            SuiteStatusItemPosition::write(*position, *standardDefaults);
        }
    }
    // The model is captured as a plain pointer, so it must outlive the tray's use of this
    // function. The appearance is read from the application's palette when the function runs, not
    // when the item is made.
    tray_ = std::make_unique<TrayPopupItem>([model](QWidget* popup) -> QWidget* {
        Theme::apply(*popup, Theme::appearance(QGuiApplication::palette()));
        popup->setWindowTitle(QStringLiteral("Quorvel suite"));
        if (model == nullptr) return nullptr;
        return new SuitePopover(*model, popup);
    });
    tray_->setIdentity(QStringLiteral("quorvel-suite"), QStringLiteral("Quorvel suite"));
    // Gives the item a plain ring until the first update() brings a level.
    tray_->setImage(SuiteMark::image(GlanceLevel::ok, plainInk(), iconScale));
    tray_->setDescription(QStringLiteral("Quorvel suite"));
}

SystemSuiteStatusItem::~SystemSuiteStatusItem() { withdraw(); }

bool SystemSuiteStatusItem::isVisible() const { return tray_ != nullptr && tray_->isVisible(); }

QString SystemSuiteStatusItem::title(const MenuBarValues& values, const QLocale& locale) {
    if (values.empty()) return {};
    QStringList texts;
    for (const auto& [ref, metric] : values) texts.append(SuiteFormat::text(metric, locale));
    return QLatin1Char(' ') + texts.join(QStringLiteral("  "));
}

void SystemSuiteStatusItem::update(const MenuBarValues& values, GlanceLevel worst) {
    if (tray_ == nullptr) return;
    level_ = worst;
    // One locale serves both title and description, so their numbers are formatted alike.
    const QLocale locale;
    tray_->setImage(SuiteMark::image(worst, plainInk(), iconScale));
    tray_->setTitle(title(values, locale));
    // The description takes metrics without their refs; copying them in order keeps it in the
    // title's sequence.
    std::vector<QuorvelSuite::GlanceMetric> metrics;
    for (const auto& [ref, metric] : values) metrics.push_back(metric);
    tray_->setDescription(SuiteFormat::accessibilityLabel(metrics, worst, locale));
}

void SystemSuiteStatusItem::withdraw() {
    if (tray_ == nullptr) return;
    tray_->withdraw();
    tray_.reset();
}

} // namespace QuorvelUI
