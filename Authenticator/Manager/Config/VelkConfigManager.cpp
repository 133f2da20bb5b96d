/*
 * Decides the feature switches by trying the managed preferences first and falling back to a fixed
 * default, the caller's argument or a flag. Preferences are reached through the admin manager's
 * user defaults, flags through the collection that the remote-configuration manager owns, so a
 * flag lookup sees whatever sources that manager has put there. The plug-in reader takes another
 * path: it turns preference dictionaries into JSON bytes, which the device SDK wrapper passes on
 * when it sets the SDK up. Apart from the loopback default, which is written back, the questions
 * leave the preferences unchanged.
 */
#include "Authenticator/Manager/Config/VelkConfigManager.h"

#include <cmath>
#include <optional>
#include <utility>

#include "Authenticator/Manager/Config/EnrollmentOption.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/Json.h"
#include "Platform/NeverDestroyed.h"

namespace quarnel {

namespace {

constexpr const char* kAppConfigLogEvent = "App Config";

// Gives the log lines and the usage event the same wording for a Boolean.
const char* enabledText(bool value) {
    return value ? "true" : "false";
}

// The JSON form of a property-list value, or none when JSON cannot hold it (data, dates, non-finite reals).
std::optional<nlohmann::ordered_json> jsonOf(const platform::Value& value) {
    using Kind = platform::Value::Kind;
    // Containers recurse, scalars convert directly. With no default label, a compiler that warns
    // about unhandled enumerators points here when a kind is added; the return after the switch
    // covers a value outside the enumeration.
    switch (value.kind()) {
        case Kind::null:
            return nlohmann::ordered_json(nullptr);
        case Kind::boolean:
            return nlohmann::ordered_json(*value.ifBool());
        case Kind::integer:
            return nlohmann::ordered_json(*value.ifInteger());
        case Kind::real:
            // JSON has no NaN or infinity, and the library would print either as null, so the
            // plug-in would read a missing number instead of being skipped.
            if (!std::isfinite(*value.ifReal())) return std::nullopt;
            return nlohmann::ordered_json(*value.ifReal());
        case Kind::text:
            return nlohmann::ordered_json(*value.ifString());
        case Kind::array: {
            auto array = nlohmann::ordered_json::array();
            for (const auto& element : *value.ifArray()) {
                auto json = jsonOf(element);
                // One bad element fails the whole tree, not just itself: in {"a": 1, "b": [date]}
                // the date yields none, so the array does, so the dictionary does, and no partial
                // document gets out.
                if (!json) return std::nullopt;
                array.push_back(std::move(*json));
            }
            return array;
        }
        case Kind::dictionary: {
            auto object = nlohmann::ordered_json::object();
            for (const auto& [key, element] : *value.ifDictionary()) {
                auto json = jsonOf(element);
                if (!json) return std::nullopt;
                // An ordered_json object keeps insertion order, so the keys come out in the order
                // in which the dictionary is iterated.
                object[key] = std::move(*json);
            }
            return object;
        }
        case Kind::bytes:
        case Kind::date:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

const std::shared_ptr<VelkConfigManager>& VelkConfigManager::shared() {
    // A function-local static is initialised once even when several threads make the first call
    // together; that call also brings up the four shared objects passed in.
    static const auto& manager = platform::neverDestroyed(std::make_shared<VelkConfigManager>(
        RemoteConfigManager::shared(), AdminConfigManager::shared(), Logger::shared(), MetricsCollector::shared()));
    return manager;
}

// Members are initialised in their declared order, and config_ is declared first, so it reads the
// manager before the next initialiser moves the pointer away. Declaring config_ after
// remoteConfigManager_ would dereference an emptied pointer.
VelkConfigManager::VelkConfigManager(std::shared_ptr<RemoteConfigManager> remoteConfigManager,
                                     std::shared_ptr<AdminConfigManagerProtocol> adminConfigManager,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     std::shared_ptr<MetricsCollectorProtocol> metricsLogger)
    : config_(remoteConfigManager->configCollection()),
      remoteConfigManager_(std::move(remoteConfigManager)),
      adminConfigManager_(std::move(adminConfigManager)),
      log_(std::move(log)),
      metricsLogger_(std::move(metricsLogger)) {}

bool VelkConfigManager::isLoopbackEnabled() {
    // Presence is tested apart from the value so that an administrator's explicit false is kept
    // and not mistaken for an absent key, which means true.
    if (userDefaults().hasValue(kEnableLoopbackKey)) {
        return userDefaults().boolForKey(kEnableLoopbackKey);
    }
    VELK_LOG_INFO(log_, kAppConfigLogEvent,
                  "Did not find the config for loopback. Enabling loopback as default config");
    // Written off the calling thread (the main one at launch); until it lands, a read finds nothing again and answers
    // the same.
    storeDefaultInBackground(adminConfigManager_->userDefaults(), platform::Value(true), kEnableLoopbackKey,
                             [log = log_](const platform::Error& error) {
                                 VELK_LOG_ERROR(log, kAppConfigLogEvent,
                                                "Could not store the loopback default: " + error.description());
                             });
    // The answer does not depend on the write: if storing fails, the error is logged and the next
    // call takes this path again.
    return true;
}

std::vector<platform::Bytes> VelkConfigManager::readEdrConfig() {
    // A list with anything but texts in it counts as no list at all.
    const auto names = userDefaults().stringArrayForKey(kPluginsKey);
    // No list and an unusable list end the same way, with an empty result, which callers see as no
    // plug-ins.
    if (!names) {
        VELK_LOG_INFO(log_, kAppConfigLogEvent, "EDR integration not set by admin");
        return {};
    }
    std::vector<platform::Bytes> configs;
    for (const auto& name : *names) {
        // Each listed name is itself a preference key. With the list [A, B, C] and no dictionary
        // under B, the result holds the documents of A and C, so positions in the result need not
        // match positions in the list. A name listed twice gives two documents.
        const auto dictionary = userDefaults().dictionaryForKey(name);
        if (!dictionary) {
            VELK_LOG_WARNING(log_, kAppConfigLogEvent,
                             "EDR integration lists the key but it is not found. Configuration issue. Key : " + name);
            continue;
        }
        const auto json = jsonOf(platform::Value(*dictionary));
        if (!json) {
            VELK_LOG_ERROR(log_, kAppConfigLogEvent, "Could not convert config to JSON for key : " + name);
            continue;
        }
        configs.push_back(platform::bytesFromString(json->dump(2)));
    }
    return configs;
}

bool VelkConfigManager::isInlineEnrollmentEnabled(
    velk::sdk::UserVerificationChallengeRequirement userVerificationType) {
    // An absent preference is replaced by the text of notSpecified, so it goes through the same
    // parsing and ends in the same case as that text set by an administrator.
    const auto option = enrollmentOptionFromText(
        userDefaults().stringForKey(kEnrollmentOptionsKey).value_or(rawValue(EnrollmentOption::notSpecified)));
    switch (option) {
        case EnrollmentOption::disabled:
            VELK_LOG_INFO(log_, kAppConfigLogEvent, "Inline enrollment disabled by AppConfig");
            return false;
        case EnrollmentOption::enabled:
        case EnrollmentOption::silentEnrollmentEnabled:
            VELK_LOG_INFO(log_, kAppConfigLogEvent, "Inline enrollment enabled by AppConfig");
            return true;
        // These two leave the decision to the verification type below; silentEnrollmentDisabled
        // does not by itself turn inline enrollment off.
        case EnrollmentOption::silentEnrollmentDisabled:
        case EnrollmentOption::notSpecified:
            break;
    }
    // Without an explicit preference, a challenge that asks for no user verification gives false
    // and the other requirements give true.
    const bool enabled = userVerificationType != velk::sdk::UserVerificationChallengeRequirement::none;
    VELK_LOG_INFO(
        log_, kAppConfigLogEvent,
        std::string("Inline enrollment ") + (enabled ? "enabled" : "disabled") + " by factorSelectionType type");
    return enabled;
}

bool VelkConfigManager::isDeviceHealthEnabled() {
    bool enabled = false;
    std::string source;
    // The source is recorded along with the answer, since the same Boolean can come from either
    // side and the event has to tell them apart.
    if (userDefaults().hasValue(kDeviceHealthEnabledKey)) {
        enabled = userDefaults().boolForKey(kDeviceHealthEnabledKey);
        VELK_LOG_INFO(log_, kAppConfigLogEvent,
                      std::string("Device health enabled: ") + enabledText(enabled) + " via MDM config");
        source = "MDM";
    } else {
        // The refresh completes later; this answer comes from what the store holds now.
        remoteConfigManager_->syncRemoteConfig(false);
        // The true is used when the store has no value for the flag, so checks are on before a
        // first download has landed.
        enabled = config_->boolValue(kUnmanagedChecksEnabledFlag, true);
        VELK_LOG_INFO(log_, kAppConfigLogEvent,
                      std::string("Device health enabled: ") + enabledText(enabled) + " via FF");
        source = RemoteConfigManager::kServiceName;
    }
    // The context is a local passed by address, so that pointer is valid only until this method
    // returns.
    const Context context(ScenarioName::healthCheckUI, nullptr);
    metricsLogger_->trackEvent(UsageEventName::configManager, "info",
                               {{"isDeviceHealthEnabled", enabledText(enabled)}, {"configManager", source}}, &context);
    return enabled;
}

bool VelkConfigManager::isCorruptedKeysRemediationEnabled() {
    // A managed value wins in both directions: false here switches remediation off even if the
    // flag is true.
    if (userDefaults().hasValue(kCorruptedKeysRemediationEnabledKey)) {
        return userDefaults().boolForKey(kCorruptedKeysRemediationEnabledKey);
    }
    return config_->boolValue(kKeyCorruptionRemediationEnabledFlag, false);
}

}  // namespace quarnel
