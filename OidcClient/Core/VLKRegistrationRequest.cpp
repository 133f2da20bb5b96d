/*
 * Turns the parameters of a client registration into a JSON body, an HTTP POST, a debug text and
 * an archive, and reads them back from the archive. The body is built in JSONString alone;
 * URLRequest and description call it, so each call serialises afresh and both must cope with
 * getting no body. The archive holds the parameters themselves, not the JSON.
 */
#include "OidcClient/Core/VLKRegistrationRequest.h"

#include "OidcClient/Core/VLKDescribing.h"

namespace velk::oidc {

std::optional<platform::Bytes> VLKRegistrationRequest::JSONString() const {
    platform::json::OrderedJson body = platform::json::OrderedJson::object();
    // The reference points into body, so the list is filled before another member is added: an
    // object that keeps insertion order may move its elements as it grows.
    auto& redirectURIs = body["redirect_uris"] = platform::json::OrderedJson::array();
    for (const auto& uri : p_.redirectURIs) redirectURIs.push_back(uri.string());
    body["application_type"] = applicationType();
    if (p_.additionalParameters) {
        for (const auto& [name, value] : *p_.additionalParameters) body[name] = value;
    }
    // These optional members are written after the additional parameters, so a set value replaces
    // an additional one of the same name, while an unset one leaves it standing.
    if (p_.responseTypes) body["response_types"] = *p_.responseTypes;
    if (p_.grantTypes) body["grant_types"] = *p_.grantTypes;
    if (p_.subjectType) body["subject_type"] = *p_.subjectType;
    if (p_.tokenEndpointAuthMethod) body["token_endpoint_auth_method"] = *p_.tokenEndpointAuthMethod;
    try {
        return platform::bytesFromString(body.dump());
    } catch (const platform::json::OrderedJson::type_error&) {
        // A text that is not UTF-8 cannot be written as JSON.
        return std::nullopt;
    }
}

std::optional<platform::HttpRequest> VLKRegistrationRequest::URLRequest() const {
    const auto& endpoint = p_.configuration.registrationEndpoint();
    auto body = JSONString();
    if (!endpoint || !body) return std::nullopt;
    platform::HttpRequest request(*endpoint);
    request.httpMethod = "POST";
    request.headers.set("Content-Type", "application/json");
    if (p_.initialAccessToken) request.headers.set("Authorization", "Bearer " + *p_.initialAccessToken);
    request.httpBody = std::move(body);
    return request;
}

// The body is printed whole, additional parameters included. The initial access token is no part
// of it, since URLRequest sends it in a header.
std::string VLKRegistrationRequest::description() const {
    const auto body = JSONString();
    return "<VLKRegistrationRequest: " + describing::identity(this) +
           ", request: <URL: " + describing::url(p_.configuration.registrationEndpoint()) +
           ", HTTPBody: " + (body ? platform::stringFromBytes(*body) : "(null)") + ">>";
}

void VLKRegistrationRequest::encodeWithCoder(VLKArchiveWriter& writer) const {
    // The keys must stay the same as those in initWithCoder; renaming one also cuts off that value
    // in archives already written. The application type is not stored because it is a constant.
    writer.encodeObject("configuration", std::optional(p_.configuration));
    writer.encodeString("initial_access_token", p_.initialAccessToken);
    writer.encodeURLList("redirect_uris", p_.redirectURIs);
    writer.encodeStringList("response_types", p_.responseTypes);
    writer.encodeStringList("grant_types", p_.grantTypes);
    writer.encodeString("subject_type", p_.subjectType);
    writer.encodeString("token_endpoint_auth_method", p_.tokenEndpointAuthMethod);
    writer.encodeStringMap("additionalParameters", p_.additionalParameters);
}

std::optional<VLKRegistrationRequest> VLKRegistrationRequest::initWithCoder(const VLKArchiveReader& reader) {
    auto configuration = reader.decodeObject<VLKServiceConfiguration>("configuration");
    auto redirectURIs = reader.decodeURLList("redirect_uris");
    // Only presence is checked: a decoded list without entries is accepted.
    if (!configuration || !redirectURIs) return std::nullopt;
    // Designated initialisers must follow the field order of Parameters, which is why the token
    // comes seventh here but second in the encoder.
    return VLKRegistrationRequest({
        .configuration = std::move(*configuration),
        .redirectURIs = std::move(*redirectURIs),
        .responseTypes = reader.decodeStringList("response_types"),
        .grantTypes = reader.decodeStringList("grant_types"),
        .subjectType = reader.decodeString("subject_type"),
        .tokenEndpointAuthMethod = reader.decodeString("token_endpoint_auth_method"),
        .initialAccessToken = reader.decodeString("initial_access_token"),
        .additionalParameters = reader.decodeStringMap("additionalParameters"),
    });
}

}  // namespace velk::oidc
