#include "Authenticator/Manager/SyncManager.h"

#include <utility>

namespace quarnel {

SyncManager::SyncManager(std::shared_ptr<OrgStorageProtocol> orgStorageManager, AccountSync syncOneAccount,
                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log, const platform::Clock& clock)
    : orgStorageManager_(std::move(orgStorageManager)),
      syncOneAccount_(std::move(syncOneAccount)),
      log_(std::move(log)),
      clock_(clock) {}

void SyncManager::syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                                  std::function<void()> /*onCompletion*/) {
    for (const auto& account : accounts) {
        if (allAccountsSyncedOnce_.load() && isFresh(*account)) continue;
        syncUVSettingAndUpdateWarningSign(account, [log = log_, orgId = account->orgId()] {
            VELK_LOG_INFO(log, "Sync Manager", "Synced UV setting for " + orgId);
        });
    }
    allAccountsSyncedOnce_.store(true);
}

void SyncManager::syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                                    std::function<void()> onCompletion) {
    syncOneAccount_(account, std::move(onCompletion));
}

bool SyncManager::isFresh(const VelkAccount& account) const {
    const auto org = orgStorageManager_->getOrg(account.orgId());
    if (!org || !org->uvSettingLastFetchTime) return false;
    // A fetch time in the future (the clock was set back) counts as fresh.
    return clock_.now().timeIntervalSince(*org->uvSettingLastFetchTime) < kCacheTime;
}

}  // namespace quarnel
