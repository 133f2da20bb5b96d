#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"

namespace velk::sdk {

// A read-only view of an enrollment's one-time-password method.
class TOTPMethod {
public:
    explicit TOTPMethod(std::shared_ptr<VelkFactorTOTP> totpFactor) : totpFactor_(std::move(totpFactor)) {}

    // The method's shared secret. Never log it.
    const platform::Bytes& secret() const { return totpFactor_->secret(); }
    // The passcode for the clock's present time; none when the generator cannot make one (the failure is
    // not reported otherwise).
    std::optional<std::string> currentPasscode(const platform::Clock& clock = platform::Clock::system()) const;

    const std::shared_ptr<VelkFactorTOTP>& totpFactor() const { return totpFactor_; }

private:
    std::shared_ptr<VelkFactorTOTP> totpFactor_;
};

}  // namespace velk::sdk
