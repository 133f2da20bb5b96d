#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OidcClient/Core/VLKFieldMapping.h"
#include "Platform/Bytes.h"
#include "Platform/Date.h"
#include "Platform/Url.h"

namespace velk::oidc {

// The claims of an OpenID Connect ID token (compact JWT). Only the header and claims sections are decoded; the
// signature is not checked here (the token exchange and the client's wrapper do that).
class VLKIDToken {
public:
    // No token unless the text has a header and a claims section that are base64url JSON objects, and the
    // claims hold "iss" (a URL), "sub" (text), "aud" (text or list), "exp" and "iat" (numbers).
    [[nodiscard]] static std::optional<VLKIDToken> fromString(std::string_view idToken);

    // One section's JSON object; nothing (and a log line with the section's length) when it does not decode.
    [[nodiscard]] static std::optional<Json> parseJWTSection(std::string_view section);
    // A section's bytes, read as the platform reads every token part (platform::encoding::
    // base64UrlDecodeCompletingPadding): either alphabet, padding optional; nothing for a length of 1 mod 4.
    [[nodiscard]] static std::optional<platform::Bytes> base64urlNoPaddingDecode(std::string_view text);

    static const VLKFieldMap<VLKIDToken>& fieldMap();

    const Json& header() const { return header_; }
    const Json& claims() const { return claims_; }
    const platform::Url& issuer() const { return *issuer_; }
    const std::string& subject() const { return *subject_; }
    const std::vector<Json>& audience() const { return *audience_; }
    platform::Date expiresAt() const { return *expiresAt_; }
    platform::Date issuedAt() const { return *issuedAt_; }
    const std::optional<std::string>& nonce() const { return nonce_; }

private:
    VLKIDToken() = default;

    Json header_;
    Json claims_;
    std::optional<platform::Url> issuer_;
    std::optional<std::string> subject_;
    std::optional<std::vector<Json>> audience_;
    std::optional<platform::Date> expiresAt_;
    std::optional<platform::Date> issuedAt_;
    std::optional<std::string> nonce_;
};

// The kind of token a date belongs to.
enum class VLKTokenKind : int { VLKTokenKindIDToken = 0, VLKTokenKindAccessToken = 1 };

// Decides whether a token's date has passed and whether an issue time is plausible.
class VLKTokenValidator {
public:
    virtual ~VLKTokenValidator() = default;
    [[nodiscard]] virtual bool isDateExpired(const std::optional<platform::Date>& date, VLKTokenKind kind) const = 0;
    [[nodiscard]] virtual bool isIssuedAtDateValid(const std::optional<platform::Date>& date,
                                                   VLKTokenKind kind) const = 0;
};

// The system's validator: an access token expires at its date, an ID token just after it; an issue time is
// plausible within ten minutes of now either way. No date is expired and implausible.
class VLKDefaultTokenValidator : public VLKTokenValidator {
public:
    explicit VLKDefaultTokenValidator(const platform::Clock& clock = platform::Clock::system()) : clock_(clock) {}

    [[nodiscard]] bool isDateExpired(const std::optional<platform::Date>& date, VLKTokenKind kind) const override;
    [[nodiscard]] bool isIssuedAtDateValid(const std::optional<platform::Date>& date, VLKTokenKind kind) const override;

private:
    const platform::Clock& clock_;
};

}  // namespace velk::oidc
