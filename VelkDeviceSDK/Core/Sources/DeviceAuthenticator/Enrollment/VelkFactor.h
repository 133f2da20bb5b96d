#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoProtocol.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The org's REST API; defined with the networking layer.
class ServerAPIProtocol;

// The live form of one enrolled method inside an enrollment: its stored record (held by the subclass)
// together with the device key manager, the server API and the logger. It answers which keys the method
// has and removes them from the device. Fields never change after construction; the record a subclass
// holds is shared with the enrollment's stored form and changes in place when a key is removed.
//
// Identity class: make with std::make_shared (or the subclass's factory).
class VelkFactor {
public:
    VelkFactor(std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
               std::shared_ptr<ServerAPIProtocol> restAPIClient);
    virtual ~VelkFactor();

    VelkFactor(const VelkFactor&) = delete;
    VelkFactor& operator=(const VelkFactor&) = delete;

    // The tag of the key that proves possession of the device; none for a method without keys.
    virtual std::optional<std::string> proofOfPossessionKeyTag() const;
    // Whether the method holds a user-verification key.
    virtual bool hasUserVerificationKey() const;
    // A short text for logs; never contains a secret. Empty for the base.
    virtual std::string description() const;
    // Deletes the method's keys from the device. Nothing for the base.
    virtual void cleanup();
    // Deletes the user-verification key and forgets its tag. Nothing for the base.
    virtual void removeUserVerificationKey();

    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger() const { return logger_; }
    const std::shared_ptr<VelkSharedCryptoProtocol>& cryptoManager() const { return cryptoManager_; }
    // Held for the method's use; the factor objects themselves make no server calls.
    const std::shared_ptr<ServerAPIProtocol>& restAPIClient() const { return restAPIClient_; }

private:
    std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager_;
    std::shared_ptr<ServerAPIProtocol> restAPIClient_;
};

// The class name of a factor object without its namespace ("VelkFactorPush"), as an enrollment's text
// form keys its methods.
std::string factorClassName(const VelkFactor& factor);

}  // namespace velk::sdk
