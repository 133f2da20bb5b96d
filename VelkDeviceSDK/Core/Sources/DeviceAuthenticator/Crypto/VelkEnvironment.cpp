/*
 * Asks the keychain layer whether secure hardware is available, and leaves the context argument
 * unread.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkEnvironment.h"

#include "Platform/Keychain.h"

namespace velk::sdk {

bool VelkEnvironment::isSecureEnclaveAvailable(const std::shared_ptr<platform::LAContext>& /*context*/) {
    return platform::Keychain::isSecureEnclaveAvailable();
}

}  // namespace velk::sdk
