/*
 * Hashes a process reference over the same four members that its equality compares, so equal
 * references always hash alike.
 */
#include "Common/Hashing.h"
#include "VardleCore/Ports/ProcessRef.h"

namespace {

void combine(std::size_t& seed, std::size_t value) { Common::hashCombine(seed, value); }

} // namespace

std::size_t std::hash<VardleCore::ProcessRef>::operator()(const VardleCore::ProcessRef& ref) const noexcept {
    std::size_t seed = 0;
    combine(seed, std::hash<std::int32_t>{}(ref.identity.pid));
    combine(seed, std::hash<std::uint64_t>{}(ref.identity.startTime));
    combine(seed, std::hash<std::string>{}(ref.name));
    // An absent path mixes in a fixed value, so every reference takes the same steps here.
    combine(seed, ref.path ? std::hash<std::string>{}(*ref.path) : 0x5a5a5a5aU);
    combine(seed, ref.commandLine.size());
    for (const auto& argument : ref.commandLine) combine(seed, std::hash<std::string>{}(argument));
    return seed;
}
