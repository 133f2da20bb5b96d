/*
 * Supplies the push-specific parts of an enrolled method: the constructor hands the record and
 * services to the DeviceKeyFactor base, which also builds the description from the label given
 * here.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

#include <utility>

namespace velk::sdk {

VelkFactorPush::VelkFactorPush(std::shared_ptr<VelkFactorMetadataPush> factorData,
                               std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                               std::shared_ptr<ServerAPIProtocol> restAPIClient,
                               std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : DeviceKeyFactor(std::move(factorData), std::move(cryptoManager), std::move(restAPIClient), std::move(logger)) {}

std::string VelkFactorPush::description() const {
    // The label becomes the "type" value of the text; the base fills in the id and keys.
    return describe("Push");
}

}  // namespace velk::sdk
