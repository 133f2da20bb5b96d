/*
 * Answers configuration reads from an immutable in-memory map held through a shared pointer. An
 * untyped read goes straight to lookup, which takes one snapshot through currentKeyValue and
 * copies the found value out; a typed read then passes that copy through convert to one of the
 * static conversions. Replacing the map swaps the pointer, so a read that already took its
 * snapshot goes on with the old map. The mutex here guards the name alone. A subclass that
 * overrides currentKeyValue changes what the reads see, because they fetch the map through it.
 */
#include "ConfigStore/VelkKeyValueCacheBaseConfig.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "ConfigStore/ConfigValues.h"

namespace velk::config {

VelkKeyValueCacheBaseConfig::VelkKeyValueCacheBaseConfig(std::string configName, platform::ValueDictionary keyValue)
    : name_(std::move(configName)), keyValue_(std::make_shared<const platform::ValueDictionary>(std::move(keyValue))) {}

std::string VelkKeyValueCacheBaseConfig::name() const {
    // The copy is made while the guard is held, so a concurrent setName cannot change the string
    // midway.
    std::lock_guard guard(nameMutex_);
    return name_;
}

void VelkKeyValueCacheBaseConfig::setName(std::string name) {
    std::lock_guard guard(nameMutex_);
    name_ = std::move(name);
}

platform::ValueDictionary VelkKeyValueCacheBaseConfig::keyValue() const {
    // Hands out a full copy of the map, so a caller's changes to it do not reach the source.
    return *currentKeyValue();
}

void VelkKeyValueCacheBaseConfig::setKeyValue(platform::ValueDictionary keyValue) {
    // Publishes a new map object instead of editing the old one, because snapshots already handed
    // out must stay unchanged.
    storeKeyValue(std::make_shared<const platform::ValueDictionary>(std::move(keyValue)));
}

VelkKeyValueCacheBaseConfig::KeyValueSnapshot VelkKeyValueCacheBaseConfig::currentKeyValue() const {
    return keyValue_;
}

std::vector<std::string> VelkKeyValueCacheBaseConfig::allKeys() const {
    auto keyValue = currentKeyValue();
    std::vector<std::string> keys;
    keys.reserve(keyValue->size());
    for (const auto& [key, value] : *keyValue) {
        keys.push_back(key);
    }
    return keys;
}

// The value is copied out, so the result stays valid after the snapshot is released. The key is
// matched whole: "a.b" names one entry called "a.b", not b inside a.
std::optional<platform::Value> VelkKeyValueCacheBaseConfig::lookup(const std::string& key) const {
    auto keyValue = currentKeyValue();
    auto entry = keyValue->find(key);
    if (entry == keyValue->end()) {
        return std::nullopt;
    }
    return entry->second;
}

// Goes one level down: the parent is found at the top of the map and the key directly inside its
// dictionary. A missing parent, a parent that is no dictionary and a missing key give the same
// empty result. With {"audio": {"volume": 5}}, key "volume" under "audio" gives 5.
std::optional<platform::Value> VelkKeyValueCacheBaseConfig::lookup(const std::string& key,
                                                                   const std::string& parentKey) const {
    auto keyValue = currentKeyValue();
    auto parent = keyValue->find(parentKey);
    if (parent == keyValue->end()) {
        return std::nullopt;
    }
    const auto* dictionary = parent->second.ifDictionary();
    if (!dictionary) {
        return std::nullopt;
    }
    auto entry = dictionary->find(key);
    if (entry == dictionary->end()) {
        return std::nullopt;
    }
    return entry->second;
}

std::optional<VelkConfigBoolVal> VelkKeyValueCacheBaseConfig::boolFrom(const platform::Value& value) {
    if (const auto* flag = value.ifBool()) {
        return VelkConfigBoolVal(*flag);
    }
    if (const auto* text = value.ifString()) {
        // The match is exact and case-sensitive: the texts "True", "1" and "yes" end at the empty
        // result below.
        if (*text == "true") {
            return VelkConfigBoolVal(true);
        }
        if (*text == "false") {
            return VelkConfigBoolVal(false);
        }
    }
    return std::nullopt;
}

std::optional<VelkConfigIntVal> VelkKeyValueCacheBaseConfig::intFrom(const platform::Value& value) {
    if (const auto* integer = value.ifInteger()) {
        return VelkConfigIntVal(*integer);
    }
    const auto* text = value.ifString();
    // An empty text is turned away here because front() below needs at least one character.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    // An optional sign, then decimal digits only; from_chars alone would accept neither "+" nor reject
    // trailing text, so both are checked here.
    std::string_view digits(*text);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Looks at what follows the one sign removed above, so "+", "--5", "5 " and "1.5" are
    // rejected.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // A minus is put back before parsing so that the full 64-bit range is reachable:
    // "-9223372036854775808" fits, though its digits without the sign would overflow. A plus is
    // dropped, so "+42" parses as 42.
    std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t result = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), result);
    // from_chars reports a number outside 64 bits as an error, so "9223372036854775808" gives
    // nothing rather than a wrapped value.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return VelkConfigIntVal(result);
}

