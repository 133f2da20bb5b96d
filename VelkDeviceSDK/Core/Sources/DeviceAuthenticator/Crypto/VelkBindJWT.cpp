#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkBindJWT.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/KeyStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkDeviceBindJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkJWT/ValidationOptions.h"
#include "VelkJWT/VelkJWTValidator.h"
#include "VelkJWT/VelkJWTVerificationError.h"

namespace velk::sdk {
namespace {

using velk::jwt::Json;

constexpr std::array<const char*, 22> kClaimNames{"typ",
                                                  "orgId",
                                                  "nonce",
                                                  "iss",
                                                  "aud",
                                                  "iat",
                                                  "exp",
                                                  "verificationUri",
                                                  "mdmAttestationIssuers",
                                                  "keyTypes",
                                                  "transactionId",
                                                  "signals",
                                                  "integrations",
                                                  "signalProviders",
                                                  "method",
                                                  "appInstanceName",
                                                  "loginHint",
                                                  "userId",
                                                  "userVerification",
                                                  "userMediation",
                                                  "authenticatorEnrollmentId",
                                                  "requestReferrer"};

constexpr std::array<std::pair<VelkBindJWT::MethodType, const char*>, 3> kMethodTypes{{
    {VelkBindJWT::MethodType::unknown, "unknown"},
    {VelkBindJWT::MethodType::signedNonce, "signed_nonce"},
    {VelkBindJWT::MethodType::push, "push"},
}};

constexpr std::array<std::pair<VelkBindJWT::KeyType, const char*>, 3> kKeyTypes{{
    {VelkBindJWT::KeyType::unknown, "unknown"},
    {VelkBindJWT::KeyType::proofOfPossession, "proofOfPossession"},
    {VelkBindJWT::KeyType::userVerification, "userVerification"},
}};

template <typename Value, std::size_t N>
const char* textOf(const std::array<std::pair<Value, const char*>, N>& table, Value value) {
    for (const auto& [candidate, text] : table) {
        if (candidate == value) return text;
    }
    return "unknown";
}

template <typename Value, std::size_t N>
std::optional<Value> valueOf(const std::array<std::pair<Value, const char*>, N>& table, std::string_view text) {
    for (const auto& [value, candidate] : table) {
        if (text == candidate) return value;
    }
    return std::nullopt;
}

std::optional<Json> claim(const velk::jwt::JSONWebToken& jwt, VelkBindJWT::Claim name) {
    return jwt.payload()[toString(name)];
}

// A JSON number whose value is a whole number within 64 bits; flags are not numbers here.
std::optional<std::int64_t> integerValue(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

std::optional<std::string> optionalText(const velk::jwt::JSONWebToken& jwt, VelkBindJWT::Claim name) {
    const auto value = claim(jwt, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The claim's array when every element passes `accepts`; the whole claim falls back to empty otherwise.
template <typename Accepts>
std::optional<Json> uniformArray(const velk::jwt::JSONWebToken& jwt, VelkBindJWT::Claim name, Accepts accepts) {
    auto value = claim(jwt, name);
    if (!value || !value->is_array()) return std::nullopt;
    for (const auto& element : *value) {
        if (!accepts(element)) return std::nullopt;
    }
    return value;
}

std::vector<std::string> textArray(const velk::jwt::JSONWebToken& jwt, VelkBindJWT::Claim name) {
    const auto array = uniformArray(jwt, name, [](const Json& element) { return element.is_string(); });
    return array ? array->get<std::vector<std::string>>() : std::vector<std::string>{};
}

std::vector<VelkBindJWT::StringMap> textMapArray(const velk::jwt::JSONWebToken& jwt, VelkBindJWT::Claim name) {
    const auto array = uniformArray(jwt, name, [](const Json& element) {
        if (!element.is_object()) return false;
        for (const auto& member : element) {
            if (!member.is_string()) return false;
        }
        return true;
    });
    return array ? array->get<std::vector<VelkBindJWT::StringMap>>() : std::vector<VelkBindJWT::StringMap>{};
}

SecurityError missingClaim(VelkBindJWT::Claim name) {
    return SecurityError::jwtError(std::string(toString(name)) + " claim isn't present in JWT payload");
}

}  // namespace

const char* toString(VelkBindJWT::Claim claim) {
    return kClaimNames.at(static_cast<std::size_t>(claim));
}
const char* rawValue(VelkBindJWT::MethodType type) {
    return textOf(kMethodTypes, type);
}
const char* rawValue(VelkBindJWT::KeyType type) {
    return textOf(kKeyTypes, type);
}
std::optional<VelkBindJWT::MethodType> methodTypeFromRawValue(std::string_view text) {
    return valueOf(kMethodTypes, text);
}
std::optional<VelkBindJWT::KeyType> keyTypeFromRawValue(std::string_view text) {
    return valueOf(kKeyTypes, text);
}

template <>
std::string VelkBindJWT::get<std::string>(Claim name, const velk::jwt::JSONWebToken& from, const Logger& logger) {
    if (auto value = claim(from, name); value && value->is_string()) return value->get<std::string>();
    auto error = missingClaim(name);
    VELK_LOG_ERROR(logger, "Bind JWT error", "Error: " + error.debugDescription());
    throw error;
}

template <>
std::int64_t VelkBindJWT::get<std::int64_t>(Claim name, const velk::jwt::JSONWebToken& from, const Logger& logger) {
    if (auto value = claim(from, name)) {
        if (auto number = integerValue(*value)) return *number;
    }
    auto error = missingClaim(name);
    VELK_LOG_ERROR(logger, "Bind JWT error", "Error: " + error.debugDescription());
    throw error;
}

velk::jwt::JSONWebToken VelkBindJWT::decode(std::string_view string, std::string_view jwtType, const Logger& logger) {
    try {
        return velk::jwt::JSONWebToken(string, jwtType);
    } catch (const velk::jwt::JSONWebToken::Error& error) {
        VELK_LOG_ERROR(logger, kLogEventName, "Failed to decode JWT - " + rendering::error(error));
        throw SecurityError::jwtError("Invalid JWT structure");
    }
}

VelkBindJWT::RequiredClaims VelkBindJWT::readRequiredClaims(const velk::jwt::JSONWebToken& jwt, const Logger& logger) {
    const auto verificationURL = [&] {
        const auto text = get<std::string>(Claim::verificationUri, jwt, logger);
        if (auto url = platform::Url::parse(text)) return *std::move(url);
        auto error = SecurityError::jwtError("verificationUri claim is invalid in JWT payload");
        VELK_LOG_ERROR(logger, kLogEventName, "Error: " + error.debugDescription());
        throw error;
    };
    // A braced list is evaluated left to right: the claims are read, and fail, in the order of the members.
    return RequiredClaims{
        get<std::string>(Claim::orgId, jwt, logger),
        get<std::string>(Claim::nonce, jwt, logger),
        verificationURL(),
        get<std::string>(Claim::iss, jwt, logger),
        get<std::string>(Claim::aud, jwt, logger),
        get<std::int64_t>(Claim::iat, jwt, logger),
        get<std::int64_t>(Claim::exp, jwt, logger),
        get<std::string>(Claim::transactionId, jwt, logger),
    };
}

VelkBindJWT::VelkBindJWT(std::string_view string, std::optional<std::string> accessGroupId, bool validatePayload,
                         StringMap customizableHeaders, std::string jwtType, std::int64_t allowedClockSkewInSeconds,
                         Logger logger, std::shared_ptr<const platform::Clock> clock)
    : jwt_(decode(string, jwtType, logger)),
      required_(readRequiredClaims(jwt_, logger)),
      jwtType_(std::move(jwtType)),
      accessGroupId_(std::move(accessGroupId)),
      rawChallenge_(string),
      validatePayload_(validatePayload),
      allowedClockSkewInSeconds_(allowedClockSkewInSeconds),
      customizableHeaders_(std::move(customizableHeaders)),
      logger_(std::move(logger)),
      clock_(std::move(clock)) {
    readOptionalClaims();
}

void VelkBindJWT::readOptionalClaims() {
    signals_ = textArray(jwt_, Claim::signals);
    requestedSignalIntegrations_ = textMapArray(jwt_, Claim::integrations);
    requestedSignalProviders_ = textMapArray(jwt_, Claim::signalProviders);
    if (auto issuers = claim(jwt_, Claim::mdmAttestationIssuers); issuers && issuers->is_array()) {
        mdmAttestationIssuers_ = issuers->get<std::vector<Json>>();
    }
    for (const auto& text : textArray(jwt_, Claim::keyTypes)) {
        if (auto keyType = keyTypeFromRawValue(text)) keyTypes_.push_back(*keyType);
    }
    if (auto method = optionalText(jwt_, Claim::method)) {
        methodType_ = methodTypeFromRawValue(*method).value_or(MethodType::unknown);
    }
    appInstanceName_ = optionalText(jwt_, Claim::appInstanceName);
    loginHint_ = optionalText(jwt_, Claim::loginHint);
    userId_ = optionalText(jwt_, Claim::userId);
    if (auto text = optionalText(jwt_, Claim::userVerification)) {
        userVerification_ = userVerificationChallengeRequirementFromRawValue(*text);
    }
    if (auto text = optionalText(jwt_, Claim::userMediation)) userMediation_ = userMediationTypeFromRawValue(*text);
    authenticatorEnrollmentId_ = optionalText(jwt_, Claim::authenticatorEnrollmentId);
    requestReferrer_ = optionalText(jwt_, Claim::requestReferrer);

    const auto context = jwt_.payload()["challengeContext"];
    if (context && context->is_object()) {
        const auto type = context->find("transactionType");
        isCIBA_ = type != context->end() && type->is_string() && type->get<std::string>() == "CIBA";
    }
}

void VelkBindJWT::validate(const std::string& issuer) const {
    if (!validatePayload_) return;
    const platform::ValueDictionary options{
        {"typ", platform::Value(jwtType_)},
        {"iss", platform::Value(issuer)},
        {"exp", platform::Value(true)},
        {"iat", platform::Value(true)},
        {"leeway", platform::Value(static_cast<long long>(allowedClockSkewInSeconds_))},
    };
    validateJWT(rawChallenge_, options, customizableHeaders_, logger_);
}

void VelkBindJWT::validateJWT(const std::string& token, const platform::ValueDictionary& options,
                              const StringMap& presetKey, const Logger& logger) const {
    std::string message = "JWT verification failed";
    try {
        auto validator =
            presetKey.empty() ? velk::jwt::VelkJWTValidator(options) : velk::jwt::VelkJWTValidator(options, presetKey);
        // The trusted issuer only locates the org's keys; the token's own "iss" is not compared with it.
        validator.validationOptionsSet =
            velk::jwt::ValidationOptions::allOptions.subtracting(velk::jwt::ValidationOptions::issuer);
        validator.clock = clock_;
        try {
            validator.keyStorageManager = std::make_shared<KeyStore>(accessGroupId_, logger);
        } catch (const std::exception&) {
            // Logged by the key store; the token library then keeps the keys in the keychain.
        }
        if (validator.isValid(token)) return;
    } catch (const velk::jwt::VelkJWTVerificationError& error) {
        if (!error.description().empty()) message = error.description();
    } catch (const std::exception&) {
        // Key discovery, key store and key import failures all read as a failed verification.
    }
    auto error = SecurityError::jwtError(message);
    VELK_LOG_ERROR(logger, kLogEventName, "Error: " + error.debugDescription());
    throw error;
}

std::string VelkBindJWT::generateDeviceChallengeResponseJWT(
    const platform::KeyRef& key, const std::string& enrollmentId, const std::string& sub,
    const std::string& methodEnrollmentId, const std::string& kid, const DeviceSignalsModel& signals,
    const std::optional<StringMap>& context, const std::optional<std::vector<_IntegrationData>>& integrations,
    const std::optional<std::vector<_IntegrationData>>& signalProviders, KeyType keyType,
    const std::vector<std::string>& amr) const {
    VelkJWTGenerator generator(logger_, std::make_shared<JSONEncoder>());
    const VelkDeviceBindJWTPayload payload(enrollmentId, iss(), sub, transactionId(), amr, signals, nonce(),
                                           methodEnrollmentId, rawValue(keyType), context, integrations,
                                           signalProviders, clock_ ? *clock_ : platform::Clock::system());
    VELK_LOG_INFO(logger_, "Generating Challenge Response JWT with Payload", payload.description());
    return generator.generate(jwtType_, kid, payload, key);
}

VelkBindJWT::StringMap VelkBindJWT::responseContext(VelkUserConsentValue userConsent,
                                                    const std::optional<platform::HttpHeaders>& requestHeaders) const {
    StringMap context{{"userConsent", rawValue(userConsent)}};
    if (requestHeaders) {
        if (auto origin = requestHeaders->value("Origin")) context["originHeader"] = *origin;
    }
    context["transactionType"] = isCIBA_ ? "CIBA" : "LOGIN";
    return context;
}

std::vector<std::string> VelkBindJWT::integrationNames(const std::vector<StringMap>& from) {
    std::vector<std::string> names;
    for (const auto& integration : from) {
        if (auto name = integration.find("name"); name != integration.end()) names.push_back(name->second);
    }
    return names;
}

}  // namespace velk::sdk
