#pragma once
// Recorded input beside the tests: Fixtures/ of the including test folder.

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string fixture(const std::string& name) {
    std::ifstream file(std::string(QV_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace TestSupport
