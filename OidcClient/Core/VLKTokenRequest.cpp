/*
 * Builds the form POST for a token endpoint, and saves and restores the request behind it. One
 * private builder lays out the body fields, and a flag decides whether the secret values appear
 * whole or redacted, so the printed body has the same layout as the sent one. How the client
 * identifies itself depends on whether it has a secret. The rule about redirect URLs is tested at
 * construction, where a breach raises, and again on decoding, where it yields no request.
 */
#include "OidcClient/Core/VLKTokenRequest.h"

#include "OidcClient/Client/VelkUserAgent.h"
#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKTokenUtilities.h"
#include "Platform/Encoding.h"

namespace velk::oidc {

namespace {

constexpr const char* kAuthorizationCodeGrant = "authorization_code";

// The match on the grant type is exact and case-sensitive. A missing authorization code is not
// tested here.
bool needsRedirectURL(const VLKTokenRequest::Parameters& parameters) {
    return parameters.grantType == kAuthorizationCodeGrant && !parameters.redirectURL;
}

}  // namespace

VLKTokenRequest::VLKTokenRequest(Parameters parameters) : p_(std::move(parameters)) {
    // The check reads p_, because the parameters argument has already been moved from.
    if (needsRedirectURL(p_)) {
        VLKErrorUtilities::raiseException(
            "A VLKTokenRequest was created with a grant_type that requires a redirectURL, but a null redirectURL "
            "was given");
    }
}

VLKURLQueryComponent VLKTokenRequest::bodyParameters(Secrets secrets) const {
    const auto secret = [&](const std::string& value) {
        // redact gives no value only when it receives none, so the dereference always finds a
        // text.
        return secrets == Secrets::redacted ? *VLKTokenUtilities::redact(value) : value;
    };
    VLKURLQueryComponent body;
    body.addParameter("grant_type", p_.grantType);
    if (p_.scope) body.addParameter("scope", *p_.scope);
    if (p_.redirectURL) body.addParameter("redirect_uri", p_.redirectURL->string());
    if (p_.refreshToken) body.addParameter("refresh_token", secret(*p_.refreshToken));
    if (p_.authorizationCode) body.addParameter("code", secret(*p_.authorizationCode));
    if (p_.codeVerifier) body.addParameter("code_verifier", secret(*p_.codeVerifier));
    if (p_.additionalParameters) {
        // The map iterates in name order, which keeps the body text repeatable. A name already
        // added above gets a second value instead of being replaced: an additional "scope" leaves
        // two scope items side by side.
        for (const auto& [name, value] : *p_.additionalParameters) body.addParameter(name, value);
    }
    return body;
}

VLKURLQueryComponent VLKTokenRequest::tokenRequestBody() const {
    return bodyParameters(Secrets::shown);
}

std::string VLKTokenRequest::encodedForm(Secrets secrets) const {
    // The client identifier goes into this local copy, so tokenRequestBody() does not contain it.
    VLKURLQueryComponent body = bodyParameters(secrets);
    // A public client names itself in the body; a confidential one in its Basic credentials.
    if (!p_.clientSecret) body.addParameter("client_id", p_.clientID);
    return body.URLEncodedParameters();
}

platform::HttpRequest VLKTokenRequest::URLRequest() const {
    platform::HttpRequest request(tokenRequestURL());
    request.httpMethod = "POST";
    request.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    request.headers.set(VelkUserAgent::userAgentHeaderKey(), VelkUserAgent::userAgentHeaderValue());
    if (p_.clientSecret) {
        // Each half is encoded before the join, so a colon inside the identifier cannot be taken
        // for the separator: "a:b" with the secret "c d" gives "a%3Ab:c+d" before base64.
        const std::string credentials =
            VLKTokenUtilities::formUrlEncode(p_.clientID) + ":" + VLKTokenUtilities::formUrlEncode(*p_.clientSecret);
        request.headers.set("Authorization",
                            "Basic " + platform::encoding::base64Encode(platform::bytesFromString(credentials)));
    }
    request.httpBody = platform::bytesFromString(encodedForm(Secrets::shown));
    return request;
}

// The body is printed in encoded form, so the brackets of the redaction mark appear as
// "%5Bredacted%5D". With a client secret set, neither the secret nor the client identifier is
// printed.
std::string VLKTokenRequest::description() const {
    return "<VLKTokenRequest: " + describing::identity(this) + ", request: <URL: " + tokenRequestURL().string() +
           ", HTTPBody: " + encodedForm(Secrets::redacted) + ">>";
}

// The keys must stay the same as those read by initWithCoder. Secrets are written whole, since a
// redacted value could not be sent after restoring.
void VLKTokenRequest::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeObject("configuration", std::optional(p_.configuration));
    writer.encodeString("grant_type", p_.grantType);
    writer.encodeString("code", p_.authorizationCode);
    writer.encodeString("client_id", p_.clientID);
    writer.encodeString("client_secret", p_.clientSecret);
    writer.encodeString("scope", p_.scope);
    writer.encodeString("refresh_token", p_.refreshToken);
    writer.encodeString("code_verifier", p_.codeVerifier);
    writer.encodeURL("redirect_uri", p_.redirectURL);
    writer.encodeStringMap("additionalParameters", p_.additionalParameters);
}

std::optional<VLKTokenRequest> VLKTokenRequest::initWithCoder(const VLKArchiveReader& reader) {
    auto configuration = reader.decodeObject<VLKServiceConfiguration>("configuration");
    auto grantType = reader.decodeString("grant_type");
    auto clientID = reader.decodeString("client_id");
    // This must come before the three dereferences below.
    if (!configuration || !grantType || !clientID) return std::nullopt;
    Parameters parameters{
        .configuration = std::move(*configuration),
        .grantType = std::move(*grantType),
        .authorizationCode = reader.decodeString("code"),
        .redirectURL = reader.decodeURL("redirect_uri"),
        .clientID = std::move(*clientID),
        .clientSecret = reader.decodeString("client_secret"),
        .scope = reader.decodeString("scope"),
        .refreshToken = reader.decodeString("refresh_token"),
        .codeVerifier = reader.decodeString("code_verifier"),
        .additionalParameters = reader.decodeStringMap("additionalParameters"),
    };
    // A stored request that the constructor would refuse is unreadable, not a reason to stop the process.
    if (needsRedirectURL(parameters)) return std::nullopt;
    // The same test has just passed, so the constructor cannot raise here.
    return VLKTokenRequest(std::move(parameters));
}

}  // namespace velk::oidc
