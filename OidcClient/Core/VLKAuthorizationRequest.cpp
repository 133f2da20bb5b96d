/*
 * Makes the authorization request of a browser sign-in, turns it into the URL the user agent
 * opens, and archives and restores it. New and restored requests both pass through fromParameters,
 * where the response type is checked, so neither path yields a request with an unsupported one.
 * The PKCE verifier and its challenge are made together and then part ways: the challenge goes
 * into the URL, while the verifier stays in the object until the authorization response copies it
 * into the token request.
 */
#include "OidcClient/Core/VLKAuthorizationRequest.h"

#include "OidcClient/Core/VLKDescribing.h"
#include "OidcClient/Core/VLKScopeUtilities.h"
#include "OidcClient/Core/VLKTokenUtilities.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"

namespace velk::oidc {

namespace {
// 32 bytes are 256 bits; at 6 bits a character, base64url needs 43 characters. That is the
// shortest verifier PKCE permits: 31 bytes would give only 42.
constexpr std::size_t kRandomBytes = 32;
constexpr const char* kCodeChallengeMethodS256 = "S256";
}  // namespace

std::optional<VLKAuthorizationRequest> VLKAuthorizationRequest::fromParameters(Parameters parameters) {
    // Checked before anything is constructed. The constructor is private and checks nothing
    // itself, so a new way of creating requests should go through here too.
    if (!isSupportedResponseType(parameters.responseType)) return std::nullopt;
    return VLKAuthorizationRequest(std::move(parameters));
}

std::optional<VLKAuthorizationRequest> VLKAuthorizationRequest::withGeneratedValues(GeneratingParameters parameters) {
    // Kept in a local because the challenge is derived from it before it is moved into the
    // parameters below. The two must stay a pair, or the server refuses the code exchange.
    auto codeVerifier = generateCodeVerifier();
    auto codeChallenge = codeChallengeS256ForVerifier(codeVerifier);
    auto scope = VLKScopeUtilities::scopesWithArray(parameters.scopes);
    // State and nonce come from the same generator but are separate draws. The state returns in
    // the redirect and ties it to this request; the nonce returns as a claim inside the ID token.
    auto state = generateState();
    auto nonce = generateState();
    return fromParameters({
        .configuration = std::move(parameters.configuration),
        .clientID = std::move(parameters.clientID),
        .clientSecret = std::move(parameters.clientSecret),
        .scope = std::move(scope),
        .redirectURL = std::move(parameters.redirectURL),
        .responseType = std::move(parameters.responseType),
        .state = std::move(state),
        .nonce = std::move(nonce),
        .codeVerifier = std::move(codeVerifier),
        .codeChallenge = std::move(codeChallenge),
        .codeChallengeMethod = kCodeChallengeMethodS256,
        .additionalParameters = std::move(parameters.additionalParameters),
    });
}

bool VLKAuthorizationRequest::isSupportedResponseType(std::string_view responseType) {
    // The comparison is of whole strings, so both orders of the two-word type are listed. Each
    // accepted type contains "code"; "token" or "id_token" alone is refused.
    return responseType == "code" || responseType == "code id_token" || responseType == "id_token code";
}

std::optional<std::string> VLKAuthorizationRequest::generateCodeVerifier() {
    return VLKTokenUtilities::randomURLSafeStringWithSize(kRandomBytes);
}

std::optional<std::string> VLKAuthorizationRequest::generateState() {
    return VLKTokenUtilities::randomURLSafeStringWithSize(kRandomBytes);
}

std::optional<std::string> VLKAuthorizationRequest::codeChallengeS256ForVerifier(
    const std::optional<std::string>& codeVerifier) {
    // A missing verifier gives a missing challenge, rather than the digest of an empty string.
    if (!codeVerifier) return std::nullopt;
    // The digest is taken over the verifier's text, not over the random bytes it encodes, because
    // the server hashes the text it receives in the token request. The 32-byte digest again
    // encodes to 43 characters.
    return VLKTokenUtilities::encodeBase64urlNoPadding(VLKTokenUtilities::sha256(*codeVerifier));
}

std::optional<platform::Url> VLKAuthorizationRequest::authorizationRequestURL() const {
    if (!p_.configuration.authorizationEndpoint()) return std::nullopt;
    VLKURLQueryComponent query;
    query.addParameter("response_type", p_.responseType);
    query.addParameter("client_id", p_.clientID);
    if (p_.additionalParameters) {
        // The map is sorted, so these are added in order of name, whatever order the caller
        // inserted them in.
        for (const auto& [name, value] : *p_.additionalParameters) query.addParameter(name, value);
    }
    if (p_.redirectURL) query.addParameter("redirect_uri", p_.redirectURL->string());
    if (p_.scope) query.addParameter("scope", *p_.scope);
    if (p_.state) query.addParameter("state", *p_.state);
    if (p_.nonce) query.addParameter("nonce", *p_.nonce);
    if (p_.codeChallenge) query.addParameter("code_challenge", *p_.codeChallenge);
    if (p_.codeChallengeMethod) query.addParameter("code_challenge_method", *p_.codeChallengeMethod);
    return query.URLByReplacingQueryInURL(*p_.configuration.authorizationEndpoint());
}

std::optional<platform::Url> VLKAuthorizationRequest::externalUserAgentRequestURL() const {
    return authorizationRequestURL();
}

std::optional<std::string> VLKAuthorizationRequest::redirectScheme() const {
    if (!p_.redirectURL) return std::nullopt;
    return p_.redirectURL->scheme();
}

std::string VLKAuthorizationRequest::description() const {
    return "<VLKAuthorizationRequest: " + describing::identity(this) +
           ", request: " + describing::url(authorizationRequestURL()) + ">";
}

// The keys are repeated in initWithCoder and must change together with it. The client secret and
// the verifier are archived although they stay out of the URL, since a restored request still
// needs them for the token exchange.
void VLKAuthorizationRequest::encodeWithCoder(VLKArchiveWriter& writer) const {
    writer.encodeObject("configuration", std::optional(p_.configuration));
    writer.encodeString("response_type", p_.responseType);
    writer.encodeString("client_id", p_.clientID);
    writer.encodeString("client_secret", p_.clientSecret);
    writer.encodeString("scope", p_.scope);
    writer.encodeURL("redirect_uri", p_.redirectURL);
    writer.encodeString("state", p_.state);
    writer.encodeString("nonce", p_.nonce);
    writer.encodeString("code_verifier", p_.codeVerifier);
    writer.encodeString("code_challenge", p_.codeChallenge);
    writer.encodeString("code_challenge_method", p_.codeChallengeMethod);
    writer.encodeStringMap("additionalParameters", p_.additionalParameters);
}

std::optional<VLKAuthorizationRequest> VLKAuthorizationRequest::initWithCoder(const VLKArchiveReader& reader) {
    auto configuration = reader.decodeObject<VLKServiceConfiguration>("configuration");
    auto responseType = reader.decodeString("response_type");
    auto clientID = reader.decodeString("client_id");
    // Only these three are required; any other value missing from the archive simply stays unset.
    if (!configuration || !responseType || !clientID) return std::nullopt;
    // The archived state, nonce and verifier are reused, not generated anew, so the restored
    // request still matches an answer to a URL sent earlier. An archived response type that is no
    // longer supported makes the whole restore return nothing.
    return fromParameters({
        .configuration = std::move(*configuration),
        .clientID = std::move(*clientID),
        .clientSecret = reader.decodeString("client_secret"),
        .scope = reader.decodeString("scope"),
        .redirectURL = reader.decodeURL("redirect_uri"),
        .responseType = std::move(*responseType),
        .state = reader.decodeString("state"),
        .nonce = reader.decodeString("nonce"),
        .codeVerifier = reader.decodeString("code_verifier"),
        .codeChallenge = reader.decodeString("code_challenge"),
        .codeChallengeMethod = reader.decodeString("code_challenge_method"),
        .additionalParameters = reader.decodeStringMap("additionalParameters"),
    });
}

}  // namespace velk::oidc
