/*
 * Turns the records of a port scan into text and back, and builds and inspects the role a row
 * carries. The two address class spellings are kept apart: one can be parsed again, the other is
 * display text. A role is built by a factory, and its case name is reached through the variant's
 * active alternative, while its description visits the values directly. Nothing here changes a
 * record or keeps state, so calls need no order.
 */
#include "VardleCore/Ports/PortModel.h"

#include <fmt/format.h>

#include "Common/CaseText.h"
#include "Common/Overloaded.h"
#include "Common/PathText.h"

namespace VardleCore {

std::string_view rawValue(AddressClass value) {
    switch (value) {
    case AddressClass::thisMacOnly: return "thisMacOnly";
    case AddressClass::oneNetwork: return "oneNetwork";
    case AddressClass::allNetworks: return "allNetworks";
    }
    // Reached only by a number cast to the enum that matches no enumerator; it falls back to the
    // narrowest reach.
    return "thisMacOnly";
}

std::optional<AddressClass> addressClassFromRawValue(std::string_view text) {
    // Compares against rawValue itself, so both directions share one spelling. A new enumerator
    // must be added to this list too, or its own text would be refused. "allNetworks" matches on
    // the third pass; "AllNetworks" or an empty text gives absent.
    for (auto value : {AddressClass::thisMacOnly, AddressClass::oneNetwork, AddressClass::allNetworks}) {
        if (rawValue(value) == text) return value;
    }
    return std::nullopt;
}

std::string_view label(AddressClass value) {
    switch (value) {
    case AddressClass::thisMacOnly: return "This Mac only";
    case AddressClass::oneNetwork: return "One network";
    case AddressClass::allNetworks: return "All networks";
    }
    return "This Mac only";
}

ListenerRole ListenerRole::appleSystem(std::optional<std::string> fix) {
    return {AppleSystem{std::move(fix)}};
}
ListenerRole ListenerRole::containerForwarder(std::string runtime) {
    return {ContainerForwarder{std::move(runtime)}};
}
ListenerRole ListenerRole::partOfApp(std::string name) {
    return {PartOfApp{std::move(name)}};
}
ListenerRole ListenerRole::backgroundService(std::string label, std::string stopCommand,
                                             std::optional<bool> keepsAlive) {
    return {BackgroundService{std::move(label), std::move(stopCommand), keepsAlive}};
}
ListenerRole ListenerRole::plainProcess() {
    return {PlainProcess{}};
}
ListenerRole ListenerRole::otherUser() {
    return {OtherUser{}};
}

ListenerRole::Kind ListenerRole::kind() const {
    // One lambda per alternative and no catch-all: a new alternative does not compile until it is
    // given a Kind here.
    return std::visit(Common::Overloaded{
                          [](const AppleSystem&) { return Kind::appleSystem; },
                          [](const ContainerForwarder&) { return Kind::containerForwarder; },
                          [](const PartOfApp&) { return Kind::partOfApp; },
                          [](const BackgroundService&) { return Kind::backgroundService; },
                          [](const PlainProcess&) { return Kind::plainProcess; },
                          [](const OtherUser&) { return Kind::otherUser; },
                      },
                      value);
}

std::string_view ListenerRole::caseName() const {
    switch (kind()) {
    case Kind::appleSystem: return "appleSystem";
    case Kind::containerForwarder: return "containerForwarder";
    case Kind::partOfApp: return "partOfApp";
    case Kind::backgroundService: return "backgroundService";
    case Kind::plainProcess: return "plainProcess";
    case Kind::otherUser: return "otherUser";
    }
    return "plainProcess";
}

std::string ListenerRole::description() const {
    // std::visit needs the same return type from every lambda, hence the std::string around the
    // plain literals.
    return std::visit(
        Common::Overloaded{
            [](const AppleSystem& a) {
                return fmt::format("appleSystem(fix: {})", a.fix ? Common::quotedText(*a.fix) : std::string("nil"));
            },
            [](const ContainerForwarder& c) {
                return fmt::format("containerForwarder(runtime: {})", Common::quotedText(c.runtime));
            },
            [](const PartOfApp& p) { return fmt::format("partOfApp(name: {})", Common::quotedText(p.name)); },
            [](const BackgroundService& b) {
                // keepsAlive has three states: an absent answer prints nil, never false.
                return fmt::format("backgroundService(label: {}, stopCommand: {}, keepsAlive: {})",
                                   Common::quotedText(b.label), Common::quotedText(b.stopCommand),
                                   b.keepsAlive ? (*b.keepsAlive ? "true" : "false") : "nil");
            },
            [](const PlainProcess&) { return std::string("plainProcess"); },
            [](const OtherUser&) { return std::string("otherUser"); },
        },
        value);
}

std::string ProjectInfo::name() const {
    return Common::lastPathComponent(path);
}

std::string ProjectInfo::shownPath() const {
    // The suffix exists only in the returned text; path stays usable as a path.
    return isNotAnswering ? path + " (folder not answering)" : path;
}

// The start time tells apart two processes that get the same pid one after the other: 812 started
// at 1000 on port 5000 gives "812@1000:5000", a later one "812@2000:5000".
std::string PortRow::id() const {
    // Listeners that no readable process holds are one row per account on a
    // port: the account keeps two such rows apart.
    if (pid == 0) return fmt::format("0@{}:{}:{}", startTime.value_or(0), port, processName);
    return fmt::format("{}@{}:{}", pid, startTime.value_or(0), port);
}

} // namespace VardleCore
