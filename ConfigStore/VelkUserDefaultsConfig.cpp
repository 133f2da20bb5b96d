#include "ConfigStore/VelkUserDefaultsConfig.h"

#include <utility>

namespace velk::config {

namespace {

platform::Value textArray(const std::vector<std::string>& texts) {
    platform::ValueArray array(texts.begin(), texts.end());
    return platform::Value(std::move(array));
}

}  // namespace

bool VelkUserDefaultsConfig::setValueWithKey(const std::string& key, const platform::Value& value) {
    return static_cast<bool>(userDefaults()->setObject(value, key));
}

bool VelkUserDefaultsConfig::setValueWithKey(const std::string& key, const std::string& parentKey,
                                             const platform::Value& value) {
    auto defaults = userDefaults();
    platform::ValueDictionary parent = defaults->dictionaryForKey(parentKey).value_or(platform::ValueDictionary{});
    parent.insert_or_assign(key, value);
    return static_cast<bool>(defaults->setObject(platform::Value(std::move(parent)), parentKey));
}

bool VelkUserDefaultsConfig::setBoolWithKey(const std::string& key, bool value) {
    return setValueWithKey(key, value);
}

bool VelkUserDefaultsConfig::setStringWithKey(const std::string& key, const std::string& value) {
    return setValueWithKey(key, platform::Value(value));
}

bool VelkUserDefaultsConfig::setStringArrayWithKey(const std::string& key, const std::vector<std::string>& value) {
    return setValueWithKey(key, textArray(value));
}

bool VelkUserDefaultsConfig::setIntWithKey(const std::string& key, std::int64_t value) {
    return setValueWithKey(key, platform::Value(static_cast<long long>(value)));
}

bool VelkUserDefaultsConfig::setBoolWithKey(const std::string& key, const std::string& parentKey, bool value) {
    return setValueWithKey(key, parentKey, value);
}

bool VelkUserDefaultsConfig::setStringWithKey(const std::string& key, const std::string& parentKey,
                                              const std::string& value) {
    return setValueWithKey(key, parentKey, platform::Value(value));
}

bool VelkUserDefaultsConfig::setStringArrayWithKey(const std::string& key, const std::string& parentKey,
                                                   const std::vector<std::string>& value) {
    return setValueWithKey(key, parentKey, textArray(value));
}

bool VelkUserDefaultsConfig::setIntWithKey(const std::string& key, const std::string& parentKey, std::int64_t value) {
    return setValueWithKey(key, parentKey, platform::Value(static_cast<long long>(value)));
}

}  // namespace velk::config
