/*
 * Makes a passcode for the clock's present time, turning a std::exception from the generator into
 * an empty result.
 */
#include "VelkDeviceSDK/Sources/TOTPMethod.h"

#include <exception>

namespace velk::sdk {

std::optional<std::string> TOTPMethod::currentPasscode(const platform::Clock& clock) const {
    try {
        return totpFactor_->totpGenerator().generateOTP(clock.now());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace velk::sdk
