/*
 * Decides whether an identifier may serve as a record key by comparing it, case-sensitively, with
 * the keys and prefixes that the suite's other writers use. Apart from the device-health key, the
 * entries are those writers' own constants, so a changed value there carries over on the next
 * build.
 */
#include "Authenticator/Manager/Storage/AccountRecordKeys.h"

#include <array>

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

// The count must match the list: a spare slot would be an empty view, every identifier starts with
// that, and every record would be refused.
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
        // A prefix reserves itself too: for "abc", both "abc" and "abcd" are refused, while "ab"
        // passes.
        if (identifier.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace quarnel
