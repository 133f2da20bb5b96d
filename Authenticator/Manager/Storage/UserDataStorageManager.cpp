/*
 * Keeps user records with their two lists of warning signs, current and ignored, on top of an
 * AccountRecordStore that does the reading and saving. Most warning-sign changes take the shared
 * record lock, read the record with getUser, change a list and store the record whole; updateUser
 * and removeAllWarningSigns hand a change function to the store's update instead. The methods
 * meant for the main queue run these same operations on recordQueue_. Without a record, an update
 * writes nothing.
 */
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "Authenticator/Utils/Logger.h"

namespace quarnel {
namespace {

constexpr const char* kUserDataLogCategory = "Storage Management";

// The texts ignore the argument they are given, so they read the same for every record.
const AccountRecordStore<User>::Words kUserWords{
    .refusedKey = "Refused a user record under a reserved identifier",
    .saveFailed = [](const std::string&) { return std::string("Failed to store User details"); },
    .readFailed = [](const std::string&) { return std::string("Failed to get User details from local storage"); },
    .removeFailed = [](const std::string&) { return std::string("Failed to delete User details"); },
    .saveFailedEvent = UsageEventName::userStorageFailed,
    .saveFailedEventType = "error",
};

// The mutex has to be recursive: methods here hold it while calling getUser and storeUser, whose
// store operations take it again. A plain mutex would deadlock on the first such call.
std::recursive_mutex& userRecordLock() {
    return AccountRecordStore<User>::recordLock();
}

bool contains(const std::vector<WarningSign>& signs, WarningSign sign) {
    return std::find(signs.begin(), signs.end(), sign) != signs.end();
}

void removeFirst(std::vector<WarningSign>& signs, WarningSign sign) {
    // Erases one occurrence at most: taking a from [a, b, a] leaves [b, a]. The methods here that
    // add a sign look for it first and so create no duplicates, but storeUser saves lists as
    // given.
    if (auto found = std::find(signs.begin(), signs.end(), sign); found != signs.end()) signs.erase(found);
}

// A record as getUser answers it: both warning-sign lists present, empty where the stored record has none.
void fillInWarningSigns(User& user) {
    // A list that is present keeps its signs. The other methods dereference both lists unchecked,
    // which is valid only after this has run.
    if (!user.currentWarningSigns) user.currentWarningSigns.emplace();
    if (!user.ignoredWarningSigns) user.ignoredWarningSigns.emplace();
}

}  // namespace

// log_ is declared before records_ and so is initialised first: it copies the pointer before
// records_ moves it away. With the two members swapped in the class, log_ would be null.
UserDataStorageManager::UserDataStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                               std::shared_ptr<MetricsCollectorProtocol> metricsLogger)
    : log_(log),
      records_(std::move(userDefaultObj), std::move(log), std::move(metricsLogger), kUserWords),
      recordQueue_("com.velk.quarnel.user-records") {}

void UserDataStorageManager::storeUser(const std::string& userId, const User& user, const Context* baseContext) {
    records_.save(userId, user, baseContext);
}

std::optional<User> UserDataStorageManager::getUser(const std::string& userId) {
    auto user = records_.read(userId);
    // Only the answered copy is filled in; the stored record gains the lists when a later update
    // saves it.
    if (user) fillInWarningSigns(*user);
    return user;
}

void UserDataStorageManager::readUser(const std::string& userId, std::function<void(std::optional<User>)> completion) {
    // The shared pointer lets the queue keep the store alive until the read is done, and userId is
    // captured by value because the caller's string may be gone by then. shared_from_this throws
    // if no shared pointer holds the store.
    recordQueue_.run(
        shared_from_this(), [userId](UserDataStorageManager& self) { return self.getUser(userId); },
        std::move(completion));
}

