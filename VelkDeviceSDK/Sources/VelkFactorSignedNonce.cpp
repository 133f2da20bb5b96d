/*
 * Puts a log entry in front of the key clean-up operations of the shared device-key factor, which
 * does the actual work.
 */
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"

#include <utility>

namespace velk::sdk {

VelkFactorSignedNonce::VelkFactorSignedNonce(std::shared_ptr<VelkFactorMetadataSignedNonce> factorData,
                                             std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager,
                                             std::shared_ptr<ServerAPIProtocol> restAPIClient,
                                             std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : DeviceKeyFactor(std::move(factorData), std::move(cryptoManager), std::move(restAPIClient), std::move(logger)) {}

std::string VelkFactorSignedNonce::description() const {
    return describe("SignedNonce");
}

void VelkFactorSignedNonce::cleanup() {
    // Logging is optional: without a logger the entry is skipped, but the keys are still cleaned
    // up.
    if (const auto& log = logger()) {
        log->info(logEventName_, "Cleanup method is called", std::nullopt, __FILE__, __LINE__, "cleanup()");
    }
    DeviceKeyFactor::cleanup();
}

void VelkFactorSignedNonce::removeUserVerificationKey() {
    // Logged before the base call, so the entry exists even if the removal does not finish. The
    // base call stays outside the check, since it must run without a logger too.
    if (const auto& log = logger()) {
        log->info(logEventName_, "RemoveUserVerificationKey method is called", std::nullopt, __FILE__, __LINE__,
                  "removeUserVerificationKey()");
    }
    DeviceKeyFactor::removeUserVerificationKey();
}

}  // namespace velk::sdk
