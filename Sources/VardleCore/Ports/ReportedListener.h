#pragma once
// A listening TCP socket as the system reports it beside the processes'
// own descriptors: a pid and a name, no more.

#include <cstdint>
#include <string>

namespace VardleCore {

struct ReportedListener {
    std::int32_t pid = 0;     // 0 where the system names no process
    std::string processName; // the process's name; where no process is named, its owner's account
    std::string address;      // the local address without its port, or "*"
    std::uint16_t port = 0;

    bool operator==(const ReportedListener&) const = default;
};

} // namespace VardleCore
