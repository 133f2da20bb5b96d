/*
 * Holds configuration values in memory as a map that is replaced, not edited in place. A read
 * takes the current snapshot under the read lock and uses it after unlocking. A change to a single
 * entry copies the stored map, alters the copy and stores it, all under one write lock; releasing
 * the lock in between would let two writers start from the same map and lose one change. The
 * base's storedKeyValue and storeKeyValue are called here with the lock held.
 */
#include "ConfigStore/VelkVolatileConfig.h"

#include <utility>

namespace velk::config {

VelkVolatileConfig::VelkVolatileConfig(std::string name, platform::ValueDictionary keyValue)
    : VelkKeyValueCacheBaseConfig(std::move(name), std::move(keyValue)) {}

VelkVolatileConfig::KeyValueSnapshot VelkVolatileConfig::currentKeyValue() const {
    logger::ReadLockGuard guard(lock_);
    return storedKeyValue();
}

platform::ValueDictionary VelkVolatileConfig::keyValue() const {
    // Copies the whole map after the lock is released; the temporary snapshot keeps it alive until
    // the copy is done.
    return *currentKeyValue();
}

void VelkVolatileConfig::setKeyValue(platform::ValueDictionary keyValue) {
    // Built before locking, so readers do not wait for the allocation.
    auto replacement = std::make_shared<const platform::ValueDictionary>(std::move(keyValue));
    logger::WriteLockGuard guard(lock_);
    storeKeyValue(std::move(replacement));
}

bool VelkVolatileConfig::writeValue(const std::string& key, platform::Value value) {
    logger::WriteLockGuard guard(lock_);
    // Readers may still hold the stored map, so the change goes into a copy; each write therefore
    // costs time in proportion to the map's size.
    auto next = std::make_shared<platform::ValueDictionary>(*storedKeyValue());
    (*next)[key] = std::move(value);
    storeKeyValue(std::move(next));
    return true;
}

bool VelkVolatileConfig::writeValue(const std::string& key, const std::string& parentKey, platform::Value value) {
    logger::WriteLockGuard guard(lock_);
    auto next = std::make_shared<platform::ValueDictionary>(*storedKeyValue());
    // Stays empty when the parent key is absent or holds something other than a dictionary, which
    // is then replaced: writing "b" under "a" while "a" holds 5 leaves {"b": value} there.
    platform::ValueDictionary parent;
    auto existing = next->find(parentKey);
    if (existing != next->end()) {
        if (const auto* dictionary = existing->second.ifDictionary()) {
            parent = *dictionary;
        }
    }
    parent[key] = std::move(value);
    (*next)[parentKey] = platform::Value(std::move(parent));
    storeKeyValue(std::move(next));
    return true;
}

// An absent key leaves the map untouched and reports no list and false. An empty completion is
// accepted.
void VelkVolatileConfig::deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) {
    std::optional<std::vector<std::string>> keys;
    bool removed = false;
    {
        logger::WriteLockGuard guard(lock_);
        auto current = storedKeyValue();
        auto entry = current->find(key);
        if (entry != current->end()) {
            if (const auto* dictionary = entry->second.ifDictionary()) {
                keys.emplace();
                for (const auto& [innerKey, innerValue] : *dictionary) {
                    keys->push_back(innerKey);
                }
            }
            auto next = std::make_shared<platform::ValueDictionary>(*current);
            next->erase(key);
            storeKeyValue(std::move(next));
            removed = true;
        }
    }
    // The completion runs after unlocking, so it may read this source.
    if (onCompletion) {
        onCompletion(std::move(keys), removed);
    }
}

bool VelkVolatileConfig::deleteWithKey(const std::string& key, const std::string& parent) {
    logger::WriteLockGuard guard(lock_);
    auto current = storedKeyValue();
    auto entry = current->find(parent);
    if (entry == current->end()) {
        return false;
    }
    const auto* dictionary = entry->second.ifDictionary();
    if (!dictionary || dictionary->find(key) == dictionary->end()) {
        return false;
    }
    // The pointer leads into the shared map, so the entry is erased from a copy.
    auto remaining = *dictionary;
    remaining.erase(key);
    auto next = std::make_shared<platform::ValueDictionary>(*current);
    // From {"a": {"b": 1}}, deleting "b" under "a" leaves an empty map, not an empty dictionary
    // under "a".
    if (remaining.empty()) {
        next->erase(parent);
    } else {
        (*next)[parent] = platform::Value(std::move(remaining));
    }
    storeKeyValue(std::move(next));
    return true;
}

void VelkVolatileConfig::clearConfig() {
    auto empty = std::make_shared<const platform::ValueDictionary>();
    logger::WriteLockGuard guard(lock_);
    storeKeyValue(std::move(empty));
}

}  // namespace velk::config
