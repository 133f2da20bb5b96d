/*
 * Holds the data of an enrolled one-time-password method and converts it to and from JSON.
 * Decoding validates the required members and the algorithm's raw value before a record is built,
 * so a malformed record throws and no half-filled object appears. Of the fields declared here only
 * the shared secret can change after construction, so its getter and setter take the base class's
 * mutex while the constant fields are read without it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

std::optional<VelkTOTPAlgorithmType> velkTOTPAlgorithmTypeFromRawValue(std::int64_t rawValue) {
    // The range must match the enumerators 0 to 2, because the cast below would accept any
    // integer: 2 gives hmacSha512, while 3 or -1 gives no value. A new enumerator needs a wider
    // bound here.
    if (rawValue < 0 || rawValue > 2) {
        return std::nullopt;
    }
    return static_cast<VelkTOTPAlgorithmType>(rawValue);
}

VelkFactorMetadataTOTP::VelkFactorMetadataTOTP(std::string id, std::uint64_t passcodeLength,
                                               std::uint64_t timeIntervalInSeconds, VelkTOTPAlgorithmType algorithm,
                                               std::optional<platform::Bytes> sharedSecret,
                                               std::string totpEnrollmentKey)
    : VelkFactorMetadata(std::move(id), AuthenticationMethodType::totp),
      passcodeLength_(passcodeLength),
      timeIntervalInSeconds_(timeIntervalInSeconds),
      algorithm_(algorithm),
      sharedSecret_(std::move(sharedSecret)),
      totpEnrollmentKey_(std::move(totpEnrollmentKey)) {}

std::shared_ptr<VelkFactorMetadataTOTP> VelkFactorMetadataTOTP::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "one-time-password method record");
    const std::uint64_t passcodeLength = coding::requireUInt64(json, "passCodeLength");
    const std::uint64_t timeIntervalInSeconds = coding::requireUInt64(json, "timeIntervalInSeconds");
    const std::int64_t algorithmValue = platform::json::requireInt64(json, "algorithm");
    const auto algorithm = velkTOTPAlgorithmTypeFromRawValue(algorithmValue);
    if (!algorithm) {
        throw platform::json::DecodingError("member \"algorithm\": no algorithm has the value " +
                                            std::to_string(algorithmValue));
    }
    std::string totpEnrollmentKey = platform::json::requireString(json, "totpEnrollmentKey");
    BaseFields base = decodeBaseFields(json);

    // The secret starts absent because the JSON has none; whoever loads the record has to supply
    // it through setSharedSecret.
    auto record = std::make_shared<VelkFactorMetadataTOTP>(std::move(base.id), passcodeLength, timeIntervalInSeconds,
                                                           *algorithm, std::nullopt, std::move(totpEnrollmentKey));
    // The constructor sets the type to totp; this replaces it with the one decoded from the
    // record.
    record->setType(base.type);
    return record;
}

std::optional<platform::Bytes> VelkFactorMetadataTOTP::sharedSecret() const {
    // The copy is made while the lock is held, so a concurrent setSharedSecret cannot change the
    // bytes halfway through.
    std::lock_guard lock(fieldsMutex());
    return sharedSecret_;
}

void VelkFactorMetadataTOTP::setSharedSecret(std::optional<platform::Bytes> secret) {
    std::lock_guard lock(fieldsMutex());
    sharedSecret_ = std::move(secret);
}

void VelkFactorMetadataTOTP::encode(nlohmann::ordered_json& json) const {
    // The base keys go first because ordered_json keeps insertion order.
    VelkFactorMetadata::encode(json);
    json["passCodeLength"] = passcodeLength_;
    json["timeIntervalInSeconds"] = timeIntervalInSeconds_;
    // Written as the integer that fromJson reads back, for example 1 for hmacSha256.
    json["algorithm"] = static_cast<std::int64_t>(algorithm_);
    json["totpEnrollmentKey"] = totpEnrollmentKey_;
}

}  // namespace velk::sdk
