/*
 * Answers configuration reads, deletions and clearing from a shared user-defaults object. Each
 * typed read goes through valueWithKey, either for a top-level key or for an entry of the
 * dictionary under a parent key, and then converts the value found; a missing value and one of the
 * wrong type both come back as none. Deletions read first, so they can tell an absent key from a
 * removed one, and a nested deletion that empties its parent hands over to the top-level one. The
 * mutex covers the name and the user-defaults pointer and is released before any call on the
 * user-defaults object.
 */
#include "ConfigStore/VelkUserDefaultsReadOnlyConfig.h"

#include <algorithm>
#include <utility>

#include "ConfigStore/ConfigValues.h"
#include "Platform/NeverDestroyed.h"

namespace velk::config {

namespace {

constexpr const char* kFallbackBundleIdentifier = "com.velk.config";
constexpr const char* kSystemDefaultsSuffix = ".system-defaults";

// Folds a missing value and a value that is not a dictionary into one none. The dictionary is
// copied out because the nested read passes a temporary, which a returned pointer would outlive.
std::optional<platform::ValueDictionary> dictionaryIn(const std::optional<platform::Value>& value) {
    if (!value || value->ifDictionary() == nullptr) {
        return std::nullopt;
    }
    return *value->ifDictionary();
}

}  // namespace

VelkUserDefaultsReadOnlyConfig::VelkUserDefaultsReadOnlyConfig(std::string name,
                                                               std::shared_ptr<platform::UserDefaults> userDefaults,
                                                               std::string persistentDomain)
    : name_(std::move(name)), userDefaults_(std::move(userDefaults)), persistentDomain_(std::move(persistentDomain)) {}

std::string VelkUserDefaultsReadOnlyConfig::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void VelkUserDefaultsReadOnlyConfig::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

// The returned copy keeps the object alive for the caller, who uses it unlocked even if
// setUserDefaults replaces the field meanwhile.
std::shared_ptr<platform::UserDefaults> VelkUserDefaultsReadOnlyConfig::userDefaults() const {
    std::lock_guard lock(mutex_);
    return userDefaults_;
}

void VelkUserDefaultsReadOnlyConfig::setUserDefaults(std::shared_ptr<platform::UserDefaults> userDefaults) {
    std::lock_guard lock(mutex_);
    userDefaults_ = std::move(userDefaults);
}

const std::vector<std::string>& VelkUserDefaultsReadOnlyConfig::systemDefaultsKeys() {
    // A local static is initialised by one thread while others wait, so the list needs no lock;
    // keys added to the suite afterwards are not seen.
    static const auto& keys = platform::neverDestroyed([] {
        std::string bundleIdentifier = platform::UserDefaults::standardDomainName();
        // With an empty standard domain name the suite opened below is
        // "com.velk.config.system-defaults".
        if (bundleIdentifier.empty()) {
            bundleIdentifier = kFallbackBundleIdentifier;
        }
        std::vector<std::string> found;
        if (auto suite = platform::UserDefaults::suite(bundleIdentifier + kSystemDefaultsSuffix)) {
            for (const auto& [key, value] : suite->dictionaryRepresentation()) {
                found.push_back(key);
            }
        }
        return found;
    }());
    return keys;
}

std::vector<std::string> VelkUserDefaultsReadOnlyConfig::allKeys() const {
    const auto& systemKeys = systemDefaultsKeys();
    std::vector<std::string> keys;
    for (const auto& [key, value] : userDefaults()->dictionaryRepresentation()) {
        // Filters by name alone: a key the application stored itself is also left out when the
        // suite lists the same name, though valueWithKey still reads it.
        if (std::find(systemKeys.begin(), systemKeys.end(), key) == systemKeys.end()) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::optional<VelkConfigBoolVal> VelkUserDefaultsReadOnlyConfig::boolFrom(const platform::Value& value) {
    // Tests whether there is a result, not whether it is true: a stored false gives a false value,
    // while the number 2 gives none.
    if (const auto flag = value.exactBool()) {
        return VelkConfigBoolVal(*flag);
    }
    return std::nullopt;
}

std::optional<VelkConfigIntVal> VelkUserDefaultsReadOnlyConfig::intFrom(const platform::Value& value) {
    // Zero counts as a result here too. A stored 7.0 reads as 7, while 7.5 gives none instead of
    // being rounded.
    if (const auto number = value.exactInteger()) {
        return VelkConfigIntVal(*number);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> VelkUserDefaultsReadOnlyConfig::stringArrayFrom(const platform::Value& value) {
    return config_values::textsFrom(value);
}

std::optional<platform::Value> VelkUserDefaultsReadOnlyConfig::valueWithKey(const std::string& key) const {
    return userDefaults()->objectForKey(key);
}

std::optional<platform::Value> VelkUserDefaultsReadOnlyConfig::valueWithKey(const std::string& key,
                                                                            const std::string& parentKey) const {
    auto parent = dictionaryIn(valueWithKey(parentKey));
    if (!parent) {
        return std::nullopt;
    }
    // With {"theme": "dark"} under the parent key, "theme" gives "dark" and "font" gives none.
    auto entry = parent->find(key);
    if (entry == parent->end()) {
        return std::nullopt;
    }
    return entry->second;
}

std::optional<VelkConfigBoolVal> VelkUserDefaultsReadOnlyConfig::boolValueWithKey(const std::string& key) const {
    auto value = valueWithKey(key);
    return value ? boolFrom(*value) : std::nullopt;
}

std::optional<std::string> VelkUserDefaultsReadOnlyConfig::stringWithKey(const std::string& key) const {
    auto value = valueWithKey(key);
    // The conversion is itself optional, so a number stored under the key gives none, not its
    // digits.
    return value ? value->toString() : std::nullopt;
}

std::optional<std::vector<std::string>> VelkUserDefaultsReadOnlyConfig::stringArrayWithKey(
    const std::string& key) const {
    auto value = valueWithKey(key);
    return value ? stringArrayFrom(*value) : std::nullopt;
}

std::optional<VelkConfigIntVal> VelkUserDefaultsReadOnlyConfig::intValueWithKey(const std::string& key) const {
    auto value = valueWithKey(key);
    return value ? intFrom(*value) : std::nullopt;
}

std::optional<VelkConfigBoolVal> VelkUserDefaultsReadOnlyConfig::boolValueWithKey(const std::string& key,
                                                                                  const std::string& parentKey) const {
    auto value = valueWithKey(key, parentKey);
    return value ? boolFrom(*value) : std::nullopt;
}

std::optional<std::string> VelkUserDefaultsReadOnlyConfig::stringWithKey(const std::string& key,
                                                                         const std::string& parentKey) const {
    auto value = valueWithKey(key, parentKey);
    return value ? value->toString() : std::nullopt;
}

std::optional<std::vector<std::string>> VelkUserDefaultsReadOnlyConfig::stringArrayWithKey(
    const std::string& key, const std::string& parentKey) const {
    auto value = valueWithKey(key, parentKey);
    return value ? stringArrayFrom(*value) : std::nullopt;
}

std::optional<VelkConfigIntVal> VelkUserDefaultsReadOnlyConfig::intValueWithKey(const std::string& key,
                                                                                const std::string& parentKey) const {
    auto value = valueWithKey(key, parentKey);
    return value ? intFrom(*value) : std::nullopt;
}

// Runs onCompletion once on each path, before returning; the nested deletion relies on that. The
// completion is not tested for being empty, so callers must pass a callable one.
void VelkUserDefaultsReadOnlyConfig::deleteWithKey(const std::string& key, const DeleteCompletion& onCompletion) {
    auto value = valueWithKey(key);
    if (!value) {
        onCompletion(std::nullopt, false);
        return;
    }
    // Gathered before the removal, when the value can still be read. An empty dictionary gives an
    // empty list, any other type no list at all.
    std::optional<std::vector<std::string>> innerKeys;
    if (const auto* dictionary = value->ifDictionary()) {
        innerKeys.emplace();
        for (const auto& [innerKey, innerValue] : *dictionary) {
            innerKeys->push_back(innerKey);
        }
    }
    if (!userDefaults()->removeObjectForKey(key)) {
        onCompletion(std::nullopt, false);
        return;
    }
    onCompletion(std::move(innerKeys), true);
}

bool VelkUserDefaultsReadOnlyConfig::deleteWithKey(const std::string& key, const std::string& parent) {
    // One pointer serves both the read and the setObject below, so they reach the same object even
    // if setUserDefaults runs in between.
    auto defaults = userDefaults();
    auto dictionary = defaults->dictionaryForKey(parent);
    // erase returns how many entries it removed, so this both tests for the key and takes it out
    // of the local copy; nothing is stored yet.
    if (!dictionary || dictionary->erase(key) == 0) {
        return false;
    }
    // Removing "a" from {"a": 1, "b": 2} stores {"b": 2}; removing "b" after that leaves nothing,
    // so the parent key itself is deleted below.
    if (!dictionary->empty()) {
        return static_cast<bool>(defaults->setObject(platform::Value(std::move(*dictionary)), parent));
    }
    bool removed = false;
    // The callback writes to a local by reference, which works because the completion has run by
    // the time this call returns.
    deleteWithKey(parent,
                  [&removed](const std::optional<std::vector<std::string>>&, bool success) { removed = success; });
    return removed;
}

void VelkUserDefaultsReadOnlyConfig::clearConfig() {
    // The domain name is fixed at construction, so replacing the object through setUserDefaults
    // does not change which domain is cleared.
    auto defaults = userDefaults();
    // Clearing has no way to report: a domain that could not be removed keeps its values, which is what a
    // reader sees either way.
    (void)defaults->removePersistentDomainForName(persistentDomain_);
    (void)defaults->synchronize();
}

}  // namespace velk::config
