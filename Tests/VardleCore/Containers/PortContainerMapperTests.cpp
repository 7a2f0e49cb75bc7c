#include "VardleCore/Containers/PortContainerMapper.h"

#include <gtest/gtest.h>

namespace {

using namespace VardleCore;

PortRow row(std::uint16_t port, ListenerRole role, std::optional<ContainerRef> container = std::nullopt) {
    PortRow r;
    r.port = port;
    r.addresses = {"0.0.0.0"};
    r.addressClass = AddressClass::allNetworks;
    r.pid = 812;
    r.processName = "docker-proxy";
    r.role = std::move(role);
    r.container = std::move(container);
    return r;
}

ContainerInfo container(std::string id, std::string name, std::string state, std::vector<PublishedPort> ports) {
    return ContainerInfo{std::move(id), {"/" + name}, "img-" + name, std::move(state), "", std::move(ports)};
}

PublishedPort tcp(std::uint16_t publicPort, std::uint16_t privatePort = 80) {
    return PublishedPort{"0.0.0.0", privatePort, publicPort, "tcp"};
}

const ListenerRole forwarder = ListenerRole::containerForwarder("Docker Desktop");

TEST(PortContainerMapper, FirstRunningContainerPublishingTheTcpPortIsAttached) {
    const std::vector<ContainerInfo> containers = {
        container("u1", "udp", "running", {PublishedPort{"0.0.0.0", 8080, 8080, "udp"}}),
        container("x1", "exited", "exited", {tcp(8080)}),
        container("e1", "exposed", "running", {PublishedPort{std::nullopt, 8080, std::nullopt, "tcp"}}),
        container("TCP1", "upper", "running", {PublishedPort{"0.0.0.0", 80, 8080, "TCP"}}),
        container("w1", "web", "running", {tcp(9000), tcp(8080, 3000)}),
        container("w2", "web2", "running", {tcp(8080)}),
    };
    const std::vector<PortRow> rows = {row(8080, forwarder)};
    const auto marked = PortContainerMapper::attach(rows, containers);
    ASSERT_EQ(marked.size(), 1u);
    ASSERT_TRUE(marked[0].container.has_value());
    EXPECT_EQ(*marked[0].container, (ContainerRef{"w1", "web", "img-web", "Docker Desktop"}));
    // Nothing else of the row changes.
    PortRow expected = rows[0];
    expected.container = marked[0].container;
    EXPECT_EQ(marked[0], expected);
}

TEST(PortContainerMapper, RowsThatDoNotMatchComeBackUnchanged) {
    const ContainerRef earlier{"old", "old", "img", "Colima"};
    const std::vector<ContainerInfo> containers = {container("w1", "web", "running", {tcp(8080)})};
    const std::vector<PortRow> rows = {
        row(8080, ListenerRole::plainProcess()),             // not a forwarder
        row(8081, forwarder, earlier),                       // a forwarder without a match keeps its container
        row(5432, ListenerRole::partOfApp("Postgres")),
    };
    EXPECT_EQ(PortContainerMapper::attach(rows, containers), rows);
    EXPECT_EQ(PortContainerMapper::attach(rows, {}), rows);

    // A match replaces what the row held.
    const auto marked = PortContainerMapper::attach({row(8080, forwarder, earlier)}, containers);
    EXPECT_EQ(marked[0].container->id, "w1");
}

TEST(PortContainerMapper, DisplayNameFallsBackToTheShortId) {
    ContainerInfo unnamed{"0123456789abcdef0123", {}, "busybox", "running", "", {tcp(7000)}};
    const auto marked = PortContainerMapper::attach({row(7000, ListenerRole::containerForwarder("OrbStack"))}, {unnamed});
    EXPECT_EQ(*marked[0].container, (ContainerRef{"0123456789abcdef0123", "0123456789ab", "busybox", "OrbStack"}));
}

} // namespace
