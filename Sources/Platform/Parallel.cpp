#include "Platform/Parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

std::size_t coreCount() {
    // The standard library reads a file of the system for this on each call.
    static const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return cores;
}

void forEachIndex(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(threads, count);
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break; // no more threads: those running share the rest
        }
    }
    drain();
    for (auto& helper : helpers) helper.join();
}

} // namespace Platform
