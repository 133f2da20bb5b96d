#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/AccountRecordSuite.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class OrgStorageProtocol {
public:
    virtual ~OrgStorageProtocol() = default;

    // baseContext is only handed on to the usage event; it may be null.
    virtual void storeOrg(const std::string& orgId, const Org& org, const Context* baseContext) = 0;
    virtual void deleteOrg(const std::string& orgId) = 0;
    // Reads the suite (and may wait on it, on the lock its writers share and on the keychain): off the main queue.
    virtual std::optional<Org> getOrg(const std::string& orgId) = 0;
    // The same read for the main queue: it runs where it may wait, and its one answer comes on the main queue. A
    // store whose reads never wait (a test's) may keep this one, which reads and answers at once.
    virtual void readOrg(const std::string& orgId, std::function<void(std::optional<Org>)> completion) {
        completion(getOrg(orgId));
    }
    // Records a freshly fetched setting (none clears it) with the current time.
    virtual void updateUVSetting(const std::string& orgId,
                                 const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting) = 0;
    // The same update for the main queue: it runs where it may wait, and done (if any) runs once on the main queue
    // after it.
    virtual void writeUVSetting(const std::string& orgId,
                                const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting,
                                std::function<void()> done) {
        updateUVSetting(orgId, uvSetting);
        if (done) done();
    }
    // Names the org's default account (none clears it) in the stored record; nothing without a record. A store
    // that serialises its record updates overrides it to do the same.
    virtual void updateDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                            const Context* baseContext) {
        auto org = getOrg(orgId);
        if (!org) return;
        org->defaultAccountUserId = userId;
        storeOrg(orgId, *org, baseContext);
    }
    // The same update for the main queue: it runs where it may wait, and done (if any) runs once on the main queue
    // after it.
    virtual void writeDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                           std::shared_ptr<const Context> baseContext, std::function<void()> done) {
        updateDefaultAccountUserId(orgId, userId, baseContext.get());
        if (done) done();
    }
};

// An account's org and user records for the main queue: the stores read them where the reads may wait (readOrg,
// then readUser), and read gets both (either none when its record is missing or unreadable) once, on the main queue.
void readAccountRecords(const std::shared_ptr<OrgStorageProtocol>& orgs,
                        const std::shared_ptr<UserDataStorageProtocol>& users, const std::string& orgId,
                        const std::string& userId, std::function<void(std::optional<Org>, std::optional<User>)> read);

// The application's org records, kept like the user records (UserDataStorageManager): encrypted JSON under the org
// identifier, nothing thrown, failed writes logged under "Storage Management" and sent as "orgStorageFailed"
// (type "info"), reserved identifiers refused. Every operation runs under one lock shared by all org stores of
// the process, so read-modify-write updates made side by side (syncs of one org, a default-account change) lose
// nothing; across processes the suite's file lock keeps each write whole.
class OrgStorageManager : public OrgStorageProtocol, public std::enable_shared_from_this<OrgStorageManager> {
public:
    // Touches no storage.
    OrgStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                      std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                      std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                      const platform::Clock& clock = platform::Clock::system());

    void storeOrg(const std::string& orgId, const Org& org, const Context* baseContext) override;
    void deleteOrg(const std::string& orgId) override;
    std::optional<Org> getOrg(const std::string& orgId) override;
    // getOrg on the store's own queue ("com.velk.quarnel.org-records"), answered on the main queue. The store must
    // be held by a shared pointer.
    void readOrg(const std::string& orgId, std::function<void(std::optional<Org>)> completion) override;
    void updateUVSetting(const std::string& orgId,
                         const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting) override;
    void updateDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                    const Context* baseContext) override;
    // The main-queue updates run on the store's queue too.
    void writeUVSetting(const std::string& orgId,
                        const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting,
                        std::function<void()> done) override;
    void writeDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                   std::shared_ptr<const Context> baseContext, std::function<void()> done) override;

private:
    const AccountRecordStore<Org> records_;
    const platform::Clock& clock_;
    const AccountRecordQueue recordQueue_;
};

}  // namespace quarnel
