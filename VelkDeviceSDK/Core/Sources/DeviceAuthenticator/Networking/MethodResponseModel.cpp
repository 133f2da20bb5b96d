/*
 * Translates one authenticator method and its settings between the org's JSON and typed records.
 * One table per enumeration pairs the cases with their wire texts, and decoding, encoding and the
 * public text conversions all read that same table, so the directions cannot drift apart.
 * MethodResponseModel::fromJson checks the outer object and hands a present "settings" member to
 * MethodSettingsModel::fromJson; a bad value leaves as a DecodingError and no partial record is
 * returned. The toJson methods run the same path backwards.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MethodResponseModel.h"

#include <array>
#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

using platform::json::DecodingError;
using Settings = MethodSettingsModel;

// The size in the type must equal the number of rows: extra rows do not compile, while missing
// ones leave a pair with a null text that caseOf would compare against. A new enumeration case
// needs a row too, or textOf writes it as an empty text and its own text is refused on decoding.
constexpr coding::TextTable<Settings::CryptoAlgorithms, 2> kCryptoAlgorithms{{
    {Settings::CryptoAlgorithms::RS256, "RS256"},
    {Settings::CryptoAlgorithms::ES256, "ES256"},
}};
constexpr coding::TextTable<Settings::KeyProtection, 2> kKeyProtection{{
    {Settings::KeyProtection::ANY, "ANY"},
    {Settings::KeyProtection::HARDWARE, "HARDWARE"},
}};
constexpr coding::TextTable<Settings::TOTPAlgorithms, 3> kTotpAlgorithms{{
    {Settings::TOTPAlgorithms::HMACSHA1, "HMACSHA1"},
    {Settings::TOTPAlgorithms::HMACSHA256, "HMACSHA256"},
    {Settings::TOTPAlgorithms::HMACSHA512, "HMACSHA512"},
}};
constexpr coding::TextTable<Settings::TOTPSecretEncoding, 1> kSecretEncodings{{
    {Settings::TOTPSecretEncoding::Base32, "Base32"},
}};
constexpr coding::TextTable<Settings::TransactionType, 2> kTransactionTypes{{
    {Settings::TransactionType::LOGIN, "LOGIN"},
    {Settings::TransactionType::CIBA, "CIBA"},
}};

// Maps a text to its case by exact comparison, so "ES256" decodes and "es256" throws. The lookup
// itself only answers with an empty optional; turning that into an exception here keeps an unknown
// setting from passing as an absent one.
template <class Enum, std::size_t N>
Enum decodeCase(const coding::TextTable<Enum, N>& table, const nlohmann::json& json, std::string_view what) {
    const std::string text = platform::json::asString(json, what);
    if (auto value = coding::caseOf(table, text)) {
        return *value;
    }
    throw DecodingError(std::string(what) + ": \"" + text + "\" is not a value it may take");
}

template <class Enum, std::size_t N>
std::optional<Enum> optionalCase(const coding::TextTable<Enum, N>& table, const nlohmann::json& object,
                                 std::string_view key) {
    if (auto value = coding::optionalMember(object, key)) {
        // The name built here is a temporary that lives until the call ends, which is as long as
        // the string_view parameter needs it.
        return decodeCase(table, *value, "member \"" + std::string(key) + "\"");
    }
    return std::nullopt;
}

// Keeps an absent list and an empty one apart: no array gives no value, while [] gives an engaged,
// empty vector that toJson writes back as [].
template <class Enum, std::size_t N>
std::optional<std::vector<Enum>> optionalCaseList(const coding::TextTable<Enum, N>& table, const nlohmann::json& object,
                                                  std::string_view key) {
    const nlohmann::json* array = platform::json::optionalArray(object, key);
    if (!array) {
        return std::nullopt;
    }
    std::vector<Enum> values;
    values.reserve(array->size());
    for (std::size_t index = 0; index < array->size(); ++index) {
        // One bad element fails the whole list: for ["RS256", "PS256"] under "algorithms", index 0
        // decodes, index 1 throws with a message naming algorithms[1], and the values read so far
        // are discarded.
        values.push_back(decodeCase(table, (*array)[index], coding::element(key, index)));
    }
    return values;
}

template <class Enum, std::size_t N>
nlohmann::ordered_json encodeList(const coding::TextTable<Enum, N>& table, const std::vector<Enum>& values) {
    // Starting from an explicit array makes an empty list come out as []; a default-constructed
    // value would come out as null.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (Enum value : values) json.push_back(coding::textOf(table, value));
    return json;
}

}  // namespace

const char* toString(Settings::CryptoAlgorithms value) {
    return coding::textOf(kCryptoAlgorithms, value);
}
const char* toString(Settings::KeyProtection value) {
    return coding::textOf(kKeyProtection, value);
}
const char* toString(Settings::TOTPAlgorithms value) {
    return coding::textOf(kTotpAlgorithms, value);
}
const char* toString(Settings::TOTPSecretEncoding value) {
    return coding::textOf(kSecretEncodings, value);
}
const char* toString(Settings::TransactionType value) {
    return coding::textOf(kTransactionTypes, value);
}

std::optional<Settings::CryptoAlgorithms> cryptoAlgorithmsFromString(std::string_view text) {
    return coding::caseOf(kCryptoAlgorithms, text);
}
std::optional<Settings::KeyProtection> keyProtectionFromString(std::string_view text) {
    return coding::caseOf(kKeyProtection, text);
}
std::optional<Settings::TOTPAlgorithms> totpAlgorithmsFromString(std::string_view text) {
    return coding::caseOf(kTotpAlgorithms, text);
}
std::optional<Settings::TOTPSecretEncoding> totpSecretEncodingFromString(std::string_view text) {
    return coding::caseOf(kSecretEncodings, text);
}
std::optional<Settings::TransactionType> methodTransactionTypeFromString(std::string_view text) {
    return coding::caseOf(kTransactionTypes, text);
}

MethodSettingsModel MethodSettingsModel::fromJson(const nlohmann::json& json) {
    // After this check, members not named below are simply not looked at, so extra settings do not
    // break decoding.
    coding::asObject(json, "settings");
    MethodSettingsModel settings;
    settings.algorithms = optionalCaseList(kCryptoAlgorithms, json, "algorithms");
    settings.keyProtection = optionalCase(kKeyProtection, json, "keyProtection");
    settings.timeIntervalInSeconds = coding::optionalUInt64(json, "timeIntervalInSeconds");
    settings.encoding = optionalCase(kSecretEncodings, json, "encoding");
    // The singular "algorithm" is looked up in the one-time-password table and the plural
    // "algorithms" in the signature table, so "RS256" throws here.
    settings.algorithm = optionalCase(kTotpAlgorithms, json, "algorithm");
    settings.passCodeLength = coding::optionalUInt64(json, "passCodeLength");
    settings.transactionTypes = optionalCaseList(kTransactionTypes, json, "transactionTypes");
    return settings;
}

nlohmann::ordered_json MethodSettingsModel::toJson() const {
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // members in the output. Settings with nothing set come out as {}.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (algorithms) json["algorithms"] = encodeList(kCryptoAlgorithms, *algorithms);
    if (keyProtection) json["keyProtection"] = toString(*keyProtection);
    if (timeIntervalInSeconds) json["timeIntervalInSeconds"] = *timeIntervalInSeconds;
    if (encoding) json["encoding"] = toString(*encoding);
    if (algorithm) json["algorithm"] = toString(*algorithm);
    if (passCodeLength) json["passCodeLength"] = *passCodeLength;
    if (transactionTypes) json["transactionTypes"] = encodeList(kTransactionTypes, *transactionTypes);
    return json;
}

MethodResponseModel MethodResponseModel::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "method");
    AuthenticatorMethod type = AuthenticatorMethod::fromRawValue(platform::json::requireString(json, "type"));
    std::string status = platform::json::requireString(json, "status");
    std::optional<MethodSettingsModel> settings;
    // Missing and null both leave the settings empty, but {} gives settings with no member set,
    // which toJson writes back as {}.
    if (auto value = coding::optionalMember(json, "settings")) {
        settings = coding::within("settings", [&] { return MethodSettingsModel::fromJson(*value); });
    }
    return MethodResponseModel{std::move(type), std::move(status), std::move(settings)};
}

nlohmann::ordered_json MethodResponseModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["type"] = type.rawValue();
    json["status"] = status;
    if (settings) json["settings"] = settings->toJson();
    return json;
}

}  // namespace velk::sdk
