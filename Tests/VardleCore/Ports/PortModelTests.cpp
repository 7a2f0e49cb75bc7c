/*
 * Fixes the values that the port model gives out: row ids, the names and order of address classes,
 * the equality and names of roles, project names, and the equality of rows. The objects are built
 * by hand, without a scan or an environment, and fields left out of an initializer keep their
 * defaults.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "VardleCore/Ports/PortModel.h"

using namespace VardleCore;

TEST(PortModel, RowIdUsesZeroForAMissingStartTime) {
    // An id reads pid@start:port. A pid can be reused by a later process, and the start time then
    // keeps the two ids apart.
    PortRow row{.port = 5000, .pid = 812, .processName = "server"};
    EXPECT_EQ(row.id(), "812@0:5000");
    row.startTime = 1'700'000'000'123'456ULL;
    EXPECT_EQ(row.id(), "812@1700000000123456:5000");
    // Rows without a process are one per account on a port.
    EXPECT_EQ((PortRow{.port = 5000, .pid = 0, .processName = "nobody"}.id()), "0@0:5000:nobody");
    EXPECT_NE((PortRow{.port = 5000, .pid = 0, .processName = "root"}.id()),
              (PortRow{.port = 5000, .pid = 0, .processName = "nobody"}.id()));
}

TEST(PortModel, AddressClassRawValuesLabelsAndOrder) {
    EXPECT_EQ(addressClassFromRawValue("allNetworks"), AddressClass::allNetworks);
    EXPECT_EQ(addressClassFromRawValue("thisMacOnly"), AddressClass::thisMacOnly);
    EXPECT_EQ(addressClassFromRawValue("oneNetwork"), AddressClass::oneNetwork);
    // Raw values must match exactly: another case, a trailing blank or an unknown word gives no
    // value.
    for (const char* text : {"ThisMacOnly", "", "allNetworks ", "any"}) {
        EXPECT_EQ(addressClassFromRawValue(text), std::nullopt) << text;
    }
    EXPECT_EQ(label(AddressClass::thisMacOnly), "This Mac only");
    EXPECT_EQ(label(AddressClass::oneNetwork), "One network");
    EXPECT_EQ(label(AddressClass::allNetworks), "All networks");
    // std::max picks the widest reach because the classes rank thisMacOnly, oneNetwork,
    // allNetworks. The scanner tests expect the same ranking for a row with several addresses, so
    // a change of order would change what those rows show.
    EXPECT_EQ(std::max({AddressClass::oneNetwork, AddressClass::thisMacOnly}), AddressClass::oneNetwork);
    EXPECT_EQ(std::max({AddressClass::thisMacOnly, AddressClass::allNetworks, AddressClass::oneNetwork}),
              AddressClass::allNetworks);
}

TEST(PortModel, RolesCompareByCaseAndValues) {
    // The two roles differ in the last value alone: true and no value are not the same.
    EXPECT_NE(ListenerRole::backgroundService("web", "launchctl bootout gui/501/web", true),
              ListenerRole::backgroundService("web", "launchctl bootout gui/501/web", std::nullopt));
    EXPECT_EQ(ListenerRole::backgroundService("web", "x", std::nullopt),
              ListenerRole::backgroundService("web", "x", std::nullopt));
    // Leaving out the argument equals passing nullopt, while a hint text makes a different role.
    EXPECT_EQ(ListenerRole::appleSystem(), ListenerRole::appleSystem(std::nullopt));
    EXPECT_NE(ListenerRole::appleSystem(), ListenerRole::appleSystem("fix"));
    EXPECT_NE(ListenerRole::plainProcess(), ListenerRole::otherUser());
    // A role made without arguments is a plain process.
    EXPECT_EQ(ListenerRole{}, ListenerRole::plainProcess());
}

TEST(PortModel, RoleCaseNamesDropTheValues) {
    const std::vector<std::pair<ListenerRole, std::string>> cases = {
        {ListenerRole::appleSystem("hint"), "appleSystem"},
        {ListenerRole::containerForwarder("Docker"), "containerForwarder"},
        {ListenerRole::partOfApp("Foo"), "partOfApp"},
        {ListenerRole::backgroundService("a", "b", false), "backgroundService"},
        {ListenerRole::plainProcess(), "plainProcess"},
        {ListenerRole::otherUser(), "otherUser"},
    };
    for (const auto& [role, name] : cases) EXPECT_EQ(role.caseName(), name);
    // description keeps the values that caseName drops.
    EXPECT_EQ(ListenerRole::partOfApp("Foo").description(), "partOfApp(name: \"Foo\")");
}

TEST(PortModel, ProjectNameIsTheLastComponent) {
    // "~" and "/" have no component after them and are their own name. A trailing slash does not
    // count, so "~/code/shop/" gives "shop".
    EXPECT_EQ((ProjectInfo{"~", false}).name(), "~");
    EXPECT_EQ((ProjectInfo{"~/code/shop/", true}).name(), "shop");
    EXPECT_EQ((ProjectInfo{"/", false}).name(), "/");
    EXPECT_EQ((ProjectInfo{"/opt/work", true}).name(), "work");
}

TEST(PortModel, RowsDifferingOnlyInProcessorUseAreNotEqual) {
    PortRow a{.port = 3000, .addresses = {"127.0.0.1"}, .pid = 10, .processName = "node", .cpuPercent = 1.5,
              .isOwnedByUser = true};
    PortRow b = a;
    EXPECT_EQ(a, b);
    b.cpuPercent = 2.0;
    EXPECT_NE(a, b);
    // b is made equal to a again first. Otherwise the processor figure would already tell the rows
    // apart and the container check would prove nothing.
    b = a;
    b.container = ContainerRef{"abc", "web", "nginx", "Docker"};
    EXPECT_NE(a, b);
}
