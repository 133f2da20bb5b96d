/*
 * Translates the flows' consent answer into the SDK's enumeration by naming each pair, so the two
 * enumerations need not share numeric values.
 */
#include "Authenticator/Manager/IdentityStepTypes.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"

namespace quarnel {

velk::sdk::UserConsentResponse consentResponse(UserConsentResult consent) {
    switch (consent) {
        case UserConsentResult::APPROVE:
            return velk::sdk::UserConsentResponse::approved;
        case UserConsentResult::DENIED:
            return velk::sdk::UserConsentResponse::denied;
        case UserConsentResult::NONE:
            return velk::sdk::UserConsentResponse::none;
    }
    // Reached only by a value outside the three cases, which counts as no answer and never as
    // approval.
    return velk::sdk::UserConsentResponse::none;
}

}  // namespace quarnel
