#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Date.h"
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
    // Syncs one account now; the completion runs once its records and the account are updated.
    virtual void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                                   std::function<void()> onCompletion) = 0;
};

// The pass over the accounts: an account is due when its org's setting was never fetched, was fetched an hour ago
// or more, or no pass has reached the end of its list yet. The sync of one account is the given one.
//
// allAccountsSyncedOnce belongs to this object; the composition root makes one sync manager for the process.
class SyncManager : public SyncManagerProtocol {
public:
    using AccountSync = std::function<void(const std::shared_ptr<VelkAccount>&, std::function<void()>)>;

    // The freshness limit of a stored setting, in seconds.
    static constexpr double kCacheTime = 3600;

    SyncManager(std::shared_ptr<OrgStorageProtocol> orgStorageManager, AccountSync syncOneAccount,
                std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                const platform::Clock& clock = platform::Clock::system());

    void syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                         std::function<void()> onCompletion) override;
    void syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                           std::function<void()> onCompletion) override;

    // Set when a pass reaches the end of its list (before the syncs it started have finished); never cleared.
    bool allAccountsSyncedOnce() const { return allAccountsSyncedOnce_.load(); }

private:
    bool isFresh(const VelkAccount& account) const;

    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const AccountSync syncOneAccount_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const platform::Clock& clock_;
    std::atomic<bool> allAccountsSyncedOnce_{false};
};

}  // namespace quarnel
