#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"

namespace quarnel {

// What the org lookup needs of an enrollment manager: the org identifier of the account that a device-SDK
// enrollment belongs to, when both its user and org records exist.
class EnrollmentAccountLookupProtocol {
public:
    virtual ~EnrollmentAccountLookupProtocol() = default;
    virtual std::optional<std::string> accountOrgId(
        const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) = 0;
};

// The records that usage contexts name.
class ContextUtil {
public:
    ContextUtil() = delete;
    // Asks the enrollment manager for the account and reads its org record afresh; nothing when the enrollment's
    // user or org record is missing.
    static std::optional<Org> org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                  EnrollmentAccountLookupProtocol& accounts, OrgStorageProtocol& orgs);
    // Names an account's stored org and user records in the context (either is none when its record is missing):
    // the stores read them where the reads may wait (readOrg, then readUser), the context takes both on the main
    // queue, and then named runs there, once. Main queue.
    static void nameAccount(const std::shared_ptr<Context>& context, const std::string& orgId,
                            const std::string& userId, const std::shared_ptr<OrgStorageProtocol>& orgs,
                            const std::shared_ptr<UserDataStorageProtocol>& users, std::function<void()> named);
};

}  // namespace quarnel
