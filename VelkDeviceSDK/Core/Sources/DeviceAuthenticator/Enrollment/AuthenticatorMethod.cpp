/*
 * Converts both method kinds to and from their stored forms. The integer kind is strict: a number
 * outside its cases gives none, or throws when it comes from JSON. The named kind is lenient: a
 * name it does not know is carried along, so reading it and writing it back leaves the text
 * unchanged.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"

#include <nlohmann/json.hpp>

#include "Platform/Json.h"

namespace velk::sdk {

std::optional<AuthenticationMethodType> authenticationMethodTypeFromRawValue(std::int64_t rawValue) {
    // The enumeration has a fixed integer type, so casting 7 would quietly give a value with no
    // case; the bounds must follow the first and last case.
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<AuthenticationMethodType>(rawValue);
}

const char* toString(AuthenticationMethodType type) {
    switch (type) {
        case AuthenticationMethodType::totp:
            return "totp";
        case AuthenticationMethodType::push:
            return "push";
        case AuthenticationMethodType::signedNonce:
            return "signedNonce";
        case AuthenticationMethodType::unknown:
            return "unknown";
    }
    return "unknown";
}

void to_json(nlohmann::json& json, AuthenticationMethodType type) {
    // The cast selects JSON's integer form; assigning the enumeration itself would call this same
    // function again without end.
    json = static_cast<std::int64_t>(type);
}
void to_json(nlohmann::ordered_json& json, AuthenticationMethodType type) {
    json = static_cast<std::int64_t>(type);
}

AuthenticationMethodType authenticationMethodTypeFromJson(const nlohmann::json& json, std::string_view what) {
    const std::int64_t rawValue = platform::json::asInt64(json, what);
    auto type = authenticationMethodTypeFromRawValue(rawValue);
    if (!type) {
        throw platform::json::DecodingError(std::string(what) + ": no method type has the value " +
                                            std::to_string(rawValue));
    }
    return *type;
}

namespace {
constexpr std::string_view kTotp = "totp";
constexpr std::string_view kPush = "push";
constexpr std::string_view kSignedNonce = "signed_nonce";
}  // namespace

AuthenticatorMethod AuthenticatorMethod::fromRawValue(std::string_view text) {
    if (text == kTotp) return Kind::totp;
    if (text == kPush) return Kind::push;
    if (text == kSignedNonce) return Kind::signedNonce;
    // Matching is exact, so "TOTP" lands here and rawValue() gives "TOTP" back. A known name does
    // not, which matters because unknown("push") would not equal Kind::push although both write
    // "push".
    return unknown(std::string(text));
}

std::string AuthenticatorMethod::rawValue() const {
    switch (kind_) {
        case Kind::totp:
            return std::string(kTotp);
        case Kind::push:
            return std::string(kPush);
        case Kind::signedNonce:
            return std::string(kSignedNonce);
        case Kind::unknown:
            return unknownText_;
    }
    return unknownText_;
}

void to_json(nlohmann::json& json, const AuthenticatorMethod& method) {
    json = method.rawValue();
}
void to_json(nlohmann::ordered_json& json, const AuthenticatorMethod& method) {
    json = method.rawValue();
}

AuthenticatorMethod authenticatorMethodFromJson(const nlohmann::json& json, std::string_view what) {
    return AuthenticatorMethod::fromRawValue(platform::json::asString(json, what));
}

}  // namespace velk::sdk
