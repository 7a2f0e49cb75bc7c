#include "VardleCore/Stop/StopPlan.h"

#include <fmt/format.h>

namespace VardleCore {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

std::string StopPlan::summary() const {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Send the polite stop request (SIGTERM) to {} (pid {}).", label ? *label : target.name,
                                target.pid()));
    if (port) lines.push_back(fmt::format("Port: {}", *port));
    if (project) lines.push_back("Project: " + project->path);
    std::string command;
    if (!target.commandLine.empty()) {
        command = joined(target.commandLine, " ");
    } else if (target.path) {
        command = *target.path;
    } else {
        command = target.name;
    }
    lines.push_back("Command: " + command);
    if (promotionReason) lines.push_back(*promotionReason);
    if (!chain.empty()) {
        std::vector<std::string> names;
        names.reserve(chain.size());
        for (const auto& ancestor : chain) names.push_back(ancestor.name);
        lines.push_back("Started by: " + joined(names, " \u2190 "));
    }
    return joined(lines, "\n");
}

} // namespace VardleCore
