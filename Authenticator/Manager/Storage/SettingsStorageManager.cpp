/*
 * Moves the user's appearance and reporting choice between callers, the configuration store and an
 * older combined JSON record. Construction runs migrateIfNeeded, which reads that record from the
 * suite, decodes it, writes its values under separate keys and then removes it. The two store
 * methods write the same keys later on. All these writes pass through writeSetting, which folds a
 * refusal and a thrown configuration error into one false result for the caller to log.
 */
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"

#include <utility>

#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Utils/Logger.h"
#include "ConfigStore/VelkConfigError.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace quarnel {
namespace {

// Taken from RemoteConfigManager so that both classes name the same source; every write here goes
// to it.
constexpr const char* kConfigName = RemoteConfigManager::kUserDefaultsConfigName;

// A write the store refuses (no such source, or one that cannot be written) is a failed write.
template <typename Write>
bool writeSetting(Write&& write) {
    // Only VelkConfigError becomes false; any other exception passes through to the caller.
    try {
        return write();
    } catch (const velk::config::VelkConfigError&) {
        return false;
    }
}

}  // namespace

// These texts are also the stored form, in the configuration store and in the legacy record, so
// changing one makes values written earlier unreadable.
const char* rawValue(Appearance appearance) {
    switch (appearance) {
        case Appearance::SYSTEM:
            return "SYSTEM";
        case Appearance::DARK:
            return "DARK";
        case Appearance::LIGHT:
            return "LIGHT";
    }
    // Reached only for a value outside the three enumerators, such as one made by a cast.
    return "SYSTEM";
}

std::optional<Appearance> appearanceFromRawValue(const std::string& text) {
    // Comparing against rawValue keeps both directions in step, but a new enumerator must be added
    // to this list as well as to the switch. "DARK" gives DARK; "dark" gives nothing.
    for (const auto appearance : {Appearance::SYSTEM, Appearance::DARK, Appearance::LIGHT}) {
        if (text == rawValue(appearance)) return appearance;
    }
    return std::nullopt;
}

Settings Settings::decode(const platform::Bytes& json) {
    const auto text = platform::stringFromBytes(json);
    // The depth is checked on the raw text, before the parser sees it.
    if (!platform::json::nestingWithin(text, 64)) throw platform::json::DecodingError("settings nested too deeply");
    const auto object = platform::json::parse(text);
    if (!object.is_object()) throw platform::json::DecodingError("settings: not an object");
    Settings settings;
    settings.version = platform::json::requireInt64(object, "version");
    const auto appearanceText = platform::json::requireString(object, "appearance");
    const auto appearance = appearanceFromRawValue(appearanceText);
    // One unknown text, say "BLUE", fails the whole record instead of falling back to SYSTEM, so a
    // valid reportingToggle beside it is not used either.
    if (!appearance) throw platform::json::DecodingError("appearance: unknown value");
    settings.appearance = *appearance;
    settings.reportingToggle = platform::json::optionalBool(object, "reportingToggle");
    return settings;
}

platform::Bytes Settings::encode() const {
    platform::json::OrderedJson object;
    object["version"] = version;
    object["appearance"] = rawValue(appearance);
    if (reportingToggle) object["reportingToggle"] = *reportingToggle;
    return platform::bytesFromString(platform::json::write(object));
}

SettingsStorageManager::SettingsStorageManager(std::shared_ptr<velk::config::VelkConfigCollection> configCollection,
                                               std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                               std::shared_ptr<MetricsCollectorProtocol> metricsCollector)
    : configCollection_(std::move(configCollection)),
      userDefaultObj_(std::move(userDefaultObj)),
      log_(std::move(log)),
      metricsCollector_(std::move(metricsCollector)) {
    // Comes after all members are set, because the migration uses the store, the suite and the
    // log. During construction the virtual call reaches this class's version, never a subclass's
    // override.
    migrateIfNeeded();
}

void SettingsStorageManager::storeAppearance(Appearance appearance) {
    if (!writeSetting([&] { return configCollection_->setString(kAppearanceKey, kConfigName, rawValue(appearance)); })) {
        VELK_LOG_ERROR(log_, "Storage Management", "Failed to store appearance to local storage");
    }
}

void SettingsStorageManager::storeReportingToggle(bool toggle) {
    metricsCollector_->setMetricsReportingEnabled(toggle);
    if (!writeSetting([&] { return configCollection_->setBool(kReportingEnabledKey, kConfigName, toggle); })) {
        VELK_LOG_ERROR(log_, "Storage Management", "Failed to store reporting toggle setting to local storage");
    }
}

// Failure arrives in two ways: a suite that cannot be opened throws, while a removal that fails
// comes back as a result holding the error.
void SettingsStorageManager::removeLegacyRecord() {
    try {
        if (const auto removed = userDefaultObj_->initializeUserDefaults()->removeObjectForKey(kLegacySettingsKey);
            !removed) {
            VELK_LOG_ERROR(log_, "Settings", "Failed to remove legacy settings: " + removed.error().description());
        }
    } catch (const platform::Error&) {
        // No suite: the record stays and is moved again next time; the store logged why.
    }
}

void SettingsStorageManager::migrateIfNeeded() {
    platform::Bytes stored;
    try {
        stored = userDefaultObj_->data(kLegacySettingsKey, false, true);
    } catch (const velk::sdk::StorageError& error) {
        // Finding nothing is the normal case once the record has been moved, hence only a debug
        // line.
        if (error.kind() == velk::sdk::StorageError::Kind::itemNotFound) {
            VELK_LOG_DEBUG(log_, "Settings Migration", "Unable to find legacy settings to migrate in user defaults");
        } else {
            VELK_LOG_WARNING(log_, "Settings Migration",
                             "Migration failed to read data from user defaults: " + error.debugDescription());
        }
        return;
    } catch (const platform::Error& error) {
        VELK_LOG_WARNING(log_, "Settings Migration",
                         "Migration failed to read data from user defaults: " + error.description());
        return;
    }
    Settings settings;
    try {
        settings = Settings::decode(stored);
    } catch (const platform::json::DecodingError&) {
        VELK_LOG_WARNING(log_, "Settings", "Found encrypted settings of unexpected format");
        // A record that decode refuses would be refused again at the next construction, so it is
        // dropped rather than retried, and neither value is carried over.
        removeLegacyRecord();
        return;
    }
    VELK_LOG_INFO(log_, "Settings", "Migrating settings to config storage");
    bool written = writeSetting(
        [&] { return configCollection_->setString(kAppearanceKey, kConfigName, rawValue(settings.appearance)); });
    // A record without a toggle writes nothing under the reporting key, so whatever that key holds
    // stays.
    if (written && settings.reportingToggle) {
        written = writeSetting(
            [&] { return configCollection_->setBool(kReportingEnabledKey, kConfigName, *settings.reportingToggle); });
    }
    if (!written) {
        VELK_LOG_ERROR(log_, "Storage Management", "Failed to migrate settings to config storage");
        return;
    }
    // Removal comes last: done before the writes, it would lose the choices if one of them failed.
    removeLegacyRecord();
}

}  // namespace quarnel
