#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// A front for SDK users that hold no key manager of their own.
class CryptoHelper {
public:
    // Makes its own VelkCryptoManager with that access group, a new SecKeyHelper and the logger.
    CryptoHelper(std::string accessGroupId, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);
    virtual ~CryptoHelper() = default;

    virtual CryptoKeyAvailability checkPrivateKeyAvailability(const std::string& tag);
    // True exactly when the key is available; the explanation is dropped.
    virtual bool isPrivateKeyAvailable(const std::string& tag);
    virtual std::optional<platform::KeyRef> getKey(CryptoKeyType of, const std::string& tag,
                                                   const std::shared_ptr<platform::LAContext>& context);

    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }

private:
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
};

}  // namespace velk::sdk
