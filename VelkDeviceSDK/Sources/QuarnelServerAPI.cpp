/*
 * Turns the methods in an org's enrollment response into local factor objects. The method's kind
 * decides where the data comes from: signed nonce takes its key tags from the factors being
 * enrolled, push is given those same factors, and TOTP combines the secret in the response with
 * settings from the authenticator metadata. A method that cannot be built gives null, which
 * callers must expect.
 */
#include "VelkDeviceSDK/Sources/QuarnelServerAPI.h"

#include <algorithm>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/OTP/Base32.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"

namespace velk::sdk {

namespace {

// Labels for the log lines only; nothing ties them to the C++ names, so a rename does not update
// them.
constexpr const char* kHookFunction =
    "createFactorMetadataBasedOnServerResponse(method:metadata:enrollingFactorsData:)";
constexpr const char* kTOTPFunction = "createEnrolledTOTPFactor(with:and:)";

// Used when the metadata has no TOTP method, no settings, or lacks the single value: six-digit
// codes that change every 30 seconds.
constexpr std::uint64_t kDefaultPasscodeLength = 6;
constexpr std::uint64_t kDefaultTimeIntervalInSeconds = 30;

VelkTOTPAlgorithmType totpAlgorithm(MethodSettingsModel::TOTPAlgorithms algorithm) {
    switch (algorithm) {
        case MethodSettingsModel::TOTPAlgorithms::HMACSHA1:
            return VelkTOTPAlgorithmType::hmacSha1;
        case MethodSettingsModel::TOTPAlgorithms::HMACSHA256:
            return VelkTOTPAlgorithmType::hmacSha256;
        case MethodSettingsModel::TOTPAlgorithms::HMACSHA512:
            return VelkTOTPAlgorithmType::hmacSha512;
    }
    // Reached only by a value outside the enumerators. With no default label, the compiler can
    // warn when a new algorithm is not handled.
    return kDefaultVelkTOTPAlgorithmType;
}

}  // namespace

QuarnelServerAPI::QuarnelServerAPI(std::shared_ptr<HTTPClientProtocol> client,
                                   std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                                   std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : LegacyServerAPI(std::move(client), std::move(crypto), std::move(logger)) {}

std::shared_ptr<VelkFactor> QuarnelServerAPI::createFactorMetadataBasedOnServerResponse(
    const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& metadata,
    const std::vector<EnrollingFactor>& enrollingFactorsData) {
    switch (method.type.kind()) {
        case AuthenticatorMethod::Kind::signedNonce: {
            const auto factor = std::find_if(
                enrollingFactorsData.begin(), enrollingFactorsData.end(),
                [](const auto& entry) { return entry.methodType.kind() == AuthenticatorMethod::Kind::signedNonce; });
            // The proof-of-possession tag is required and is dereferenced just below, while the
            // user-verification tag may be absent and is passed on as it is. This null return
            // writes no log line.
            if (factor == enrollingFactorsData.end() || !factor->proofOfPossessionKeyTag) return nullptr;
            auto factorData = std::make_shared<VelkFactorMetadataSignedNonce>(
                method.id, *factor->proofOfPossessionKeyTag, factor->userVerificationKeyTag);
            // shared_from_this() requires this API object to be owned by a shared_ptr itself.
            return std::make_shared<VelkFactorSignedNonce>(std::move(factorData), crypto(), shared_from_this(),
                                                           logger());
        }
        case AuthenticatorMethod::Kind::push:
            return createEnrolledPushFactor(method, enrollingFactorsData);
        case AuthenticatorMethod::Kind::totp: {
            auto factorData = createEnrolledTOTPFactor(method, metadata);
            // The reason has already been logged by createEnrolledTOTPFactor.
            if (!factorData) return nullptr;
            return VelkFactorTOTP::make(std::move(factorData), crypto(), shared_from_this(), logger(),
                                        totpKeyStretchingEnabled());
        }
        // Breaks out to the warning below, which the other cases never reach because each of them
        // returns.
        case AuthenticatorMethod::Kind::unknown:
            break;
    }
    VELK_SERVER_API_LOG(warning, logger(), "Create enrolled factors", "Unexpected or unknown factor", kHookFunction);
    return nullptr;
}

std::shared_ptr<VelkFactorMetadataTOTP> QuarnelServerAPI::createEnrolledTOTPFactor(
    const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& metadata) {
    if (!method.sharedSecret) {
        VELK_SERVER_API_LOG(error, logger(), "Create TOTP factor", "Server response doesn't contain TOTP shared secret",
                            kTOTPFunction);
        return nullptr;
    }
    std::uint64_t passcodeLength = kDefaultPasscodeLength;
    std::uint64_t timeIntervalInSeconds = kDefaultTimeIntervalInSeconds;
    VelkTOTPAlgorithmType algorithm = kDefaultVelkTOTPAlgorithmType;
    const auto& methods = metadata._embedded.methods;
    // The first TOTP entry wins; any later one is ignored.
    const auto totpMethod = std::find_if(methods.begin(), methods.end(), [](const auto& entry) {
        return entry.type.kind() == AuthenticatorMethod::Kind::totp;
    });
    if (totpMethod != methods.end() && totpMethod->settings) {
        const auto& settings = *totpMethod->settings;
        // Each setting falls back by itself: settings holding only a passcode length of 8 give 8
        // digits, 30 seconds and the default algorithm.
        passcodeLength = settings.passCodeLength.value_or(kDefaultPasscodeLength);
        timeIntervalInSeconds = settings.timeIntervalInSeconds.value_or(kDefaultTimeIntervalInSeconds);
        if (settings.algorithm) algorithm = totpAlgorithm(*settings.algorithm);
    }
    // An empty secret would give codes that anyone can compute: it counts as no secret at all.
    auto secret = Base32::decode(*method.sharedSecret, Base32::standardDecodingTable());
    // The test for an absent value must come first, since an empty optional may not be
    // dereferenced.
    if (!secret || secret->empty()) {
        VELK_SERVER_API_LOG(error, logger(), "Create TOTP factor", "Failed to decode TOTP shared secret",
                            kTOTPFunction);
        return nullptr;
    }
    // The last argument is derived from the method's id, so an id of "abc" gives "totp_abc" and
    // distinct ids give distinct values.
    return std::make_shared<VelkFactorMetadataTOTP>(method.id, passcodeLength, timeIntervalInSeconds, algorithm,
                                                    std::move(*secret), "totp_" + method.id);
}

}  // namespace velk::sdk
