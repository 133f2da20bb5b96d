/*
 * Turns a token endpoint's JSON into typed fields, and saves and restores the result. A single
 * field map drives parsing, encoding and decoding, so the three agree on which members are typed.
 * What the mapping leaves over is kept as JSON beside the request that led to the answer.
 */
#include "OidcClient/Core/VLKTokenResponse.h"

#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKTokenUtilities.h"

namespace velk::oidc {

// The mapping fills the typed fields of *this while the initializer list is still running. That
// works because additionalParameters_ is declared last: the other members already exist by then.
// Declared earlier, it would write to fields whose own initialization comes later.
VLKTokenResponse::VLKTokenResponse(VLKTokenRequest request, const Json& parameters, const platform::Clock& clock)
    : request_(std::move(request)),
      additionalParameters_(VLKFieldMappings::remainingParametersWithMap(fieldMap(), parameters, *this, clock)) {}

const VLKFieldMap<VLKTokenResponse>& VLKTokenResponse::fieldMap() {
    // Built once, at the first call, and shared by all responses. Only "expires_in" names a
    // conversion, as it arrives relative to now and is stored as a date.
    static const VLKFieldMap<VLKTokenResponse> map = {
        {"access_token", {"_accessToken", &VLKTokenResponse::accessToken_}},
        {"expires_in",
         {"_accessTokenExpirationDate", &VLKTokenResponse::accessTokenExpirationDate_,
          VLKFieldMappings::dateSinceNowConversion}},
        {"token_type", {"_tokenType", &VLKTokenResponse::tokenType_}},
        {"id_token", {"_idToken", &VLKTokenResponse::idToken_}},
        {"refresh_token", {"_refreshToken", &VLKTokenResponse::refreshToken_}},
        {"scope", {"_scope", &VLKTokenResponse::scope_}},
    };
    return map;
}

std::string VLKTokenResponse::description() const {
    return "<VLKTokenResponse: " + describing::identity(this) + ", accessToken: \"" +
           describing::text(VLKTokenUtilities::redact(accessToken_)) +
           "\", accessTokenExpirationDate: " + describing::date(accessTokenExpirationDate_) +
           ", tokenType: " + describing::text(tokenType_) + ", idToken: \"" +
           describing::text(VLKTokenUtilities::redact(idToken_)) + "\", refreshToken: \"" +
           describing::text(VLKTokenUtilities::redact(refreshToken_)) + "\", scope: \"" + describing::text(scope_) +
           "\", additionalParameters: " + describing::json(additionalParameters_) +
           ", request: " + request_.description() + ">";
}

void VLKTokenResponse::encodeWithCoder(VLKArchiveWriter& writer) const {
    VLKFieldMappings::encodeWithCoder(writer, fieldMap(), *this);
    writer.encodeObject("request", std::optional(request_));
    writer.encodeJSON("additionalParameters", additionalParameters_);
}

std::optional<VLKTokenResponse> VLKTokenResponse::initWithCoder(const VLKArchiveReader& reader) {
    auto request = reader.decodeObject<VLKTokenRequest>("request");
    if (!request) return std::nullopt;
    // An empty object leaves every typed field unset, so decodeWithCoder starts from a blank
    // response.
    VLKTokenResponse response(std::move(*request), Json::object());
    VLKFieldMappings::decodeWithCoder(reader, fieldMap(), response);
    // Falling back to an empty object keeps additionalParameters a JSON object when none can be
    // read.
    response.additionalParameters_ = reader.decodeJSONObject("additionalParameters").value_or(Json::object());
    return response;
}

}  // namespace velk::oidc
