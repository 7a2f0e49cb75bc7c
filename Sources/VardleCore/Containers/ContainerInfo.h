#pragma once
// One container as the engine lists it, with its published ports.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Common/Json.h"

namespace VardleCore {

struct PublishedPort {
    std::optional<std::string> ip;          // "IP": host address it is published on
    std::uint16_t privatePort = 0;          // "PrivatePort", required
    std::optional<std::uint16_t> publicPort; // "PublicPort": absent when only exposed
    std::string type;                       // "Type", required ("tcp", "udp", ...)

    // Strict reading of one element of "Ports".
    static std::expected<PublishedPort, Common::JsonError> fromJson(const Common::Json& value);

    bool operator==(const PublishedPort&) const = default;
};

struct ContainerInfo {
    std::string id;                   // "Id", required
    std::vector<std::string> names;   // "Names"
    std::string image;                // "Image"
    std::string state;                // "State": "running", "exited", ...
    std::string status;               // "Status": the engine's human-readable line
    std::vector<PublishedPort> ports; // "Ports"

    // state is exactly "running".
    bool isRunning() const;
    // state is exactly "exited", "created" or "dead".
    bool isStopped() const;
    // The first name without one leading "/", or the first 12 characters of id
    // when there is no name.
    std::string name() const;

    // Strict reading of one element of the container list.
    static std::expected<ContainerInfo, Common::JsonError> fromJson(const Common::Json& value);
    // Strict reading of a whole container list (an array of objects).
    static std::expected<std::vector<ContainerInfo>, Common::JsonError> listFromJson(const Common::Json& value);

    bool operator==(const ContainerInfo&) const = default;
};

} // namespace VardleCore
