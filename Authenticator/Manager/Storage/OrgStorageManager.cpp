#include "Authenticator/Manager/Storage/OrgStorageManager.h"

#include <mutex>
#include <utility>

#include "Platform/BoundCallback.h"

namespace quarnel {
namespace {

const AccountRecordStore<Org>::Words kOrgWords{
    .refusedKey = "Refused an org record under a reserved identifier",
    .saveFailed = [](const std::string& orgId) { return "Failed to store Org details for orgId: " + orgId; },
    .readFailed = [](const std::string& orgId) { return "Failed to read org details: " + orgId; },
    .removeFailed = [](const std::string& orgId) { return "Failed to delete Org details for orgId: " + orgId; },
    // Of type "info", where the user store's event is an "error".
    .saveFailedEvent = UsageEventName::orgStorageFailed,
    .saveFailedEventType = "info",
};

std::recursive_mutex& orgRecordLock() {
    return AccountRecordStore<Org>::recordLock();
}

}  // namespace

OrgStorageManager::OrgStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                     const platform::Clock& clock)
    : records_(std::move(userDefaultObj), std::move(log), std::move(metricsLogger), kOrgWords),
      clock_(clock),
      readQueue_(platform::DispatchQueue::create("com.velk.quarnel.org-records")) {}

void OrgStorageManager::storeOrg(const std::string& orgId, const Org& org, const Context* baseContext) {
    records_.save(orgId, org, baseContext);
}

std::optional<Org> OrgStorageManager::getOrg(const std::string& orgId) {
    return records_.read(orgId);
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
    records_.remove(orgId);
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