void UserDataStorageManager::writeIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                                     std::function<void(std::optional<User>)> completion) {
    // Both calls sit in one task, so the answer is read after the change. The lock is free between
    // them, so the answer may also show another thread's update.
    recordQueue_.run(
        shared_from_this(),
        [userId, warningSign](UserDataStorageManager& self) {
            self.ignoreCurrentWarningSign(userId, warningSign, nullptr);
            return self.getUser(userId);
        },
        std::move(completion));
}

void UserDataStorageManager::writeUserVerificationKey(const std::string& userId, bool hasKey,
                                                      std::shared_ptr<const Context> baseContext,
                                                      std::function<void()> done) {
    // The captured shared pointer keeps the context alive until the task has run, since the update
    // itself gets only a raw pointer.
    recordQueue_.run(
        shared_from_this(),
        [userId, hasKey, baseContext = std::move(baseContext)](UserDataStorageManager& self) {
            self.updateUserVerificationKey(userId, hasKey, baseContext.get());
        },
        std::move(done));
}

void UserDataStorageManager::updateUser(const std::string& userId, const UserInfo& userInfo,
                                        const Context* baseContext) {
    // Changing the record inside update keeps the read and the save together, so no lock is taken
    // here. The saved record also gains any missing warning-sign list.
    const bool found = records_.update(userId, baseContext, [&](User& user) {
        fillInWarningSigns(user);
        user.userName = userInfo.name;
        return true;
    });
    if (!found) VELK_LOG_ERROR(log_, kUserDataLogCategory, "Cannot find userId " + userId + " to update info");
}

void UserDataStorageManager::deleteUser(const std::string& userId) {
    records_.remove(userId);
}

void UserDataStorageManager::addCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                                   const Context* baseContext) {
    // Held from the read to the write. Otherwise two threads could both read an empty list, each
    // add its own sign, and the later write would drop the earlier sign.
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
    // An absent sign ends the call without rewriting the record.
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
    // This only forgets the dismissal: the sign does not return to the current list, but
    // addWarningSignIfNotIgnored can add it again.
    removeFirst(*user->ignoredWarningSigns, warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::ignoreCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                                      const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    // Only a current sign can be dismissed; for any other sign both lists stay as they are.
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
    // Both lists are saved by one write: ignoring a with current [a, b] and ignored [] stores [b]
    // and [a], and no reader finds the sign in neither list.
    user->ignoredWarningSigns->push_back(warningSign);
    storeUser(userId, *user, baseContext);
}

void UserDataStorageManager::removeAllWarningSigns(const std::string& userId, const Context* baseContext) {
    // Signs are removed by name, so a new WarningSign value stays in the lists until it is named
    // here too. Dismissals of the two required signs are kept. With preferredUVNotEnabled in both
    // lists, one call clears it from both.
    records_.update(userId, baseContext, [](User& user) {
        fillInWarningSigns(user);
        removeFirst(*user.currentWarningSigns, WarningSign::requiredUVNotEnabled);
        removeFirst(*user.currentWarningSigns, WarningSign::preferredUVNotEnabled);
        removeFirst(*user.ignoredWarningSigns, WarningSign::preferredUVNotEnabled);
        removeFirst(*user.currentWarningSigns, WarningSign::requiredUVNotSupported);
        return true;
    });
}

void UserDataStorageManager::updateUserVerificationKey(const std::string& userId, bool hasKey,
                                                       const Context* baseContext) {
    // The inherited version saves the key flag and then clears the signs in a second write.
    // Holding the lock around both keeps other threads' record updates from landing in between.
    const std::lock_guard hold(userRecordLock());
    UserDataStorageProtocol::updateUserVerificationKey(userId, hasKey, baseContext);
}

void UserDataStorageManager::addWarningSignIfNotIgnored(const std::string& userId, WarningSign warning,
                                                        const Context* baseContext) {
    const std::lock_guard hold(userRecordLock());
    auto user = getUser(userId);
    if (!user) return;
    // The ignored list is checked first, so a dismissal wins even when the sign is in both lists.
    // addCurrentWarningSign does not look at that list and adds a dismissed sign all the same.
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
