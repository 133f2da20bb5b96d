#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/AccountRecordSuite.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class UserDataStorageProtocol {
public:
    virtual ~UserDataStorageProtocol() = default;

    // Every baseContext is only handed on to usage events; it may be null.
    virtual void storeUser(const std::string& userId, const User& user, const Context* baseContext) = 0;
    // Changes the stored record's userName only.
    virtual void updateUser(const std::string& userId, const UserInfo& userInfo, const Context* baseContext) = 0;
    virtual void deleteUser(const std::string& userId) = 0;
    // Reads the suite (and may wait on it, on the lock its writers share and on the keychain): off the main queue.
    virtual std::optional<User> getUser(const std::string& userId) = 0;
    // The same read for the main queue: it runs where it may wait, and its one answer comes on the main queue. A
    // store whose reads never wait (a test's) may keep this one, which reads and answers at once.
    virtual void readUser(const std::string& userId, std::function<void(std::optional<User>)> completion) {
        completion(getUser(userId));
    }
    virtual void addCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                       const Context* baseContext) = 0;
    virtual void deleteCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                          const Context* baseContext) = 0;
    virtual void deleteIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                          const Context* baseContext) = 0;
    // Moves a sign from the current list to the ignored one.
    virtual void ignoreCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                          const Context* baseContext) = 0;
    // Clears the current signs and forgets a dismissed preferredUVNotEnabled.
    virtual void removeAllWarningSigns(const std::string& userId, const Context* baseContext) = 0;
    // The main-queue form of ignoreCurrentWarningSign: it runs where it may wait, and its one answer, on the main
    // queue, is the record read after it (none when it cannot be read).
    virtual void writeIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                         std::function<void(std::optional<User>)> completion) {
        ignoreCurrentWarningSign(userId, warningSign, nullptr);
        completion(getUser(userId));
    }
    // Stores the record with or without its user-verification key, then clears its warning signs
    // (removeAllWarningSigns); nothing without a record. A store that serialises its record updates overrides it to
    // do the same.
    virtual void updateUserVerificationKey(const std::string& userId, bool hasKey, const Context* baseContext) {
        auto user = getUser(userId);
        if (!user) return;
        user->hasUserVerificationKey = hasKey;
        storeUser(userId, *user, baseContext);
        removeAllWarningSigns(userId, baseContext);
    }
    // The same update for the main queue: it runs where it may wait, and done (if any) runs once on the main queue
    // after it.
    virtual void writeUserVerificationKey(const std::string& userId, bool hasKey,
                                          std::shared_ptr<const Context> baseContext, std::function<void()> done) {
        updateUserVerificationKey(userId, hasKey, baseContext.get());
        if (done) done();
    }
    // Adds a current sign unless the user dismissed it.
    virtual void addWarningSignIfNotIgnored(const std::string& userId, WarningSign warning,
                                            const Context* baseContext) = 0;
};

// The application's user records: encrypted JSON in the application group's suite, one entry per user under the
// user identifier. Nothing here throws: a failed read answers no record, a failed write is logged under
// "Storage Management" and sent as the usage event "userStorageFailed". An identifier that is empty or one of the
// suite's other keys (isReservedRecordKey) is refused the same way.
//
// Every operation reads, changes and writes the whole record under one lock shared by all user stores of the
// process, so updates made side by side (a sync's warning signs and a flow's) lose nothing; across processes the
// suite's file lock keeps each write whole. Blocks on the suite and the keychain.
class UserDataStorageManager : public UserDataStorageProtocol,
                               public std::enable_shared_from_this<UserDataStorageManager> {
public:
    // Touches no storage.
    UserDataStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                           std::shared_ptr<MetricsCollectorProtocol> metricsLogger);

    void storeUser(const std::string& userId, const User& user, const Context* baseContext) override;
    void updateUser(const std::string& userId, const UserInfo& userInfo, const Context* baseContext) override;
    void deleteUser(const std::string& userId) override;
    std::optional<User> getUser(const std::string& userId) override;
    // getUser on the store's own queue ("com.velk.quarnel.user-records"), answered on the main queue. The store must
    // be held by a shared pointer.
    void readUser(const std::string& userId, std::function<void(std::optional<User>)> completion) override;
    void addCurrentWarningSign(const std::string& userId, WarningSign warningSign, const Context* baseContext) override;
    void deleteCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                  const Context* baseContext) override;
    void deleteIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                  const Context* baseContext) override;
    void ignoreCurrentWarningSign(const std::string& userId, WarningSign warningSign,
                                  const Context* baseContext) override;
    void removeAllWarningSigns(const std::string& userId, const Context* baseContext) override;
    void addWarningSignIfNotIgnored(const std::string& userId, WarningSign warning,
                                    const Context* baseContext) override;
    void updateUserVerificationKey(const std::string& userId, bool hasKey, const Context* baseContext) override;
    // The main-queue updates run on the store's queue too.
    void writeIgnoredWarningSign(const std::string& userId, WarningSign warningSign,
                                 std::function<void(std::optional<User>)> completion) override;
    void writeUserVerificationKey(const std::string& userId, bool hasKey, std::shared_ptr<const Context> baseContext,
                                  std::function<void()> done) override;

private:
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const AccountRecordStore<User> records_;
    const AccountRecordQueue recordQueue_;
};

}  // namespace quarnel
