#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"

namespace velk::sdk {

// The HMAC hash of a one-time-password method, stored as its integer raw value.
enum class VelkTOTPAlgorithmType : std::int64_t { hmacSha1 = 0, hmacSha256 = 1, hmacSha512 = 2 };

// What a method uses when the org names no algorithm.
inline constexpr VelkTOTPAlgorithmType kDefaultVelkTOTPAlgorithmType = VelkTOTPAlgorithmType::hmacSha1;

// 0 to 2 give the cases; any other integer gives none.
std::optional<VelkTOTPAlgorithmType> velkTOTPAlgorithmTypeFromRawValue(std::int64_t rawValue);

// The stored data of an enrolled one-time-password method. The shared secret lives only in memory here:
// the JSON form never holds it, and the stores keep it in the keychain or an encrypted column under
// `totpEnrollmentKey`.
class VelkFactorMetadataTOTP : public VelkFactorMetadata {
public:
    VelkFactorMetadataTOTP(std::string id, std::uint64_t passcodeLength, std::uint64_t timeIntervalInSeconds,
                           VelkTOTPAlgorithmType algorithm, std::optional<platform::Bytes> sharedSecret,
                           std::string totpEnrollmentKey);

    // Reads "passCodeLength", "timeIntervalInSeconds", "algorithm" and "totpEnrollmentKey" (all required),
    // then "id" and "type"; the secret comes back absent. Throws platform::json::DecodingError.
    static std::shared_ptr<VelkFactorMetadataTOTP> fromJson(const nlohmann::json& json);

    std::uint64_t passcodeLength() const { return passcodeLength_; }
    std::uint64_t timeIntervalInSeconds() const { return timeIntervalInSeconds_; }
    VelkTOTPAlgorithmType algorithm() const { return algorithm_; }
    // The raw secret, already decoded from the org's Base32 text. Never log it.
    std::optional<platform::Bytes> sharedSecret() const;
    void setSharedSecret(std::optional<platform::Bytes> secret);
    const std::string& totpEnrollmentKey() const { return totpEnrollmentKey_; }

protected:
    // Writes, after the base keys, "passCodeLength", "timeIntervalInSeconds", "algorithm" and
    // "totpEnrollmentKey". Never the secret.
    void encode(nlohmann::ordered_json& json) const override;

private:
    const std::uint64_t passcodeLength_;
    const std::uint64_t timeIntervalInSeconds_;
    const VelkTOTPAlgorithmType algorithm_;
    std::optional<platform::Bytes> sharedSecret_;
    const std::string totpEnrollmentKey_;
};

}  // namespace velk::sdk
