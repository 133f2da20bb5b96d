#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velk::sdk {

// The kind of an enrolled method as stored with its records. Its JSON form is the integer.
enum class AuthenticationMethodType : std::int64_t { totp = 0, push = 1, signedNonce = 2, unknown = 3 };

// 0 to 3 give the cases; any other integer gives none.
std::optional<AuthenticationMethodType> authenticationMethodTypeFromRawValue(std::int64_t rawValue);
const char* toString(AuthenticationMethodType type);

void to_json(nlohmann::json& json, AuthenticationMethodType type);
void to_json(nlohmann::ordered_json& json, AuthenticationMethodType type);
// A non-integer, or an integer outside 0 to 3, throws platform::json::DecodingError.
AuthenticationMethodType authenticationMethodTypeFromJson(const nlohmann::json& json,
                                                          std::string_view what = "method type");

// The kind of a method as the org's REST API names it ("totp", "push", "signed_nonce"); any other name
// is `unknown` and keeps its text.
class AuthenticatorMethod {
public:
    enum class Kind { totp, push, signedNonce, unknown };

    // A known method. (Kind::unknown here gives an unknown method with an empty text.)
    AuthenticatorMethod(Kind kind) : kind_(kind) {}
    static AuthenticatorMethod unknown(std::string text) { return AuthenticatorMethod(Kind::unknown, std::move(text)); }
    // Exact, case-sensitive match of the three names; anything else is unknown with that text.
    static AuthenticatorMethod fromRawValue(std::string_view text);

    Kind kind() const { return kind_; }
    // The method's name on the wire, or the carried text.
    std::string rawValue() const;

    // Same known case, or both unknown with equal texts.
    bool operator==(const AuthenticatorMethod& other) const = default;

private:
    AuthenticatorMethod(Kind kind, std::string text) : kind_(kind), unknownText_(std::move(text)) {}

    Kind kind_;
    std::string unknownText_;
};

// JSON form: one string. Decoding takes any string; anything else throws platform::json::DecodingError.
void to_json(nlohmann::json& json, const AuthenticatorMethod& method);
void to_json(nlohmann::ordered_json& json, const AuthenticatorMethod& method);
AuthenticatorMethod authenticatorMethodFromJson(const nlohmann::json& json, std::string_view what = "method");

}  // namespace velk::sdk
