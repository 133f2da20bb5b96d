#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// One complete account of this device: what the screens show, the records as read when the list was built, the
// device SDK's enrollment of its user, and how many accounts of the enrollment manager's list share its org (this
// one included, so at least 1).
struct AccountListItem {
    std::shared_ptr<VelkAccount> account;
    int countForOrg = 1;
    Org org;
    User user;
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollment;
};

using AccountListItems = std::vector<std::shared_ptr<const AccountListItem>>;

class AccountListProtocol {
public:
    virtual ~AccountListProtocol() = default;

    // The latest rebuild's rows, in the device SDK's order of enrollments. A snapshot: a later rebuild makes new
    // rows and leaves these as they are.
    virtual AccountListItems accounts() const = 0;
    // Rebuilds the list from the enrollment manager's accounts, the stored records and the SDK's enrollments; an
    // account whose org record, user record or enrollment cannot be read is left out. Never fails. Reads the stores
    // (and may wait on them): off the main queue.
    virtual void reloadAccounts() = 0;
    // The same rebuild for the main queue: it runs where it may wait, and its one answer, the new rows, comes on the
    // main queue. An implementation whose rebuilds never wait (a test's) may keep this one, which rebuilds and
    // answers at once.
    virtual void reload(std::function<void(AccountListItems)> completion);
};

// The application's list of the accounts that are complete on this device. Any thread may reload or read: rebuilds
// run one at a time and each replaces the whole list at its end, so readers see the old list or the new one.
class AccountList : public AccountListProtocol, public std::enable_shared_from_this<AccountList> {
public:
    // Builds the list at once, so it is filled before the first screen is shown.
    AccountList(std::shared_ptr<EnrollmentManagerProtocol> enrollments,
                std::shared_ptr<UserDataStorageProtocol> userDataStorage,
                std::shared_ptr<OrgStorageProtocol> orgStorage, std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    AccountListItems accounts() const override;
    void reloadAccounts() override;
    void reload(std::function<void(AccountListItems)> completion) override;

private:
    AccountListItems buildAccounts();

    const std::shared_ptr<EnrollmentManagerProtocol> enrollments_;
    const std::shared_ptr<UserDataStorageProtocol> userDataStorage_;
    const std::shared_ptr<OrgStorageProtocol> orgStorage_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<platform::DispatchQueue> reloadQueue_;  // where reload rebuilds

    std::mutex rebuildMutex_;         // one rebuild at a time
    mutable std::mutex accountsMutex_;  // guards accounts_
    AccountListItems accounts_;
};

}  // namespace quarnel
