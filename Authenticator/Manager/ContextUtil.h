#pragma once

#include <optional>
#include <string>

#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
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

// The org of an enrollment's account, for the usage context of the flows that hold only the enrollment.
class ContextUtil {
public:
    ContextUtil() = delete;
    // Asks the enrollment manager for the account and reads its org record afresh; nothing when the enrollment's
    // user or org record is missing.
    static std::optional<Org> org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                  EnrollmentAccountLookupProtocol& accounts, OrgStorageProtocol& orgs);
};

}  // namespace quarnel
