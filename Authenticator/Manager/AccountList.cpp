/*
 * Keeps a list of accounts joined with their stored records and SDK enrollments, and replaces it
 * as a whole on each reload. Both ways of reloading end in reloadAccounts, which builds the new
 * rows through buildAccounts and then swaps them in for accounts() to copy out.
 */
#include "Authenticator/Manager/AccountList.h"

#include <map>
#include <string>
#include <utility>

#include "Platform/BoundCallback.h"

namespace quarnel {

AccountList::AccountList(std::shared_ptr<EnrollmentManagerProtocol> enrollments,
                         std::shared_ptr<UserDataStorageProtocol> userDataStorage,
                         std::shared_ptr<OrgStorageProtocol> orgStorage,
                         std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                         std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : enrollments_(std::move(enrollments)),
      userDataStorage_(std::move(userDataStorage)),
      orgStorage_(std::move(orgStorage)),
      devicesSDK_(std::move(devicesSDK)),
      log_(std::move(log)),
      reloadQueue_(platform::DispatchQueue::create("com.velk.quarnel.accounts.reload")) {
    // Calls the synchronous rebuild because reload needs shared_from_this, which throws while the
    // object is still being constructed.
    reloadAccounts();
}

AccountListItems AccountList::accounts() const {
    std::lock_guard hold(accountsMutex_);
    return accounts_;
}

void AccountList::reloadAccounts() {
    // Held from the reads to the swap, so a slow older rebuild cannot overwrite a newer one.
    // accountsMutex_ is taken second and only for the swap, so readers never wait on the stores.
    std::lock_guard rebuilding(rebuildMutex_);
    auto rebuilt = buildAccounts();
    std::lock_guard hold(accountsMutex_);
    accounts_ = std::move(rebuilt);
}

void AccountListProtocol::reload(std::function<void(AccountListItems)> completion) {
    reloadAccounts();
    completion(accounts());
}

void AccountList::reload(std::function<void(AccountListItems)> completion) {
    // The captured self keeps the list alive until the rebuild has run; the list must therefore be
    // owned by a shared_ptr.
    reloadQueue_->async([self = shared_from_this(),
                         answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))] {
        self->reloadAccounts();
        answer(self->accounts());
    });
}

AccountListItems AccountList::buildAccounts() {
    const auto accounts = enrollments_->getAccounts();
    std::map<std::string, int> countPerOrg;
    // Counted before any account is skipped: with two accounts in one org and one of them lacking
    // a user record, the remaining row still says 2.
    for (const auto& account : accounts) ++countPerOrg[account->orgId()];

    AccountListItems items;
    for (const auto& account : accounts) {
        // The records may have gone since the enrollment manager read them: such an account is left out, while it
        // still counts for the other accounts of its org.
        auto org = orgStorage_->getOrg(account->orgId());
        if (!org) continue;
        auto user = userDataStorage_->getUser(account->userId());
        if (!user) continue;
        auto enrollment = devicesSDK_->enrollment(account->userId());
        if (!enrollment) continue;
        items.push_back(std::make_shared<const AccountListItem>(AccountListItem{
            account, countPerOrg[account->orgId()], std::move(*org), std::move(*user), std::move(enrollment)}));
    }
    return items;
}

}  // namespace quarnel
