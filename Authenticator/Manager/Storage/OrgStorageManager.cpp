/*
 * Stores, reads, changes and deletes org records through a shared record store, whose texts and
 * failure event are set here. Plain calls work on the caller's thread, while the calls that take a
 * callback hand their work to a record queue. Those queued calls need the object to be owned by a
 * shared_ptr, because they pass shared_from_this(). A free function at the end chains an org read
 * and a user read into one callback.
 */
#include "Authenticator/Manager/Storage/OrgStorageManager.h"

#include <utility>

namespace quarnel {
namespace {

// Designated initialisers must follow the order in which Words declares its fields, so a new text
// has to be inserted at the matching place.
const AccountRecordStore<Org>::Words kOrgWords{
    .refusedKey = "Refused an org record under a reserved identifier",
    .saveFailed = [](const std::string& orgId) { return "Failed to store Org details for orgId: " + orgId; },
    .readFailed = [](const std::string& orgId) { return "Failed to read org details: " + orgId; },
    .removeFailed = [](const std::string& orgId) { return "Failed to delete Org details for orgId: " + orgId; },
    // Of type "info", where the user store's event is an "error".
    .saveFailedEvent = UsageEventName::orgStorageFailed,
    .saveFailedEventType = "info",
};

}  // namespace

// The clock is held by reference and is read by queued work, so it must outlive this object and
// whatever is still queued.
OrgStorageManager::OrgStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj,
                                     std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                     std::shared_ptr<MetricsCollectorProtocol> metricsLogger,
                                     const platform::Clock& clock)
    : records_(std::move(userDefaultObj), std::move(log), std::move(metricsLogger), kOrgWords),
      clock_(clock),
      recordQueue_("com.velk.quarnel.org-records") {}

void OrgStorageManager::storeOrg(const std::string& orgId, const Org& org, const Context* baseContext) {
    records_.save(orgId, org, baseContext);
}

std::optional<Org> OrgStorageManager::getOrg(const std::string& orgId) {
    return records_.read(orgId);
}

void OrgStorageManager::readOrg(const std::string& orgId, std::function<void(std::optional<Org>)> completion) {
    // The identifier is captured by value because the caller's string may be gone when the work
    // runs. The work uses the self it is handed instead of capturing this.
    recordQueue_.run(
        shared_from_this(), [orgId](OrgStorageManager& self) { return self.getOrg(orgId); }, std::move(completion));
}

void OrgStorageManager::writeUVSetting(const std::string& orgId,
                                       const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting,
                                       std::function<void()> done) {
    recordQueue_.run(
        shared_from_this(), [orgId, uvSetting](OrgStorageManager& self) { self.updateUVSetting(orgId, uvSetting); },
        std::move(done));
}

void OrgStorageManager::writeDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                                  std::shared_ptr<const Context> baseContext,
                                                  std::function<void()> done) {
    // The closure shares ownership of the context, so the raw pointer passed on stays valid for
    // the whole update. A null context is passed on as null.
    recordQueue_.run(
        shared_from_this(),
        [orgId, userId, baseContext = std::move(baseContext)](OrgStorageManager& self) {
            self.updateDefaultAccountUserId(orgId, userId, baseContext.get());
        },
        std::move(done));
}

void OrgStorageManager::deleteOrg(const std::string& orgId) {
    records_.remove(orgId);
}

void OrgStorageManager::updateUVSetting(const std::string& orgId,
                                        const std::optional<velk::sdk::UserVerificationPolicySetting>& uvSetting) {
    // The setting and its fetch time change in one update, so they are handed back together.
    // Passing no setting clears the old one and still records the time. The lambda captures by
    // reference and must therefore run before update returns.
    records_.update(orgId, nullptr, [&](Org& org) {
        org.uvSetting = uvSetting;
        org.uvSettingLastFetchTime = clock_.now();
        return true;
    });
}

void OrgStorageManager::updateDefaultAccountUserId(const std::string& orgId, const std::optional<std::string>& userId,
                                                   const Context* baseContext) {
    records_.update(orgId, baseContext, [&](Org& org) {
        // Passing no user clears the org's default account.
        org.defaultAccountUserId = userId;
        return true;
    });
}

void readAccountRecords(const std::shared_ptr<OrgStorageProtocol>& orgs,
                        const std::shared_ptr<UserDataStorageProtocol>& users, const std::string& orgId,
                        const std::string& userId, std::function<void(std::optional<Org>, std::optional<User>)> read) {
    // Reads the org first and starts the user read from its callback, so read gets both results
    // together. A missing org doesn't stop the chain: with just the user present, read receives
    // none and the user. The captured users pointer keeps that store alive until the second read
    // starts.
    orgs->readOrg(orgId, [users, userId, read = std::move(read)](std::optional<Org> org) mutable {
        // The lambdas are mutable because moving out of a captured value needs a non-const
        // closure; each callback is therefore good for one call.
        users->readUser(userId, [org = std::move(org), read = std::move(read)](std::optional<User> user) mutable {
            read(std::move(org), std::move(user));
        });
    });
}

}  // namespace quarnel
