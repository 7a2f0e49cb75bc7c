#include "VardleCore/Ports/PortEnvironment.h"

namespace VardleCore {

using QuorvelProcess::ListeningSockets;
using QuorvelProcess::ProcessReader;

LiveProcessEnvironment::LiveProcessEnvironment(std::shared_ptr<const CommandRunner> runner, bool runSystemCommands)
    : runner_(std::move(runner)), runSystemCommands_(runSystemCommands) {}

std::vector<QuorvelProcess::ListeningSocket> LiveProcessEnvironment::listeningSockets() const {
    return ListeningSockets::read();
}

std::vector<NetstatListener> LiveProcessEnvironment::netstatListeners() const {
    if (!runSystemCommands_ || !runner_) return {};
    const auto output = runner_->run("/usr/sbin/netstat", {"-anv", "-p", "tcp"});
    if (!output) return {};
    return NetstatParser::listeners(*output);
}

LaunchdJobs LiveProcessEnvironment::launchdJobs() const {
    if (!runSystemCommands_ || !runner_) return {};
    return LaunchdJobs::read(*runner_);
}

std::vector<std::int32_t> LiveProcessEnvironment::allPIDs() const {
    return ProcessReader::allPIDs();
}

std::optional<QuorvelProcess::ProcessReader::BSDInfo> LiveProcessEnvironment::process(std::int32_t pid) const {
    return ProcessReader::bsdInfo(pid);
}

std::optional<std::string> LiveProcessEnvironment::executablePath(std::int32_t pid) const {
    return ProcessReader::executablePath(pid);
}

std::optional<std::vector<std::string>> LiveProcessEnvironment::arguments(std::int32_t pid) const {
    return ProcessReader::arguments(pid);
}

std::optional<std::string> LiveProcessEnvironment::currentDirectory(std::int32_t pid) const {
    return ProcessReader::currentDirectory(pid);
}

std::optional<std::uint64_t> LiveProcessEnvironment::footprint(std::int32_t pid) const {
    const auto usage = ProcessReader::usage(pid);
    if (!usage) return std::nullopt;
    return usage->footprint;
}

} // namespace VardleCore
