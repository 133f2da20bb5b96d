#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"

// The product's views of what the SDK's storage holds.
namespace velk::sdk {

// The stored enrollments that are the product's, in the storage's order; any other kind is left out silently.
std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>> quarnelStoredEnrollments(
    PersistentStorageProtocol& storage);

// The org's stored policy. The storage's error passes unchanged; a policy that is missing or not the product's
// throws internalError "Failed to downcast policy to QuarnelAuthenticatorPolicyProtocol".
std::shared_ptr<QuarnelAuthenticatorPolicyProtocol> quarnelStoredPolicy(PersistentStorageProtocol& storage,
                                                                        const std::string& orgId);

}  // namespace velk::sdk
