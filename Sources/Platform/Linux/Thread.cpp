/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include "Platform/Thread.h"

#include <pthread.h>

namespace Platform {

void setCurrentThreadName(std::string_view name) {
    // Linux rejects an overlong name instead of shortening it; the copy also supplies the
    // terminating NUL.
    const std::string cut(name.substr(0, threadNameMaximum));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::string currentThreadName() {
    char buffer[threadNameMaximum + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

} // namespace Platform
