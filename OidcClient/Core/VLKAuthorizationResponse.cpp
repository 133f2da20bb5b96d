/*
 * Turns the parameters of an authorization redirect into typed fields and builds the token request
 * that redeems its code. One field map serves parsing, encoding and decoding, so these three agree
 * on the set of fields. The originating request is kept alongside, because the exchange takes its
 * configuration, client, redirect URL and code verifier from there.
 */
#include "OidcClient/Core/VLKAuthorizationResponse.h"

#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKTokenUtilities.h"

namespace velk::oidc {

// The mapping call fills the other fields through *this while additionalParameters_ is being
// initialized. This works because that member is declared last: the optionals are already
// constructed by then. Declared after it, they would be reset to empty once the values had been
// stored.
VLKAuthorizationResponse::VLKAuthorizationResponse(VLKAuthorizationRequest request, const Json& parameters,
                                                   const platform::Clock& clock)
    : request_(std::move(request)),
      additionalParameters_(VLKFieldMappings::remainingParametersWithMap(fieldMap(), parameters, *this, clock)) {}

// Built once, on first use. The "expires_in" entry has a conversion because the server sends a
// duration while the field holds a date: 3600 received at 12:00:00 becomes 13:00:00.
const VLKFieldMap<VLKAuthorizationResponse>& VLKAuthorizationResponse::fieldMap() {
    static const VLKFieldMap<VLKAuthorizationResponse> map = {
        {"state", {"_state", &VLKAuthorizationResponse::state_}},
        {"code", {"_authorizationCode", &VLKAuthorizationResponse::authorizationCode_}},
        {"access_token", {"_accessToken", &VLKAuthorizationResponse::accessToken_}},
        {"expires_in",
         {"_accessTokenExpirationDate", &VLKAuthorizationResponse::accessTokenExpirationDate_,
          VLKFieldMappings::dateSinceNowConversion}},
        {"token_type", {"_tokenType", &VLKAuthorizationResponse::tokenType_}},
        {"id_token", {"_idToken", &VLKAuthorizationResponse::idToken_}},
        {"scope", {"_scope", &VLKAuthorizationResponse::scope_}},
    };
    return map;
}

VLKTokenRequest VLKAuthorizationResponse::tokenExchangeRequest() const {
    return tokenExchangeRequestWithAdditionalParameters(std::nullopt);
}

VLKTokenRequest VLKAuthorizationResponse::tokenExchangeRequestWithAdditionalParameters(
    std::optional<std::map<std::string, std::string>> additionalParameters) const {
    // The constructor accepts a redirect without a code, so its absence first matters here.
    // Callers should look at authorizationCode() beforehand.
    if (!authorizationCode_) {
        VLKErrorUtilities::raiseException(
            "Attempted to create a token exchange request from an authorization response with no authorization "
            "code.");
    }
    // The redirect URL repeats the one from the authorization request, as the server compares the
    // two, and the verifier proves that the same client started the sign-in. The scope is left out
    // because the code already stands for what was granted.
    return VLKTokenRequest({
        .configuration = request_.configuration(),
        .grantType = "authorization_code",
        .authorizationCode = authorizationCode_,
        .redirectURL = request_.redirectURL(),
        .clientID = request_.clientID(),
        .clientSecret = request_.clientSecret(),
        .scope = std::nullopt,
        .refreshToken = std::nullopt,
        .codeVerifier = request_.codeVerifier(),
        .additionalParameters = std::move(additionalParameters),
    });
}

// This text is written by hand and not driven by the field map, so a new field that holds a
// credential has to be passed through redact here as well.
std::string VLKAuthorizationResponse::description() const {
    using describing::text;
    return "<VLKAuthorizationResponse: " + describing::identity(this) +
           ", authorizationCode: " + text(VLKTokenUtilities::redact(authorizationCode_)) + ", state: \"" +
           text(state_) + "\", accessToken: \"" + text(VLKTokenUtilities::redact(accessToken_)) +
           "\", accessTokenExpirationDate: " + describing::date(accessTokenExpirationDate_) +
           ", tokenType: " + text(tokenType_) + ", idToken: \"" + text(VLKTokenUtilities::redact(idToken_)) +
           "\", scope: \"" + text(scope_) + "\", additionalParameters: " + describing::json(additionalParameters_) +
           ", request: " + request_.description() + ">";
}

void VLKAuthorizationResponse::encodeWithCoder(VLKArchiveWriter& writer) const {
    // The request and the additional parameters go to the same writer as the mapped fields, so no
    // field may use either of these two keys.
    writer.encodeObject("request", std::optional(request_));
    VLKFieldMappings::encodeWithCoder(writer, fieldMap(), *this);
    writer.encodeJSON("additionalParameters", additionalParameters_);
}

std::optional<VLKAuthorizationResponse> VLKAuthorizationResponse::initWithCoder(const VLKArchiveReader& reader) {
    auto request = reader.decodeObject<VLKAuthorizationRequest>("request");
    // A response is never restored without its request, and that includes a request whose own
    // restore fails.
    if (!request) return std::nullopt;
    // The empty object matches no field, so all of them start unset and the decoding step below
    // fills them from the archive.
    VLKAuthorizationResponse response(std::move(*request), Json::object());
    VLKFieldMappings::decodeWithCoder(reader, fieldMap(), response);
    // Falls back to an empty object, so that additionalParameters() yields a JSON object even when
    // the archive has none.
    response.additionalParameters_ = reader.decodeJSONObject("additionalParameters").value_or(Json::object());
    return response;
}

}  // namespace velk::oidc
