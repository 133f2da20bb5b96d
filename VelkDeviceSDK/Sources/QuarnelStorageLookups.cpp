/*
 * Narrows what the storage returns to the product's own enrollment and policy interfaces by
 * runtime casts. A mismatch is dropped from the enrollment list but is an error for the single
 * policy lookup.
 */
#include "VelkDeviceSDK/Sources/QuarnelStorageLookups.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

namespace velk::sdk {

std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>> quarnelStoredEnrollments(
    PersistentStorageProtocol& storage) {
    std::vector<std::shared_ptr<QuarnelAuthenticatorEnrollmentProtocol>> enrollments;
    for (const auto& stored : storage.allEnrollments()) {
        // The cast pointer shares ownership with the stored object, so the result outlives the
        // list that allEnrollments returned.
        if (auto enrollment = std::dynamic_pointer_cast<QuarnelAuthenticatorEnrollmentProtocol>(stored)) {
            enrollments.push_back(std::move(enrollment));
        }
    }
    return enrollments;
}

std::shared_ptr<QuarnelAuthenticatorPolicyProtocol> quarnelStoredPolicy(PersistentStorageProtocol& storage,
                                                                        const std::string& orgId) {
    auto policy =
        std::dynamic_pointer_cast<QuarnelAuthenticatorPolicyProtocol>(storage.authenticatorPolicyForOrgId(orgId));
    // Casting a null pointer gives null, so a null policy and one of another type both end here.
    if (!policy) {
        throw DeviceAuthenticatorError::internalError(
            "Failed to downcast policy to QuarnelAuthenticatorPolicyProtocol");
    }
    return policy;
}

}  // namespace velk::sdk
