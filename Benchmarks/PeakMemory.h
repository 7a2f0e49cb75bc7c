#pragma once
// The process's peak resident size, reset and read through /proc/self.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace BenchmarkSupport {

// Starts a new peak: the kernel's high-water mark of resident memory is reset.
inline void resetPeakMemory() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The peak resident size since the last reset, in MiB.
inline double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

} // namespace BenchmarkSupport
