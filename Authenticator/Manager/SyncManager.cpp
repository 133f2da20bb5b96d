/*
 * Refreshes user-verification settings per account and turns them into warning signs. A pass over
 * the list picks the due accounts and starts one download for each. Each answer moves to the
 * serial update queue, where settingAfterDownload chooses the setting and stores a new one, and
 * updateWarningSigns then combines it with the fingerprint state and the enrolled key. The account
 * object itself is changed only afterwards, on the main queue, just before the completion. The
 * manager is held weakly during a download, so it must be owned by a shared_ptr.
 */
#include "Authenticator/Manager/SyncManager.h"

#include <utility>

#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Sources/SignedNonceMethod.h"

namespace quarnel {
namespace {

constexpr const char* kSyncLogCategory = "Sync Manager";

}  // namespace

// The clock is kept by reference and must outlive the manager. It serves both the freshness check
// and the metrics contexts.
SyncManager::SyncManager(std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                         std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                         std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                         std::shared_ptr<UserDataStorageProtocol> userStorageManager,
                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log, const platform::Clock& clock)
    : orgStorageManager_(std::move(orgStorageManager)),
      devicesSDK_(std::move(devicesSDK)),
      userStorageManager_(std::move(userStorageManager)),
      biometricsManager_(std::move(biometricsManager)),
      log_(std::move(log)),
      clock_(clock),
      updateQueue_(platform::DispatchQueue::createWithOwnThreads("com.velk.quarnel.sync.warning-signs")) {}

void SyncManager::syncUVSettingAndUpdateWarningSignForAllAccounts(std::vector<std::shared_ptr<VelkAccount>> accounts,
                                                                  std::function<void()> /*onCompletion*/) {
    for (const auto& account : accounts) {
        // Until one pass has finished its loop, freshness is ignored and every account is synced.
        // From then on, an org fetched 3599 seconds ago is skipped and one fetched 3600 seconds
        // ago is synced again.
        if (allAccountsSyncedOnce_.load() && isFresh(*account)) continue;
        syncUVSettingAndUpdateWarningSign(account, [log = log_, orgId = account->orgId()] {
            VELK_LOG_INFO(log, kSyncLogCategory, "Synced UV setting for " + orgId);
        });
    }
    allAccountsSyncedOnce_.store(true);
}

void SyncManager::syncUVSettingAndUpdateWarningSign(const std::shared_ptr<VelkAccount>& account,
                                                    std::function<void()> onCompletion) {
    // The scenario starts now; the context names the account's records once the download has answered, on the
    // update queue, since only what the answer changes reports through it.
    auto context = std::make_shared<Context>(ScenarioName::syncUVSettings, nullptr, clock_);
    // A manager that has gone before the download ends stores nothing; the caller still hears the end.
    std::function<void()> finished = std::move(onCompletion);
    // Two wrappers guard the answer: the outer one moves it to the update queue, the inner one
    // calls the first lambda if the manager still exists and the second if it does not. The
    // lambdas capture the account, context and completion by value and reach the manager only
    // through self, so a pending download does not keep it alive.
    devicesSDK_->downloadOrgUVSettingWithUserId(
        account->userId(),
        platform::deliverOn(
            updateQueue_,
            DevicesSDKWrapperProtocol::PolicyCompletion(platform::bindToOwnerOr(
                weak_from_this(),
                [account, context, finished](SyncManager& self,
                                             std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol> policy,
                                             std::optional<velk::sdk::DeviceAuthenticatorError> error) {
                    context->setOrg(self.orgStorageManager_->getOrg(account->orgId()));
                    context->setUser(self.userStorageManager_->getUser(account->userId()));
                    const auto setting = self.settingAfterDownload(account->orgId(), policy, error);
                    const bool required = setting && setting->kind() == UVSetting::Kind::required;
                    self.updateWarningSigns(*account, setting, context.get());
                    // The flag is set before the completion in the same block, so a completion
                    // that reads the account sees the new value.
                    platform::DispatchQueue::main()->async([account, required, finished] {
                        account->setIsUVRequired(required);
                        if (finished) finished();
                    });
                },
                [finished] {
                    if (finished) platform::DispatchQueue::main()->async(finished);
                }))));
}

std::optional<SyncManager::UVSetting> SyncManager::settingAfterDownload(
    const std::string& orgId, const std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>& policy,
    const std::optional<velk::sdk::DeviceAuthenticatorError>& error) {
    if (error) VELK_LOG_ERROR(log_, kSyncLogCategory, "Fail to download org metadata, error: " + error->description());
    // The policy decides, not the error: if both arrive, the error is logged and the downloaded
    // setting is still stored and used.
    if (policy) {
        const auto downloaded = policy->userVerification();
        orgStorageManager_->updateUVSetting(orgId, downloaded);
        return downloaded;
    }
    VELK_LOG_INFO(log_, kSyncLogCategory, "No UV setting fetched, use Preferred as default");
    // Nothing was fetched: the stored setting and its fetch time stand, so the next showing of the list retries.
    if (const auto stored = orgStorageManager_->getOrg(orgId); stored && stored->uvSetting) return stored->uvSetting;
    // This fallback is returned but not stored, so the org record gains no fetch time from it and
    // isFresh keeps reporting the account as due.
    return UVSetting(UVSetting::Kind::preferred);
}

void SyncManager::updateWarningSigns(const VelkAccount& account, const std::optional<UVSetting>& uvSetting,
                                     const Context* baseContext) {
    const auto& userId = account.userId();
    const bool hasUVKey = hasUserVerificationKey(userId);
    const auto state = biometricsManager_->getTouchIDState(nullptr).value;
    auto& users = *userStorageManager_;
    using State = TouchIDState::Case;

    // A preferred setting makes both required signs obsolete. The milder sign is added only when
    // the user has a verification key but no fingerprint is enrolled on the device; without such a
    // key there is nothing to warn about.
    if (!uvSetting || uvSetting->kind() == UVSetting::Kind::preferred) {
        users.deleteCurrentWarningSign(userId, WarningSign::requiredUVNotSupported, baseContext);
        users.deleteCurrentWarningSign(userId, WarningSign::requiredUVNotEnabled, baseContext);
        if (hasUVKey && state == State::touchIDNotAdded) {
            users.addCurrentWarningSign(userId, WarningSign::preferredUVNotEnabled, baseContext);
        }
        return;
    }
    // Required, or a setting this version does not know: treated as required.
    if (state == State::touchIDNotSupported || state == State::touchIDNotAccessibleKeyboard) {
        users.addCurrentWarningSign(userId, WarningSign::requiredUVNotSupported, baseContext);
    } else if (hasUVKey) {
        // With a key in place the requirement is met on the enrollment side. Clearing the ignored
        // entry as well means an earlier dismissal does not linger if the org returns to
        // preferred.
        users.deleteCurrentWarningSign(userId, WarningSign::preferredUVNotEnabled, baseContext);
        users.deleteIgnoredWarningSign(userId, WarningSign::preferredUVNotEnabled, baseContext);
    } else {
        // The order matters: removing all signs after the add would also delete the new one. The
        // user is left with this single sign as the current one.
        users.removeAllWarningSigns(userId, baseContext);
        users.addCurrentWarningSign(userId, WarningSign::requiredUVNotEnabled, baseContext);
    }
}

// A missing enrollment or a missing signed-nonce method counts as having no key, which under a
// required setting leads to the not-enabled sign.
bool SyncManager::hasUserVerificationKey(const std::string& userId) const {
    const auto enrollment = devicesSDK_->enrollment(userId);
    if (!enrollment) return false;
    const auto method = enrollment->signedNonceMethod();
    return method && method->userVerificationEnabled();
}

bool SyncManager::isFresh(const VelkAccount& account) const {
    const auto org = orgStorageManager_->getOrg(account.orgId());
    // An unknown org or one without a fetch time is never fresh, so its account is synced on every
    // pass until a download stores a setting.
    if (!org || !org->uvSettingLastFetchTime) return false;
    // A fetch time in the future (the clock was set back) counts as fresh.
    return clock_.now().timeIntervalSince(*org->uvSettingLastFetchTime) < kCacheTime;
}

}  // namespace quarnel
