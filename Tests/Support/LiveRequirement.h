#pragma once
// Live parts a test needs (a desktop, a container engine, another user's
// account) may be missing on a developer's machine: there such a test is
// skipped with the reason. A run that must prove them (CI sets
// QV_REQUIRE_LIVE=1) turns that skip into a failure naming the missing part.

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace TestSupport {

// True when the run has asked that every live part be there.
inline bool liveRequired() {
    const char* value = std::getenv("QV_REQUIRE_LIVE");
    return value != nullptr && std::strcmp(value, "") != 0 && std::strcmp(value, "0") != 0;
}

} // namespace TestSupport

// Skips the current test with the reason, or fails it where live parts are required.
#define QV_LIVE_UNAVAILABLE(what)                                                      \
    do {                                                                               \
        if (::TestSupport::liveRequired()) {                                           \
            GTEST_FAIL() << "live part missing while QV_REQUIRE_LIVE is set: " << what; \
        }                                                                              \
        GTEST_SKIP() << what;                                                          \
    } while (false)
