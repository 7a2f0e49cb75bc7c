#pragma once
// The port scan of this system as the program runs it, assembled in one place
// for the desktop model's refresh and the headless report: the live process
// environment (with the system's netstat and launchctl where it has them), the
// user's listener classifier and project resolver, and the scanner over them.

#include <cstdint>
#include <string>

#include "VardleCore/Ports/ListenerClassifier.h"
#include "VardleCore/Ports/PortEnvironment.h"
#include "VardleCore/Ports/PortScanner.h"
#include "VardleCore/Ports/ProjectResolver.h"

namespace VardleCore {

// The user's project resolver: it looks into the privacy-protected folders
// only with Full Disk Access, and everywhere where the system has none.
ProjectResolver liveProjectResolver(const std::string& home, bool fullDiskAccess);

class LivePortScan {
public:
    LivePortScan(std::uint32_t uid, const std::string& home, ProjectResolver resolver,
                 LiveProcessEnvironment::Reads reads = LiveProcessEnvironment::Reads::oneThread);
    // The scanner borrows the environment held here: neither copied nor moved.
    LivePortScan(const LivePortScan&) = delete;
    LivePortScan& operator=(const LivePortScan&) = delete;

    const PortScanner& scanner() const { return scanner_; }

private:
    LiveProcessEnvironment environment_;
    PortScanner scanner_;
};

} // namespace VardleCore
