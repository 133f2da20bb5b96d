#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Date.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Keeps each account's user-verification requirement in step with its org's setting.
class SyncManagerProtocol {
public:
    virtual ~SyncManagerProtocol() = default;

    // Starts the sync of every account of the list that is due and returns without waiting for them; the
    // completion is accepted and not called.
    virtual void syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                                 std::function<void()> onCompletion) = 0;
    // Syncs one account now; the completion runs once its records and the account are updated (or without them,
    // when the manager has gone before the download ends).
    virtual void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                                   std::function<void()> onCompletion) = 0;
};

// Downloads an org's user-verification setting, stores it in the org record with its fetch time, marks the account
// as requiring verification or not and recomputes the user's warning signs.
//
// The pass over the accounts: an account is due when its org's setting was never fetched, was fetched an hour ago
// or more, or no pass has reached the end of its list yet. Due accounts sync side by side; each download answers
// on the device SDK's queues and is taken to the manager's serial queue "com.velk.quarnel.sync.warning-signs", whose
// thread is its own (the warning signs read the fingerprint reader's state from fprintd), where the records are
// updated (the stores serialise their read-modify-write operations), and then the account is marked and the
// completion runs on the main queue, where screens read the account.
//
// A download that brings no policy keeps what is stored: the org's setting and its fetch time stay, so a stored
// "required" is not weakened by a network failure and the next showing of the list tries again. Such an account is
// judged by the stored setting, or as "preferred" when none is stored.
//
// allAccountsSyncedOnce belongs to this object; the composition root makes one sync manager for the process.
// Identity class: make with std::make_shared.
class SyncManager : public SyncManagerProtocol, public std::enable_shared_from_this<SyncManager> {
public:
    using UVSetting = velk::sdk::UserVerificationPolicySetting;

    // The freshness limit of a stored setting, in seconds.
    static constexpr double kCacheTime = 3600;

    SyncManager(std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                std::shared_ptr<UserDataStorageProtocol> userStorageManager,
                std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                const platform::Clock& clock = platform::Clock::system());

    void syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                         std::function<void()> onCompletion) override;
    void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                           std::function<void()> onCompletion) override;

    // Recomputes the user's warning signs from a setting (none counts as preferred).
    void updateWarningSigns(const VelkAccount& account, const std::optional<UVSetting>& uvSetting,
                            const Context* baseContext);

    // Set when a pass reaches the end of its list (before the syncs it started have finished); never cleared.
    bool allAccountsSyncedOnce() const { return allAccountsSyncedOnce_.load(); }

    // The serial queue where the downloads' answers update the records.
    const std::shared_ptr<platform::DispatchQueue>& updateQueue() const { return updateQueue_; }

private:
    bool isFresh(const VelkAccount& account) const;
    // The setting the account is judged by after a download: the downloaded one, else the stored one, else none.
    std::optional<UVSetting> settingAfterDownload(
        const std::string& orgId, const std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>& policy,
        const std::optional<velk::sdk::DeviceAuthenticatorError>& error);
    bool hasUserVerificationKey(const std::string& userId) const;

    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<UserDataStorageProtocol> userStorageManager_;
    const std::shared_ptr<BiometricManagerProtocol> biometricsManager_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const platform::Clock& clock_;
    const std::shared_ptr<platform::DispatchQueue> updateQueue_;
    std::atomic<bool> allAccountsSyncedOnce_{false};
};

}  // namespace quarnel
