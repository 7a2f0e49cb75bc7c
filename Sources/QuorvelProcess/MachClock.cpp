/*
 * Converts processor ticks to nanoseconds with an integer ratio, saturating instead of wrapping
 * when the result is too large.
 */
#include "QuorvelProcess/MachClock.h"

#include <limits>

#include "Platform/ProcessInfo.h"

namespace QuorvelProcess {

MachClock::MachClock(std::uint32_t numer, std::uint32_t denom)
    : numer_(numer), denom_(denom == 0 ? 1 : denom) {}

MachClock MachClock::current() {
    static const MachClock clock = [] {
        Platform::Timebase timebase = Platform::ProcessInfo::timebase();
        return MachClock(timebase.numer, timebase.denom);
    }();
    return clock;
}

std::uint64_t MachClock::nanoseconds(std::uint64_t fromTicks) const {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // Dividing first keeps the product small. For a ratio of 125/3 and 10 ticks, q = 3 and r = 1,
    // so 375 + 125 / 3 = 375 + 41 = 416.
    const std::uint64_t q = fromTicks / denom_;
    const std::uint64_t r = fromTicks % denom_;
    std::uint64_t whole = 0;
    if (__builtin_mul_overflow(q, numer_, &whole)) return largest;
    // r < denom <= 2^32 and numer < 2^32: r * numer fits.
    const std::uint64_t part = (r * numer_) / denom_;
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(whole, part, &sum)) return largest;
    return sum;
}

} // namespace QuorvelProcess
