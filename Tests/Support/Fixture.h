#pragma once
// Recorded input beside the tests: Fixtures/ of the including test folder.

#include <string>

#include "Support/FileContents.h"

namespace TestSupport {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string fixture(const std::string& name) {
    return fileContents(std::string(QV_FIXTURES_DIR) + "/" + name);
}

} // namespace TestSupport
