#pragma once

#include <memory>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/LegacyServerAPI.h"

namespace velk::sdk {

// The server API the product's SDK uses: the legacy server API, also making signed-nonce and one-time-password
// factors from the org's enroll answer. Make with std::make_shared.
class QuarnelServerAPI : public LegacyServerAPI {
public:
    QuarnelServerAPI(std::shared_ptr<HTTPClientProtocol> client, std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                     std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    // Push and signed-nonce factors take the key tags of the first enrolling factor of their kind; a
    // one-time-password factor is made from the secret the org issued and the settings of the metadata's first
    // one-time-password method.
    std::shared_ptr<VelkFactor> createFactorMetadataBasedOnServerResponse(
        const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& metadata,
        const std::vector<EnrollingFactor>& enrollingFactorsData) override;

    // The record of an enrolled one-time-password method; none (with an error log entry) when the answer holds
    // no secret, or one that is not Base32 or is empty.
    virtual std::shared_ptr<VelkFactorMetadataTOTP> createEnrolledTOTPFactor(
        const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& metadata);
};

}  // namespace velk::sdk
