#pragma once
// One way to combine hashes of a value's fields.

#include <cstddef>
#include <functional>

namespace Common {

// Mixes the hash of value into seed (the boost-style golden-ratio mix).
template <class T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace Common
