#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"

namespace velk::sdk {

// The first signed-nonce method among the enrollment's methods, in their order; null when there is none.
std::shared_ptr<VelkFactorSignedNonce> firstSignedNonceMethod(const AuthenticatorEnrollment& enrollment);

// The product's rule for which device keys identify an enrollment, over a transaction class: the product
// enrolls signed-nonce methods, so their keys come first, and the base's push-method rule applies when there is
// no signed-nonce method, or (user verification only) when that method has no user-verification key.
template <class Transaction>
class SignedNonceFirstKeyTags : public Transaction {
public:
    using Transaction::Transaction;

    std::optional<std::string> proofOfPossessionKeyTag(const AuthenticatorEnrollment& enrollment) const override {
        if (const auto signedNonce = firstSignedNonceMethod(enrollment)) {
            return signedNonce->factorData()->proofOfPossessionKeyTag();
        }
        return Transaction::proofOfPossessionKeyTag(enrollment);
    }

    std::optional<std::string> userVerificationKeyTag(const AuthenticatorEnrollment& enrollment) const override {
        if (const auto signedNonce = firstSignedNonceMethod(enrollment)) {
            if (auto tag = signedNonce->factorData()->userVerificationKeyTag()) return tag;
        }
        return Transaction::userVerificationKeyTag(enrollment);
    }
};

}  // namespace velk::sdk
