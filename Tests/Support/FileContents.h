#pragma once
// A file's whole contents, for tests that check what was written.

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string fileContents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace TestSupport
