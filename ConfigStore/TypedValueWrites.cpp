/*
 * Turns each typed write into a single platform::Value and hands it to one of the two writeValue()
 * overloads, which the concrete source supplies. Setters without a parent key go to the
 * two-argument overload, setters with one to the three-argument overload. The result of that call
 * is returned unchanged.
 */
#include "ConfigStore/TypedValueWrites.h"

#include "ConfigStore/ConfigValues.h"

namespace velk::config {

bool TypedValueWrites::setBoolWithKey(const std::string& key, bool value) {
    return writeValue(key, value);
}

bool TypedValueWrites::setStringWithKey(const std::string& key, const std::string& value) {
    return writeValue(key, value);
}

bool TypedValueWrites::setStringArrayWithKey(const std::string& key, const std::vector<std::string>& value) {
    return writeValue(key, config_values::fromTexts(value));
}

bool TypedValueWrites::setIntWithKey(const std::string& key, std::int64_t value) {
    // std::int64_t is long on some platforms and long long on others; the cast gives
    // platform::Value the same argument type on both.
    return writeValue(key, platform::Value(static_cast<long long>(value)));
}

bool TypedValueWrites::setBoolWithKey(const std::string& key, const std::string& parentKey, bool value) {
    return writeValue(key, parentKey, value);
}

bool TypedValueWrites::setStringWithKey(const std::string& key, const std::string& parentKey,
                                        const std::string& value) {
    return writeValue(key, parentKey, value);
}

bool TypedValueWrites::setStringArrayWithKey(const std::string& key, const std::string& parentKey,
                                             const std::vector<std::string>& value) {
    return writeValue(key, parentKey, config_values::fromTexts(value));
}

bool TypedValueWrites::setIntWithKey(const std::string& key, const std::string& parentKey, std::int64_t value) {
    return writeValue(key, parentKey, platform::Value(static_cast<long long>(value)));
}

}  // namespace velk::config
