#pragma once
// The live process table as a kernel before 6.2 shows it: no descriptor
// folder tells its count in its size, this program's own included (from which
// the reader decides how to count), so the scanner counts by a listing. The
// tests' reader of that kind serves here too.

#include <memory>

#include "QuorvelProcess/ListeningSocketScanner.h"
#include "QuorvelProcess/WithoutFolderCounts.h"

namespace Bench {

using SizeWithheld = ProcessTesting::WithoutFolderCounts;

inline std::shared_ptr<const QuorvelProcess::ListeningSocketScanner::Source> sourceFor(bool sizeWithheld) {
    if (sizeWithheld) return std::make_shared<SizeWithheld>();
    return QuorvelProcess::ListeningSocketScanner::liveSource();
}

} // namespace Bench
