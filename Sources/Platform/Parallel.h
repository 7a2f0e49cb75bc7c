#pragma once
// Independent pieces of one job spread over a few threads, for the scans that
// read many processes: each piece waits on the kernel, not on the others.

#include <cstddef>
#include <functional>

namespace Platform {

// The processor cores this machine offers (at least 1), read once.
std::size_t coreCount();

// Calls work(i) exactly once for every i in [0, count), on at most `threads`
// threads, the calling one among them, and returns when every call has
// returned. Indexes are handed out in order, one at a time. When no further
// thread can be started, the threads already running do the rest. Work must
// not throw.
void forEachIndex(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

} // namespace Platform
