/*
 * Decodes a compact JWT into ID token claims and judges token dates. fromString cuts the text at
 * its dots, has parseJWTSection decode the header and the claims, then lets the field map copy the
 * claims into typed fields and refuses the token when a required one stayed empty. The validator
 * works apart from this, comparing a given date with the clock it was built with.
 */
#include "OidcClient/Core/VLKIDToken.h"

#include <cmath>

#include "OidcClient/Core/VLKJSON.h"
#include "OidcClient/Core/VLKLog.h"
#include "Platform/Encoding.h"

namespace velk::oidc {

namespace {

constexpr double kIssuedAtTolerance = 600;

// "aud": a list stays a list, a text becomes a one-element list, anything else is dropped.
std::optional<VLKFieldValue> audienceConversion(VLKFieldValue value, const platform::Clock&) {
    const Json* json = std::get_if<Json>(&value);
    if (!json) return std::nullopt;
    if (json->is_array()) return value;
    if (json->is_string()) return VLKFieldValue(Json::array({*json}));
    return std::nullopt;
}

}  // namespace

const VLKFieldMap<VLKIDToken>& VLKIDToken::fieldMap() {
    // Built once, on first use, and shared by later calls. An "iat" sent as text passes its
    // conversion unchanged, fails the kind check and so leaves issuedAt_ empty.
    static const VLKFieldMap<VLKIDToken> map = {
        {"iss", {"_issuer", &VLKIDToken::issuer_, VLKFieldMappings::URLConversion}},
        {"sub", {"_subject", &VLKIDToken::subject_}},
        {"aud", {"_audience", &VLKIDToken::audience_, audienceConversion}},
        {"exp", {"_expiresAt", &VLKIDToken::expiresAt_, VLKFieldMappings::dateEpochConversion}},
        {"iat", {"_issuedAt", &VLKIDToken::issuedAt_, VLKFieldMappings::dateEpochConversion}},
        {"nonce", {"_nonce", &VLKIDToken::nonce_}},
    };
    return map;
}

std::optional<VLKIDToken> VLKIDToken::fromString(std::string_view idToken) {
    const std::size_t firstDot = idToken.find('.');
    if (firstDot == std::string_view::npos) return std::nullopt;
    const std::string_view rest = idToken.substr(firstDot + 1);
    // For "h.c.s" rest is "c.s" and the claims section is "c". Without a second dot find gives
    // npos and substr keeps all of rest, so "h.c" is read too.
    const std::string_view claimsSection = rest.substr(0, rest.find('.'));

    VLKIDToken token;
    auto header = parseJWTSection(idToken.substr(0, firstDot));
    if (!header) return std::nullopt;
    auto claims = parseJWTSection(claimsSection);
    if (!claims) return std::nullopt;
    token.header_ = std::move(*header);
    token.claims_ = std::move(*claims);
    (void)VLKFieldMappings::remainingParametersWithMap(fieldMap(), token.claims_, token);
    // The accessors dereference these five optionals unchecked, so no token may leave here with
    // one of them empty. The nonce may be missing and is handed out as an optional.
    if (!token.issuer_ || !token.subject_ || !token.audience_ || !token.expiresAt_ || !token.issuedAt_) {
        return std::nullopt;
    }
    return token;
}

std::optional<Json> VLKIDToken::parseJWTSection(std::string_view section) {
    const auto decoded = base64urlNoPaddingDecode(section);
    if (!decoded) return std::nullopt;
    auto parsed = json::parseObjectOrList(*decoded);
    if (!parsed) {
        // Neither the section nor the parser's account of it (which quotes it) is logged: a token's claims are
        // personal data. The section's length tells sections apart.
        log::write(platform::SystemLog::Priority::error, "IDToken",
                   "Error " + std::to_string(parsed.error().code()) + " parsing token payload of length " +
                       std::to_string(section.size()));
        return std::nullopt;
    }
    // The parser also accepts a list at the top level, but a header or claims section must be an
    // object.
    if (!parsed.value().is_object()) return std::nullopt;
    return std::move(parsed).value();
}

std::optional<platform::Bytes> VLKIDToken::base64urlNoPaddingDecode(std::string_view text) {
    return platform::encoding::base64UrlDecodeCompletingPadding(text);
}

bool VLKDefaultTokenValidator::isDateExpired(const std::optional<platform::Date>& date, VLKTokenKind kind) const {
    if (!date) return true;
    const platform::Date now = clock_.now();
    // When the clock stands exactly at the date, say both at 1000, an access token is expired and
    // an ID token is not.
    switch (kind) {
        case VLKTokenKind::VLKTokenKindAccessToken:
            return date->timeIntervalSince1970() <= now.timeIntervalSince1970();
        case VLKTokenKind::VLKTokenKindIDToken:
            return *date < now;
    }
    return true;
}

bool VLKDefaultTokenValidator::isIssuedAtDateValid(const std::optional<platform::Date>& date, VLKTokenKind) const {
    if (!date) return false;
    // The distance counts both ways and the limit is included: 600 seconds early or late passes,
    // 601 does not.
    return std::fabs(date->timeIntervalSince(clock_.now())) <= kIssuedAtTolerance;
}

}  // namespace velk::oidc
