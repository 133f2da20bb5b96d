#include "Authenticator/Manager/Storage/UserDataStorageManager.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "Authenticator/Manager/Storage/AccountRecordSuite.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/BoundCallback.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Json.h"

namespace quarnel {
namespace {

constexpr const char* kUserDataLogCategory = "Storage Management";

// User stores made over the same suite share the lock. Recursive: an update reads and stores through the public
// operations.
std::recursive_mutex& userRecordLock() {
    static std::recursive_mutex lock;
    return lock;
}

bool contains(const std::vector<WarningSign>& signs, WarningSign sign) {
    return std::find(signs.begin(), signs.end(), sign) != signs.end();
}

void removeFirst(std::vector<WarningSign>& signs, WarningSign sign) {
    if (auto found = std::find(signs.begin(), signs.end(), sign); found != signs.end()) signs.erase(found);
}

}  // namespace

UserDataStorageManager::UserDataStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                               std::shared_ptr<MetricsCollectorProtocol> metricsLogger)
    : userDefaultObj_(std::move(userDefaultObj)),
      log_(std::move(log)),
      metricsLogger_(std::move(metricsLogger)),
      readQueue_(platform::DispatchQueue::create("com.velk.quarnel.user-records")) {}

bool UserDataStorageManager::acceptsKey(const std::string& userId) const {
    if (!isReservedRecordKey(userId)) return true;
    VELK_LOG_ERROR(log_, kUserDataLogCategory, "Refused a user record under a reserved identifier");
    return false;
}

void UserDataStorageManager::storeUser(const std::string& userId, const User& user, const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    if (!acceptsKey(userId)) {
        metricsLogger_->trackEvent(UsageEventName::userStorageFailed, "error", {}, baseContext);
        return;
    }
    // A record that cannot be encoded (a text that is not UTF-8) is not written, silently.
    if (account_record_suite::save(*userDefaultObj_, userId, user) == account_record_suite::SaveOutcome::failed) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "Failed to store User details");
        metricsLogger_->trackEvent(UsageEventName::userStorageFailed, "error", {}, baseContext);
    }
}

std::optional<User> UserDataStorageManager::getUser(const std::string& userId) {
    const std::lock_guard hold(userRecordLock());
    if (!acceptsKey(userId)) return std::nullopt;
    const auto stored = account_record_suite::read(*userDefaultObj_, userId);
    if (!stored) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "Failed to get User details from local storage");
        return std::nullopt;
    }
    User user;
    try {
        user = User::decode(platform::stringFromBytes(*stored));
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
    if (!user.currentWarningSigns) user.currentWarningSigns.emplace();
    if (!user.ignoredWarningSigns) user.ignoredWarningSigns.emplace();
    return user;
}

void UserDataStorageManager::readUser(const std::string& userId, std::function<void(std::optional<User>)> completion) {
    onRecordQueue([userId, answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))](
                      UserDataStorageManager& self) { answer(self.getUser(userId)); });
}

void UserDataStorageManager::writeIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                                     std::function<void(std::optional<User>)> completion) {
    onRecordQueue([userId, warningSign,
                   answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))](
                      UserDataStorageManager& self) {
        self.ignoreCurrentWarningSign(userId, warningSign, nullptr);
        answer(self.getUser(userId));
    });
}

void UserDataStorageManager::writeUserVerificationKey(const std::string& userId, bool hasKey,
                                                      std::shared_ptr<const Context> baseContext,
                                                      std::function<void()> done) {
    onRecordQueue([userId, hasKey, baseContext = std::move(baseContext),
                   answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(done))](
                      UserDataStorageManager& self) {
        self.updateUserVerificationKey(userId, hasKey, baseContext.get());
        if (answer) answer();
    });
}

void UserDataStorageManager::onRecordQueue(std::function<void(UserDataStorageManager&)> work) {
    readQueue_->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void UserDataStorageManager::updateUser(const std::string& userId, const UserInfo& userInfo,
                                        const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "Cannot find userId " + userId + " to update info");
        return;
    }
    user->userName = userInfo.name;
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::deleteUser(const std::string& userId) {
    const std::lock_guard hold(userRecordLock());
    if (!acceptsKey(userId)) return;
    if (!account_record_suite::remove(*userDefaultObj_, userId)) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "Failed to delete User details");
    }
}

void UserDataStorageManager::addCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                                   const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    if (contains(*user->currentWarningSigns, warningSign)) {
        VELK_LOG_INFO(log_, kUserDataLogCategory, "Current warning sign already exists");
        return;
    }
    user->currentWarningSigns->push_back(warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::deleteCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                                      const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    if (!contains(*user->currentWarningSigns, warningSign)) {
        VELK_LOG_INFO(log_, kUserDataLogCategory, "No such current warning sign");
        return;
    }
    removeFirst(*user->currentWarningSigns, warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::deleteIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                                      const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    if (!contains(*user->ignoredWarningSigns, warningSign)) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "No such valid warning sign");
        return;
    }
    removeFirst(*user->ignoredWarningSigns, warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::ignoreCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                                      const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    if (!contains(*user->currentWarningSigns, warningSign)) {
        VELK_LOG_ERROR(log_, kUserDataLogCategory, "No such current warning sign");
        return;
    }
    removeFirst(*user->currentWarningSigns, warningSign);
    if (contains(*user->ignoredWarningSigns, warningSign)) {
        // The stored record keeps the sign in both lists.
        VELK_LOG_INFO(log_, kUserDataLogCategory, "Ignored warning sign already exists");
        return;
    }
    user->ignoredWarningSigns->push_back(warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::removeAllWarningSigns(const std::string& userId, const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    removeFirst(*user->currentWarningSigns, WarningSign::requiredUVNotEnabled);
    removeFirst(*user->currentWarningSigns, WarningSign::preferredUVNotEnabled);
    removeFirst(*user->ignoredWarningSigns, WarningSign::preferredUVNotEnabled);
    removeFirst(*user->currentWarningSigns, WarningSign::requiredUVNotSupported);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::updateUserVerificationKey(const std::string& userId, bool hasKey,
                                                       const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    UserDataStorageProtocol::updateUserVerificationKey(userId, hasKey, baseContext);
}

void UserDataStorageManager::addWarningSignIfNotIgnored(const std::string& userId, WarningSign warning,
                                                        const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    if (contains(*user->ignoredWarningSigns, warning)) {
        VELK_LOG_INFO(log_, kUserDataLogCategory, "Warning sign has been dismissed");
        return;
    }
    if (contains(*user->currentWarningSigns, warning)) {
        VELK_LOG_INFO(log_, kUserDataLogCategory, "Current warning sign already exists");
        return;
    }
    user->currentWarningSigns->push_back(warning);
    storeUser(userId, *user, baseContext);
}

}  // namespace quarnel
