#include "VelkJWT/VelkKeychain.h"

#include <string>

#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/SystemLog.h"
#include "VelkJWT/KeyFetchTimes.h"
#include "VelkJWT/RSAKey.h"
#include "VelkJWT/Utils.h"

namespace velk::jwt {

namespace {

platform::KeychainQuery recordQuery() {
    platform::KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.account = VelkKeychain::kRecordAccount;
    query.useDataProtectionKeychain = true;
    return query;
}

std::optional<std::string> recordedTag(platform::Keychain& keychain) {
    platform::KeychainQuery query = recordQuery();
    query.returnData = true;
    query.matchLimit = platform::kSecMatchLimitOne;
    std::vector<platform::KeychainItem> items;
    if (keychain.copyMatching(query, &items) != platform::errSecSuccess || items.empty() || !items.front().data ||
        !platform::encoding::isValidUtf8(*items.front().data)) {
        return std::nullopt;
    }
    return platform::stringFromBytes(*items.front().data);
}

}  // namespace

void VelkKeychain::cacheKeyTag(const std::string& tag) {
    auto keychain = platform::Keychain::standard();
    const auto previous = recordedTag(*keychain);
    // Recording the tag that is already recorded must not remove the key just stored under it.
    if (previous && *previous != tag) {
        RSAKey::deleteKeyIfAny(*previous);
        KeyFetchTimes(nullptr).forget(*previous);
    }

    // The old record is found by class and account alone, whatever tag it holds, so the add below never
    // meets a duplicate.
    // A record that cannot be removed makes the add below fail, and that is reported.
    (void)keychain->deleteMatching(recordQuery());
    platform::KeychainQuery record = recordQuery();
    record.valueData = platform::bytesFromString(tag);
    const platform::OSStatus status = keychain->add(record);
    if (status != platform::errSecSuccess) {
        platform::SystemLog::write(platform::SystemLog::Priority::error, "com.velk.quarnel", "VelkJWT",
                                   "Error Storing to Keychain: " + std::to_string(status));
    }
}

}  // namespace velk::jwt
