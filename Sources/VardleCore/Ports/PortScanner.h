#pragma once
// One scan of every listening TCP port: the sockets of every readable
// process, plus the listeners the system reports beside them (netstat's, or the
// kernel's table's without a readable holder), one classified row per
// (process, port) pair, sorted by port and then pid.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "QuorvelProcess/ProcessIdentity.h"
#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortModel.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace VardleCore {

class PortScanner {
public:
    using CPUTable = std::unordered_map<QuorvelProcess::ProcessIdentity, double>;

    // The environment is borrowed and must outlive the scanner.
    PortScanner(const PortEnvironment& environment, ListenerClassifier classifier, ProjectResolver resolver,
                std::uint32_t uid)
        : environment_(environment), classifier_(std::move(classifier)), resolver_(std::move(resolver)), uid_(uid) {}

    // One complete scan; cpu maps a process identity to its processor
    // percentage (an empty table leaves every cpuPercent absent).
    std::vector<PortRow> scan(const CPUTable& cpu) const;
    // The same scan, each row handed to each in turn as soon as it is made,
    // in the same order, none of them kept.
    void scan(const CPUTable& cpu, const std::function<void(PortRow&&)>& each) const;

    // The rows on exactly this port, in their order.
    static std::vector<PortRow> rows(std::uint16_t onPort, const std::vector<PortRow>& rows);

private:
    struct ScanMemo;

    // environment: the scan's own view, which reads each process at most once.
    PortRow ownRow(const PortEnvironment& environment, std::int32_t pid, std::uint16_t port,
                   const std::vector<QuorvelProcess::ListeningSocket>& sockets,
                   const QuorvelProcess::ProcessReader::BSDInfo& info, const LaunchdJobs& jobs, const CPUTable& cpu,
                   ScanMemo& memo) const;

    const PortEnvironment& environment_;
    ListenerClassifier classifier_;
    ProjectResolver resolver_;
    std::uint32_t uid_;
};

} // namespace VardleCore