std::optional<std::string> VelkKeyValueCacheBaseConfig::stringFrom(const platform::Value& value) {
    if (const auto* text = value.ifString()) {
        return *text;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> VelkKeyValueCacheBaseConfig::stringArrayFrom(const platform::Value& value) {
    return config_values::textsFrom(value);
}

namespace {

// Runs the conversion only when the lookup found something, so a missing key and a value of the
// wrong type look the same to the caller. The conversion must return an optional, since its return
// type also serves the empty case.
template <class Convert>
auto convert(const std::optional<platform::Value>& value, Convert conversion) -> decltype(conversion(*value)) {
    if (!value) {
        return std::nullopt;
    }
    return conversion(*value);
}

}  // namespace

std::optional<platform::Value> VelkKeyValueCacheBaseConfig::valueWithKey(const std::string& key) const {
    return lookup(key);
}
std::optional<VelkConfigBoolVal> VelkKeyValueCacheBaseConfig::boolValueWithKey(const std::string& key) const {
    return convert(lookup(key), boolFrom);
}
std::optional<std::string> VelkKeyValueCacheBaseConfig::stringWithKey(const std::string& key) const {
    return convert(lookup(key), stringFrom);
}
std::optional<std::vector<std::string>> VelkKeyValueCacheBaseConfig::stringArrayWithKey(const std::string& key) const {
    return convert(lookup(key), stringArrayFrom);
}
std::optional<VelkConfigIntVal> VelkKeyValueCacheBaseConfig::intValueWithKey(const std::string& key) const {
    return convert(lookup(key), intFrom);
}

std::optional<platform::Value> VelkKeyValueCacheBaseConfig::valueWithKey(const std::string& key,
                                                                         const std::string& parentKey) const {
    return lookup(key, parentKey);
}
std::optional<VelkConfigBoolVal> VelkKeyValueCacheBaseConfig::boolValueWithKey(const std::string& key,
                                                                               const std::string& parentKey) const {
    return convert(lookup(key, parentKey), boolFrom);
}
std::optional<std::string> VelkKeyValueCacheBaseConfig::stringWithKey(const std::string& key,
                                                                      const std::string& parentKey) const {
    return convert(lookup(key, parentKey), stringFrom);
}
std::optional<std::vector<std::string>> VelkKeyValueCacheBaseConfig::stringArrayWithKey(
    const std::string& key, const std::string& parentKey) const {
    return convert(lookup(key, parentKey), stringArrayFrom);
}
std::optional<VelkConfigIntVal> VelkKeyValueCacheBaseConfig::intValueWithKey(const std::string& key,
                                                                             const std::string& parentKey) const {
    return convert(lookup(key, parentKey), intFrom);
}

}  // namespace velk::config
