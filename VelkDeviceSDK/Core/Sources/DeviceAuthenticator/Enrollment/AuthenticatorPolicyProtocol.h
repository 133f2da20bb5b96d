#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/MethodType.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"

namespace velk::sdk {

// An org's authenticator policy as the SDK hands it out.
class AuthenticatorPolicyProtocol {
public:
    virtual ~AuthenticatorPolicyProtocol() = default;

    // The org's user-verification setting; preferred when the org gives none.
    virtual UserVerificationPolicySetting userVerification() const = 0;
};

// The policy as the product reads it: which kinds of method it offers and which are active.
class QuarnelAuthenticatorPolicyProtocol : public AuthenticatorPolicyProtocol {
public:
    // Whether the policy's methods hold that kind of method.
    virtual bool hasMethod(MethodType type) const = 0;
    // Whether the metadata's methods list that kind with the status "ACTIVE" (exactly).
    virtual bool isMethodActive(MethodType type) const = 0;
};

}  // namespace velk::sdk
