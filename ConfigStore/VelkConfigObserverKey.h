#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velk::config {

enum class VelkConfigObserverKeyType : std::int64_t {
    keyWithAnyParent = 0,     // the key at top level or inside any parent dictionary
    keyWithoutAnyParent = 1,  // the key filed without a parent; no notification looks this kind up
    parentAndKey = 2,         // the key inside one parent dictionary
};

// The key under which the observer table files observers.
struct VelkConfigObserverKey {
    std::optional<std::string> parentKey;
    std::optional<std::string> key;
    VelkConfigObserverKeyType type = VelkConfigObserverKeyType::keyWithAnyParent;

    static VelkConfigObserverKey withAnyParent(std::string key) {
        return {std::nullopt, std::move(key), VelkConfigObserverKeyType::keyWithAnyParent};
    }
    static VelkConfigObserverKey withoutAnyParent(std::string key) {
        return {std::nullopt, std::move(key), VelkConfigObserverKeyType::keyWithoutAnyParent};
    }
    static VelkConfigObserverKey parentAndKey(std::string parentKey, std::string key) {
        return {std::move(parentKey), std::move(key), VelkConfigObserverKeyType::parentAndKey};
    }

    bool operator==(const VelkConfigObserverKey&) const = default;

    // Combines, in order, a presence flag and the text of parentKey, the same for key, then the kind's raw
    // value; equal keys hash alike.
    std::size_t hash() const;
};

struct VelkConfigObserverKeyHash {
    std::size_t operator()(const VelkConfigObserverKey& key) const { return key.hash(); }
};

}  // namespace velk::config
