/*
 * Builds the registration result from the server's JSON or from an archive, and writes it out as
 * text or as an archive. One field map ties member names to fields, with a conversion where the
 * value is not plain text; parsing, encoding and decoding share it, while description lists the
 * fields by hand. The rules between members are checked in fromParameters, whereas initWithCoder
 * asks only for a request.
 */
#include "OidcClient/Core/VLKRegistrationResponse.h"

#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKTokenUtilities.h"

namespace velk::oidc {

const VLKFieldMap<VLKRegistrationResponse>& VLKRegistrationResponse::fieldMap() {
    using R = VLKRegistrationResponse;
    // Built at the first call, under the thread-safe initialisation of a function-local static,
    // and shared by later calls. The member pointers name private fields, so the map has to be
    // made inside the class.
    static const VLKFieldMap<R> map = {
        {"client_id", {"_clientID", &R::clientID_}},
        {"client_id_issued_at", {"_clientIDIssuedAt", &R::clientIDIssuedAt_, VLKFieldMappings::dateEpochConversion}},
        {"client_secret", {"_clientSecret", &R::clientSecret_}},
        {"client_secret_expires_at",
         {"_clientSecretExpiresAt", &R::clientSecretExpiresAt_, VLKFieldMappings::dateEpochConversion}},
        {"registration_access_token", {"_registrationAccessToken", &R::registrationAccessToken_}},
        {"registration_client_uri",
         {"_registrationClientURI", &R::registrationClientURI_, VLKFieldMappings::URLConversion}},
        {"token_endpoint_auth_method", {"_tokenEndpointAuthenticationMethod", &R::tokenEndpointAuthenticationMethod_}},
    };
    return map;
}

std::optional<VLKRegistrationResponse> VLKRegistrationResponse::fromParameters(VLKRegistrationRequest request,
                                                                               const Json& parameters) {
    VLKRegistrationResponse response(std::move(request));
    // This call fills the mapped fields of response and returns what is left over, so the checks
    // below must come after it.
    response.additionalParameters_ = VLKFieldMappings::remainingParametersWithMap(fieldMap(), parameters, response);
    // An expiry of the wrong kind has gone to additionalParameters and counts as missing here, so
    // the whole answer is refused.
    if (response.clientSecret_ && !response.clientSecretExpiresAt_) return std::nullopt;
    // True when exactly one is present: a token without a URI compares true with false and is
    // refused, while both or neither compare equal and pass.
    if (response.registrationAccessToken_.has_value() != response.registrationClientURI_.has_value()) {
        return std::nullopt;
    }
    return response;
}

std::string VLKRegistrationResponse::description() const {
    return "<VLKRegistrationResponse: " + describing::identity(this) + ", clientID: \"" + describing::text(clientID_) +
           "\", clientIDIssuedAt: " + describing::date(clientIDIssuedAt_) +
           ", clientSecret: " + describing::text(VLKTokenUtilities::redact(clientSecret_)) +
           ", clientSecretExpiresAt: \"" + describing::date(clientSecretExpiresAt_) +
           "\", registrationAccessToken: \"" + describing::text(VLKTokenUtilities::redact(registrationAccessToken_)) +
           "\", registrationClientURI: \"" + describing::url(registrationClientURI_) +
           "\", additionalParameters: " + describing::json(additionalParameters_) +
           ", request: " + request_.description() + ">";
}

void VLKRegistrationResponse::encodeWithCoder(VLKArchiveWriter& writer) const {
    VLKFieldMappings::encodeWithCoder(writer, fieldMap(), *this);
    // The request and the additional parameters are not in the field map, so they need keys of
    // their own, read back by initWithCoder.
    writer.encodeObject("request", std::optional(request_));
    writer.encodeJSON("additionalParameters", additionalParameters_);
}

std::optional<VLKRegistrationResponse> VLKRegistrationResponse::initWithCoder(const VLKArchiveReader& reader) {
    auto request = reader.decodeObject<VLKRegistrationRequest>("request");
    if (!request) return std::nullopt;
    VLKRegistrationResponse response(std::move(*request));
    VLKFieldMappings::decodeWithCoder(reader, fieldMap(), response);
    // Without a stored value this falls back to an empty object, the same as the field's default,
    // so additionalParameters is an object either way.
    response.additionalParameters_ = reader.decodeJSONObject("additionalParameters").value_or(Json::object());
    return response;
}

}  // namespace velk::oidc
