#include "Authenticator/Manager/Storage/OrgStorageManager.h"

#include <mutex>
#include <utility>

#include "Authenticator/Manager/Storage/AccountRecordSuite.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/BoundCallback.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Json.h"

namespace quarnel {
namespace {

constexpr const char* kOrgStorageLogCategory = "Storage Management";

// Org stores made over the same suite (the flows' own service sets make more than one) share the lock. Recursive:
// an update reads and stores through the public operations.
std::recursive_mutex& orgRecordLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

OrgStorageManager::OrgStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                     const platform::Clock& clock)
    : userDefaultObj_(std::move(userDefaultObj)),
      log_(std::move(log)),
      metricsLogger_(std::move(metricsLogger)),
      clock_(clock),
      readQueue_(platform::DispatchQueue::create("com.velk.quarnel.org-records")) {}

bool OrgStorageManager::acceptsKey(const std::string& orgId) const {
    if (!isReservedRecordKey(orgId)) return true;
    VELK_LOG_ERROR(log_, kOrgStorageLogCategory, "Refused an org record under a reserved identifier");
    return false;
}

void OrgStorageManager::storeOrg(const std::string& orgId, const Org& org, const Context* baseContext) {
    const std::lock_guard hold(orgRecordLock());
    if (!acceptsKey(orgId)) {
        metricsLogger_->trackEvent(UsageEventName::orgStorageFailed, "info", {}, baseContext);
        return;
    }
    // A record that cannot be encoded (a text that is not UTF-8) is not written, silently.
    if (account_record_suite::save(*userDefaultObj_, orgId, org) == account_record_suite::SaveOutcome::failed) {
        VELK_LOG_ERROR(log_, kOrgStorageLogCategory, "Failed to store Org details for orgId: " + orgId);
        metricsLogger_->trackEvent(UsageEventName::orgStorageFailed, "info", {}, baseContext);
    }
}

std::optional<Org> OrgStorageManager::getOrg(const std::string& orgId) {
    const std::lock_guard hold(orgRecordLock());
    if (!acceptsKey(orgId)) return std::nullopt;
    const auto stored = account_record_suite::read(*userDefaultObj_, orgId);
    if (!stored) {
        VELK_LOG_ERROR(log_, kOrgStorageLogCategory, "Failed to read org details: " + orgId);
        return std::nullopt;
    }
    try {
        return Org::decode(platform::stringFromBytes(*stored));
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

void OrgStorageManager::readOrg(const std::string& orgId, std::function<void(std::optional<Org>)> completion) {
    onRecordQueue([orgId, answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))](
                      OrgStorageManager& self) { answer(self.getOrg(orgId)); });
}

void OrgStorageManager::writeUVSetting(const std::string& orgId,
                                       const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting,
                                       std::function<void()> done) {
    onRecordQueue([orgId, uvSetting, answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(done))](
                      OrgStorageManager& self) {
        self.updateUVSetting(orgId, uvSetting);
        if (answer) answer();
    });
}

void OrgStorageManager::writeDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                                  std::shared_ptr<const Context> baseContext,
                                                  std::function<void()> done) {
    onRecordQueue([orgId, userId, baseContext = std::move(baseContext),
                   answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(done))](
                      OrgStorageManager& self) {
        self.updateDefaultAccountUserId(orgId, userId, baseContext.get());
        if (answer) answer();
    });
}

void OrgStorageManager::onRecordQueue(std::function<void(OrgStorageManager&)> work) {
    readQueue_->async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void OrgStorageManager::deleteOrg(const std::string& orgId) {
    const std::lock_guard hold(orgRecordLock());
    if (!acceptsKey(orgId)) return;
    if (!account_record_suite::remove(*userDefaultObj_, orgId)) {
        VELK_LOG_ERROR(log_, kOrgStorageLogCategory, "Failed to delete Org details for orgId: " + orgId);
    }
}

void OrgStorageManager::updateUVSetting(const std::string& orgId,
                                        const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting) {
    const std::lock_guard hold(orgRecordLock());
    auto org = getOrg(orgId);
    if (!org) return;
    org->uvSetting = uvSetting;
    org->uvSettingLastFetchTime = clock_.now();
    storeOrg(orgId, *org, nullptr);
}

void OrgStorageManager::updateDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                                   const Context* baseContext) {
    const std::lock_guard hold(orgRecordLock());
    OrgStorageProtocol::updateDefaultAccountUserId(orgId, userId, baseContext);
}

void readAccountRecords(const std::shared_ptr<OrgStorageProtocol>& orgs,
                        const std::shared_ptr<UserDataStorageProtocol>& users, const std::string& orgId,
                        const std::string& userId, std::function<void(std::optional<Org>, std::optional<User>)> read) {
    orgs->readOrg(orgId, [users, userId, read = std::move(read)](std::optional<Org> org) mutable {
        users->readUser(userId, [org = std::move(org), read = std::move(read)](std::optional<User> user) mutable {
            read(std::move(org), std::move(user));
        });
    });
}

}  // namespace quarnel
