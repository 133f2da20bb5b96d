/*
 * Forwards key lookups to one shared key manager that the constructor builds, so availability
 * checks and key fetches use the same access group and logger. The yes-or-no check is derived from
 * the detailed one through a virtual call, so a subclass that overrides the detailed check changes
 * both answers.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/CryptoHelper.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"

namespace velk::sdk {

CryptoHelper::CryptoHelper(std::string accessGroupId, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : cryptoManager_(std::make_shared<VelkCryptoManager>(std::move(accessGroupId), std::make_shared<SecKeyHelper>(),
                                                         std::move(logger))) {}

CryptoKeyAvailability CryptoHelper::checkPrivateKeyAvailability(const std::string& tag) {
    return cryptoManager_->checkPrivateKeyAvailability(tag);
}

bool CryptoHelper::isPrivateKeyAvailable(const std::string& tag) {
    return checkPrivateKeyAvailability(tag).first == CryptoKeyState::available;
}

std::optional<platform::KeyRef> CryptoHelper::getKey(CryptoKeyType of, const std::string& tag,
                                                     const std::shared_ptr<platform::LAContext>& context) {
    return cryptoManager_->get(of, tag, context);
}

}  // namespace velk::sdk
