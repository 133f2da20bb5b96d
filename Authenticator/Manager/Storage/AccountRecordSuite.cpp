#include "Authenticator/Manager/Storage/AccountRecordSuite.h"

#include <array>
#include <nlohmann/json.hpp>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/SettingsStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageBackupMetadata.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"
#include "VelkJWT/VelkJWTValidator.h"

namespace quarnel {
namespace {

using velk::sdk::VelkKeyValueStorageManager;

// The device-health cache's key; its writer is the platform-versions cache.
constexpr const char* kDeviceHealthCacheKey = "deviceHealth-qnConfigurations";

constexpr std::array<std::string_view, 7> kFixedKeys{
    TraceId::kKey,
    kDeviceHealthCacheKey,
    SettingsStorageManager::kLegacySettingsKey,
    VelkKeyValueStorageManager::kAccountsKey,
    VelkKeyValueStorageManager::kStorageVersionKey,
    VelkKeyValueStorageManager::kMigrationMarkerKey,
    VelkKeyValueStorageManager::kBackupCompletedKey,
};

constexpr std::array<std::string_view, 4> kReservedPrefixes{
    VelkKeyValueStorageManager::kDeviceEnrollmentPrefix,
    VelkKeyValueStorageManager::kAuthenticatorPolicyPrefix,
    velk::sdk::VelkKeyValueStorageBackupMetadata::kBackupPrefix,
    velk::jwt::VelkJWTValidator::kKeyTagPrefix,
};

}  // namespace

bool isReservedRecordKey(std::string_view identifier) {
    if (identifier.empty()) return true;
    for (const auto key : kFixedKeys) {
        if (identifier == key) return true;
    }
    for (const auto prefix : kReservedPrefixes) {
        if (identifier.starts_with(prefix)) return true;
    }
    return false;
}

namespace account_record_suite {

template <class Record>
SaveOutcome save(UserDefaultsManagerProtocol& suite, const std::string& key, const Record& record) {
    platform::Bytes encoded;
    try {
        encoded = platform::bytesFromString(record.encode());
    } catch (const nlohmann::json::exception&) {
        return SaveOutcome::notEncodable;
    }
    try {
        suite.save(encoded, key, true);
    } catch (const platform::Error&) {
        return SaveOutcome::failed;
    }
    return SaveOutcome::saved;
}

template SaveOutcome save<User>(UserDefaultsManagerProtocol&, const std::string&, const User&);
template SaveOutcome save<Org>(UserDefaultsManagerProtocol&, const std::string&, const Org&);

std::optional<platform::Bytes> read(UserDefaultsManagerProtocol& suite, const std::string& key) {
    try {
        return suite.data(key, false, false);
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

bool remove(UserDefaultsManagerProtocol& suite, const std::string& key) {
    try {
        return static_cast<bool>(suite.initializeUserDefaults()->removeObjectForKey(key));
    } catch (const platform::Error&) {
        return false;
    }
}

}  // namespace account_record_suite
}  // namespace quarnel
