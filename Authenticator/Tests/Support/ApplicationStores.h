#pragma once
// The application group's stores as the composition root makes them, for suites that read and write the records
// that a process started in the same home reads.

#include <memory>
#include <utility>

#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Utils/Logger.h"

namespace quarnel::testing {

// The application group's suite over its record key store (on the process's keychain, looked up at first use),
// the shared logger and collector; no crash reporter, so a clean-up is reported to no one.
inline std::shared_ptr<UserDefaultsManager> makeApplicationUserDefaults() {
    const auto& log = Logger::shared();
    return std::make_shared<UserDefaultsManager>(
        UserDefaultsManager::kAppGroupId,
        UserDefaultsManager::makeRecordKeyStore(nullptr, log, MetricsCollector::shared()), nullptr, log);
}

inline std::shared_ptr<OrgStorageManager> makeApplicationOrgStorage(
    std::shared_ptr<UserDefaultsManagerProtocol> userDefaults = makeApplicationUserDefaults()) {
    return std::make_shared<OrgStorageManager>(std::move(userDefaults), Logger::shared(), MetricsCollector::shared());
}

inline std::shared_ptr<UserDataStorageManager> makeApplicationUserStorage(
    std::shared_ptr<UserDefaultsManagerProtocol> userDefaults = makeApplicationUserDefaults()) {
    return std::make_shared<UserDataStorageManager>(std::move(userDefaults), Logger::shared(),
                                                    MetricsCollector::shared());
}

}  // namespace quarnel::testing
