/*
 * Holds the application's settings behind a read-write lock and answers typed lookups on them.
 * Lookups go through storedValue, which copies the value out under the lock, so converting and
 * judging it happens after the lock is released. Name, version and group are fixed at construction
 * and need no lock. The process-wide stretching switch at the end is separate state: changing the
 * dictionary does not change it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"

#include <atomic>
#include <utility>

namespace velk::sdk {

// Starts with an empty dictionary, so lookups give none and the stretching flag reads false until
// a value is set.
ApplicationConfig::ApplicationConfig(std::string appName, std::string appVersion, std::string appGroupId)
    : ApplicationConfig(std::move(appName), std::move(appVersion), std::move(appGroupId), {}) {}

ApplicationConfig::ApplicationConfig(std::string appName, std::string appVersion, std::string appGroupId,
                                     platform::ValueDictionary configs)
    : applicationInfo_{std::move(appName), std::move(appVersion), std::move(appGroupId)},
      configs_(std::move(configs)) {}

ApplicationConfig::PushSettings ApplicationConfig::pushSettings() const {
    // The copy is made before the guard is released, so a caller sees one complete set of titles,
    // never half of a concurrent write.
    VelkReadLockGuard guard(lock_);
    return pushSettings_;
}

void ApplicationConfig::setPushSettings(PushSettings settings) {
    VelkWriteLockGuard guard(lock_);
    pushSettings_ = std::move(settings);
}

std::optional<platform::Value> ApplicationConfig::storedValue(const std::string& key) const {
    VelkReadLockGuard guard(lock_);
    auto found = configs_.find(key);
    if (found == configs_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<platform::Value> ApplicationConfig::numberValue(const std::string& key) const {
    auto stored = storedValue(key);
    // The value keeps its stored kind: a Boolean passes as a number but is still returned as a
    // Boolean.
    if (stored && (stored->ifInteger() || stored->ifReal() || stored->ifBool())) {
        return stored;
    }
    return std::nullopt;
}

std::optional<std::string> ApplicationConfig::stringValue(const std::string& key) const {
    return value<std::string>(key);
}

std::optional<bool> ApplicationConfig::boolValue(const std::string& key) const {
    return value<bool>(key);
}

void ApplicationConfig::setValue(platform::Value value, const std::string& key) {
    VelkWriteLockGuard guard(lock_);
    configs_.insert_or_assign(key, std::move(value));
}

void ApplicationConfig::removeValue(const std::string& key) {
    VelkWriteLockGuard guard(lock_);
    configs_.erase(key);
}

bool ApplicationConfig::isTOTPKeyStretchingEnabled() const {
    // One read, so a concurrent write cannot make the rules see two different values.
    auto stored = storedValue(kTOTPKeyStretchingEnabledKey);
    if (!stored) {
        return false;
    }
    if (stored->ifInteger() || stored->ifReal() || stored->ifBool()) {
        return stored->toBool().value_or(false);
    }
    // The comparison is exact, so the texts "TRUE" and "1" both give false, although the integer 1
    // gives true.
    if (auto text = stored->ifString()) {
        return *text == "true";
    }
    return false;
}

namespace {
// Atomic because it lies outside any ApplicationConfig and its lock.
std::atomic<bool> gTotpKeyStretchingEnabled{false};
}  // namespace

bool totpKeyStretchingEnabled() {
    return gTotpKeyStretchingEnabled.load();
}
void setTotpKeyStretchingEnabled(bool enabled) {
    gTotpKeyStretchingEnabled.store(enabled);
}

}  // namespace velk::sdk
