/*
 * Both writes end in one setObject call on the current user-defaults object, whose result becomes
 * the answer; a nested write first reads the parent's dictionary, changes its own copy and stores
 * that.
 */
#include "ConfigStore/VelkUserDefaultsConfig.h"

#include <utility>

namespace velk::config {

bool VelkUserDefaultsConfig::writeValue(const std::string& key, platform::Value value) {
    return static_cast<bool>(userDefaults()->setObject(value, key));
}

bool VelkUserDefaultsConfig::writeValue(const std::string& key, const std::string& parentKey, platform::Value value) {
    auto defaults = userDefaults();
    platform::ValueDictionary parent = defaults->dictionaryForKey(parentKey).value_or(platform::ValueDictionary{});
    parent.insert_or_assign(key, std::move(value));
    return static_cast<bool>(defaults->setObject(platform::Value(std::move(parent)), parentKey));
}

}  // namespace velk::config
