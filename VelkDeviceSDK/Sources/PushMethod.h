#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

namespace velk::sdk {

// A read-only view of an enrollment's push method.
class PushMethod {
public:
    explicit PushMethod(std::shared_ptr<VelkFactorPush> pushFactor) : pushFactor_(std::move(pushFactor)) {}

    // The method's identifier at the org.
    std::string id() const { return pushFactor_->factorData()->id(); }
    // True exactly when the method has a user-verification key tag.
    bool userVerificationEnabled() const { return userVerificationKeyTag().has_value(); }
    std::string proofOfPossessionKeyTag() const { return pushFactor_->factorData()->proofOfPossessionKeyTag(); }
    std::optional<std::string> userVerificationKeyTag() const {
        return pushFactor_->factorData()->userVerificationKeyTag();
    }

    const std::shared_ptr<VelkFactorPush>& pushFactor() const { return pushFactor_; }

private:
    std::shared_ptr<VelkFactorPush> pushFactor_;
};

}  // namespace velk::sdk
