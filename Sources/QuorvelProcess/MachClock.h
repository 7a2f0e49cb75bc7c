#pragma once
// The machine's ratio of nanoseconds per processor tick.

#include <cstdint>

namespace QuorvelProcess {

class MachClock {
public:
    // Stores both values widened to 64 bits; a denom of 0 is stored as 1.
    MachClock(std::uint32_t numer, std::uint32_t denom);

    // The machine's own ratio, computed once on first use (thread-safe).
    static MachClock current();

    std::uint64_t numer() const { return numer_; }
    std::uint64_t denom() const { return denom_; } // never 0

    // ticks / denom * numer + (ticks % denom) * numer / denom; saturates at the
    // largest 64-bit value when the result does not fit.
    std::uint64_t nanoseconds(std::uint64_t fromTicks) const;

    bool operator==(const MachClock&) const = default;

private:
    std::uint64_t numer_;
    std::uint64_t denom_;
};

} // namespace QuorvelProcess
