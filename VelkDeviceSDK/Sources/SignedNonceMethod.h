#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"

namespace velk::sdk {

// A read-only view of an enrollment's signed-nonce method.
class SignedNonceMethod {
public:
    explicit SignedNonceMethod(std::shared_ptr<VelkFactorSignedNonce> signedNonceFactor)
        : signedNonceFactor_(std::move(signedNonceFactor)) {}

    // The method's identifier at the org.
    std::string id() const { return signedNonceFactor_->factorData()->id(); }
    // True exactly when the method has a user-verification key tag.
    bool userVerificationEnabled() const { return userVerificationKeyTag().has_value(); }
    std::string proofOfPossessionKeyTag() const { return signedNonceFactor_->factorData()->proofOfPossessionKeyTag(); }
    std::optional<std::string> userVerificationKeyTag() const {
        return signedNonceFactor_->factorData()->userVerificationKeyTag();
    }

    const std::shared_ptr<VelkFactorSignedNonce>& signedNonceFactor() const { return signedNonceFactor_; }

private:
    std::shared_ptr<VelkFactorSignedNonce> signedNonceFactor_;
};

}  // namespace velk::sdk
