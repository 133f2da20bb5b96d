#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"

namespace velk::sdk {

// The settings of one method an authenticator supports. Which members appear depends on the method: the
// algorithms, key protection and transaction types describe key-based methods, the others one-time
// passwords.
struct MethodSettingsModel {
    // Each enumeration travels as its exact text (case-sensitive); an unlisted text fails decoding.
    enum class CryptoAlgorithms { RS256, ES256 };
    enum class KeyProtection { ANY, HARDWARE };
    enum class TOTPAlgorithms { HMACSHA1, HMACSHA256, HMACSHA512 };
    enum class TOTPSecretEncoding { Base32 };
    // The transaction kinds of a method as the org names them (not the TransactionType bit set).
    enum class TransactionType { LOGIN, CIBA };

    std::optional<std::vector<CryptoAlgorithms>> algorithms;
    std::optional<KeyProtection> keyProtection;
    // The one-time-password period in seconds.
    std::optional<std::uint64_t> timeIntervalInSeconds;
    std::optional<TOTPSecretEncoding> encoding;
    std::optional<TOTPAlgorithms> algorithm;
    // The number of one-time-password digits.
    std::optional<std::uint64_t> passCodeLength;
    std::optional<std::vector<TransactionType>> transactionTypes;

    // Every member optional (missing and null are absent); an unlisted enumeration text, also inside a
    // list, a negative or fractional number, or a member of the wrong kind throws
    // platform::json::DecodingError.
    static MethodSettingsModel fromJson(const nlohmann::json& json);
    // Absent members are left out.
    nlohmann::ordered_json toJson() const;
};

const char* toString(MethodSettingsModel::CryptoAlgorithms value);
const char* toString(MethodSettingsModel::KeyProtection value);
const char* toString(MethodSettingsModel::TOTPAlgorithms value);
const char* toString(MethodSettingsModel::TOTPSecretEncoding value);
const char* toString(MethodSettingsModel::TransactionType value);

// The case whose text equals `text` exactly; none for any other text.
std::optional<MethodSettingsModel::CryptoAlgorithms> cryptoAlgorithmsFromString(std::string_view text);
std::optional<MethodSettingsModel::KeyProtection> keyProtectionFromString(std::string_view text);
std::optional<MethodSettingsModel::TOTPAlgorithms> totpAlgorithmsFromString(std::string_view text);
std::optional<MethodSettingsModel::TOTPSecretEncoding> totpSecretEncodingFromString(std::string_view text);
std::optional<MethodSettingsModel::TransactionType> methodTransactionTypeFromString(std::string_view text);

// One method an authenticator supports.
struct MethodResponseModel {
    // An unfamiliar method name is kept as an unknown method rather than failing.
    AuthenticatorMethod type;
    // Free text, never checked here; the org sends "ACTIVE" for an active method.
    std::string status;
    std::optional<MethodSettingsModel> settings;

    // "type" and "status" are required strings; "settings" optional. Throws platform::json::DecodingError.
    static MethodResponseModel fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
};

}  // namespace velk::sdk
