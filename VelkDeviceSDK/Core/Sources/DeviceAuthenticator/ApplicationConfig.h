#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkLock.h"

namespace velk::sdk {

// The application's name, version and application group.
struct VelkApplicationInfo {
    std::string applicationName;
    std::string applicationVersion;
    // The keychain access group of the device keys and the suite of the SDK's user-defaults storage.
    std::string applicationGroupId;

    bool operator==(const VelkApplicationInfo&) const = default;
};

// What the application tells the SDK about itself: push settings, name, version and application group,
// and a small dictionary of feature values. One object is made at start-up and shared (std::shared_ptr)
// by the facade, every manager and every transaction; any thread may read or write it.
class ApplicationConfig {
public:
    struct PushSettings {
        enum class APSEnvironment { development, production };

        APSEnvironment apsEnvironment = APSEnvironment::production;
        // The titles of the push actions; a category is registered only when its titles are present.
        std::optional<std::string> approveActionTitle;
        std::optional<std::string> denyActionTitle;
        std::optional<std::string> userVerificationActionTitle;

        bool operator==(const PushSettings&) const = default;
    };

    // Whether one-time-password secrets are stretched.
    static constexpr const char* kTOTPKeyStretchingEnabledKey = "totp_key_stretching_enabled";

    ApplicationConfig(std::string appName, std::string appVersion, std::string appGroupId);
    ApplicationConfig(std::string appName, std::string appVersion, std::string appGroupId,
                      platform::ValueDictionary configs);

    ApplicationConfig(const ApplicationConfig&) = delete;
    ApplicationConfig& operator=(const ApplicationConfig&) = delete;

    // Production, no titles, until set.
    PushSettings pushSettings() const;
    void setPushSettings(PushSettings settings);

    const VelkApplicationInfo& applicationInfo() const { return applicationInfo_; }

    // Typed reads: the value under the key when it has exactly that kind; none when the key is absent or
    // holds another kind (a stored number is not read as text, nor text as a number).
    //   T = bool, std::int64_t, double, std::string, platform::Bytes, platform::Date,
    //       platform::ValueArray, platform::ValueDictionary, or platform::Value (any kind).
    template <class T>
    std::optional<T> value(const std::string& key) const;
    // A number: an integer, a real or a Boolean, as the stored Value.
    std::optional<platform::Value> numberValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<bool> boolValue(const std::string& key) const;

    // Stores or replaces the value.
    void setValue(platform::Value value, const std::string& key);
    // Removes the key; an absent key changes nothing.
    void removeValue(const std::string& key);

    // The flag "totp_key_stretching_enabled", the first rule that applies: a number (or Boolean) is true
    // when non-zero; a text is true exactly when it is "true"; anything else is false.
    bool isTOTPKeyStretchingEnabled() const;
    // The stored flag itself, and its write and remove, with the key fixed.
    std::optional<platform::Value> totpKeyStretchingEnabledValue() const {
        return value<platform::Value>(kTOTPKeyStretchingEnabledKey);
    }
    void setTOTPKeyStretchingEnabled(platform::Value value) {
        setValue(std::move(value), kTOTPKeyStretchingEnabledKey);
    }
    void removeTOTPKeyStretchingEnabled() { removeValue(kTOTPKeyStretchingEnabledKey); }

private:
    std::optional<platform::Value> storedValue(const std::string& key) const;

    const VelkApplicationInfo applicationInfo_;
    mutable VelkLock lock_;  // guards pushSettings_ and configs_
    PushSettings pushSettings_;
    platform::ValueDictionary configs_;
};

// The process-wide switch that the SDK's set-up copies from isTOTPKeyStretchingEnabled(); makers of
// one-time-password methods read it. False until set.
bool totpKeyStretchingEnabled();
void setTotpKeyStretchingEnabled(bool enabled);

template <class T>
std::optional<T> ApplicationConfig::value(const std::string& key) const {
    auto stored = storedValue(key);
    if (!stored) {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<T, platform::Value>) {
        return stored;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto flag = stored->ifBool()) return *flag;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (auto number = stored->ifInteger()) return *number;
    } else if constexpr (std::is_same_v<T, double>) {
        if (auto number = stored->ifReal()) return *number;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (auto text = stored->ifString()) return *text;
    } else if constexpr (std::is_same_v<T, platform::Bytes>) {
        if (auto bytes = stored->ifBytes()) return *bytes;
    } else if constexpr (std::is_same_v<T, platform::Date>) {
        if (auto date = stored->ifDate()) return *date;
    } else if constexpr (std::is_same_v<T, platform::ValueArray>) {
        if (auto array = stored->ifArray()) return *array;
    } else if constexpr (std::is_same_v<T, platform::ValueDictionary>) {
        if (auto dictionary = stored->ifDictionary()) return *dictionary;
    } else {
        static_assert(sizeof(T) == 0, "ApplicationConfig::value: unsupported type");
    }
    return std::nullopt;
}

}  // namespace velk::sdk
