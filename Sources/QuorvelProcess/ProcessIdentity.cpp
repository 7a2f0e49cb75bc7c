/*
 * Writes a process identity as text or JSON and reads the JSON form back, passing the first
 * decoding error on to the caller.
 */
#include "QuorvelProcess/ProcessIdentity.h"

#include <fmt/format.h>

namespace QuorvelProcess {

std::string ProcessIdentity::description() const { return fmt::format("{}@{}", pid, startTime); }

Common::Json ProcessIdentity::toJson() const {
    Common::Json json = Common::Json::object();
    json["pid"] = pid;
    json["startTime"] = startTime;
    return json;
}

std::expected<ProcessIdentity, Common::JsonError> ProcessIdentity::fromJson(const Common::Json& json) {
    if (auto checked = Common::jsonExpectObject(json); !checked) return std::unexpected(checked.error());
    // pid is checked before startTime, so an object lacking both keys reports the error for pid.
    auto pid = Common::jsonRequired<std::int32_t>(json, "pid");
    if (!pid) return std::unexpected(pid.error());
    auto startTime = Common::jsonRequired<std::uint64_t>(json, "startTime");
    if (!startTime) return std::unexpected(startTime.error());
    return ProcessIdentity(*pid, *startTime);
}

} // namespace QuorvelProcess
