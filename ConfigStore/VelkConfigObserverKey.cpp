/*
 * Hashes an observer key by folding its fields, one after another, into a single seed.
 */
#include "ConfigStore/VelkConfigObserverKey.h"

#include <functional>

namespace velk::config {

namespace {

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void combineOptional(std::size_t& seed, const std::optional<std::string>& text) {
    // The flag feeds different input for an absent text and an empty one, which operator== also
    // tells apart.
    combine(seed, text ? 1 : 0);
    if (text) {
        combine(seed, std::hash<std::string>{}(*text));
    }
}

}  // namespace

std::size_t VelkConfigObserverKey::hash() const {
    std::size_t seed = 0;
    combineOptional(seed, parentKey);
    combineOptional(seed, key);
    combine(seed, static_cast<std::size_t>(type));
    return seed;
}

}  // namespace velk::config
