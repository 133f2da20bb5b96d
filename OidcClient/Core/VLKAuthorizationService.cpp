/*
 * Sends the requests of an OpenID Connect client and turns each HTTP answer into a typed result. A
 * network call builds its request, lets the delegate replace it where one is taken, and starts a
 * data task whose handler classifies the answer before deliverOnMain passes it to the callback.
 * Classification goes from transport error to status code to body, so each step can rely on the
 * ones before it. The browser calls instead create a flow object, present it and return it. No
 * state is kept here: handlers own what they need once the call has returned.
 */
#include "OidcClient/Core/VLKAuthorizationService.h"

#include <algorithm>
#include <string>
#include <utility>

#include "OidcClient/Core/VLKExternalUserAgentMac.h"
#include "OidcClient/Core/VLKJSON.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"
#include "Platform/Dispatch.h"

namespace velk::oidc {

namespace {

using platform::HttpResult;

// Has no leading slash because it is appended as a path component: an issuer path of /tenant1 is
// kept and gives /tenant1/.well-known/openid-configuration.
constexpr const char* kDiscoveryPath = ".well-known/openid-configuration";

// The result is complete before this is called, so only the callback itself runs on the main
// queue. The block is mutable so that it can move the result on, and so can deliver it only once.
// The callback must hold a target, as it is called without a test.
template <class T>
void deliverOnMain(std::function<void(platform::Result<T>)> callback, platform::Result<T> result) {
    platform::DispatchQueue::main()->async(
        [callback = std::move(callback), result = std::move(result)]() mutable { callback(std::move(result)); });
}

template <class T>
platform::Result<T> failure(std::int64_t code, std::shared_ptr<const platform::Error> underlying,
                            std::optional<std::string> description) {
    return platform::Result<T>::failure(
        VLKErrorUtilities::errorWithCode(code, std::move(underlying), std::move(description)));
}

// An error read from a Result is borrowed from it; taking the parameter by value makes the copy
// that lives on as another error's cause.
std::shared_ptr<const platform::Error> shared(platform::Error error) {
    return std::make_shared<const platform::Error>(std::move(error));
}

// The request the delegate wants sent, or the request itself.
platform::HttpRequest customised(platform::HttpRequest request,
                                 const VLKAuthorizationService::Delegate& delegate) {
    if (!delegate) return request;
    auto replacement = delegate->customizableURLRequest(request);
    return replacement ? std::move(*replacement) : std::move(request);
}

// Called from the network handler before the answer is parsed, without the hop to the main queue.
// A transport failure is reported as no response, while a status such as 404 still arrives as a
// response.
void tellDelegate(const VLKAuthorizationService::Delegate& delegate, const HttpResult& result) {
    if (!delegate) return;
    delegate->didReceiveResponse(result ? std::optional(result.value()) : std::nullopt);
}

// The OAuth error object of a JSON body with an "error" member, if the body is one.
std::optional<Json> OAuthErrorObject(const platform::Bytes& body) {
    const auto parsed = json::parseObjectOrList(body);
    // A body that does not parse, a list, or an object without the member gives no value, and
    // callers then fall back to serverError.
    if (!parsed || !parsed.value().is_object() || !parsed.value().contains("error")) return std::nullopt;
    return parsed.value();
}

// All three failures share the code networkError, so the underlying error and the message tell
// them apart: a 404 carries an HTTP error, a bad document the discovery parser's error.
platform::Result<VLKServiceConfiguration> configurationFrom(const HttpResult& result, const std::string& url) {
    using Outcome = VLKServiceConfiguration;
    if (const auto* transportError = result.ifError()) {
        return failure<Outcome>(VLKErrorCode::networkError, shared(*transportError),
                                "Connection error fetching discovery document '" + url +
                                    "': " + transportError->description() + ".");
    }
    const auto& response = result.value();
    if (response.statusCode != 200) {
        return failure<Outcome>(
            VLKErrorCode::networkError, shared(VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, response.body)),
            "Non-200 HTTP response (" + std::to_string(response.statusCode) + ") fetching discovery document '" +
                url + "'.");
    }
    auto discovery = VLKServiceDiscovery::fromJSONData(response.body);
    if (!discovery) {
        const auto& error = discovery.error();
        return failure<Outcome>(VLKErrorCode::networkError, shared(error),
                                "JSON error parsing document at '" + url + "': " + error.description());
    }
    return platform::Result<Outcome>::success(VLKServiceConfiguration(std::move(discovery).value()));
}

// The first ID-token check that fails, if any.
std::optional<platform::Error> IDTokenFailure(const std::string& idToken, const VLKTokenRequest& request,
                                              const std::optional<VLKAuthorizationResponse>& original,
                                              const VLKTokenValidator& validator) {
    const auto failed = [](std::int64_t code, const char* description) {
        return std::optional(VLKErrorUtilities::errorWithCode(code, nullptr, description));
    };
    // The order of the checks decides which message a token with several faults gets: parsing,
    // issuer, audience, expiry, issue time, nonce.
    const auto token = VLKIDToken::fromString(idToken);
    if (!token) return failed(VLKErrorCode::IDTokenParsingError, "ID Token parsing failed");
    const auto& issuer = request.configuration().issuer();
    if (issuer && !(token->issuer() == *issuer)) {
        return failed(VLKErrorCode::IDTokenFailedValidationError, "Issuer mismatch");
    }
    const auto& audience = token->audience();
    // The entries are Json values, so the client ID is wrapped to compare like with like. If it is
    // not listed, an equal azp claim is enough: for client app1, audience ["app1", "api"] passes
    // at once, ["api"] with azp "app1" passes below, and ["api"] without azp is a mismatch.
    if (std::find(audience.begin(), audience.end(), Json(request.clientID())) == audience.end()) {
        const auto azp = token->claims().find("azp");
        if (azp == token->claims().end() || !azp->is_string() || azp->get<std::string>() != request.clientID()) {
            return failed(VLKErrorCode::IDTokenFailedValidationError, "Audience mismatch");
        }
    }
    if (validator.isDateExpired(token->expiresAt(), VLKTokenKind::VLKTokenKindIDToken)) {
        return failed(VLKErrorCode::IDTokenFailedValidationError, "ID Token expired");
    }
    if (!validator.isIssuedAtDateValid(token->issuedAt(), VLKTokenKind::VLKTokenKindIDToken)) {
        return failed(VLKErrorCode::IDTokenFailedValidationError,
                      "Issued at time is invalid corresponding to the current time");
    }
    // The nonce belongs to the authorization request, so it is compared only when a code is
    // exchanged and the response to that request was passed in. A refresh skips this step, as does
    // an authorization request that carried no nonce.
    if (request.grantType() == "authorization_code" && original) {
        const auto& expectedNonce = original->request().nonce();
        if (expectedNonce && token->nonce() != expectedNonce) {
            return failed(VLKErrorCode::IDTokenFailedValidationError, "Nonce mismatch");
        }
    }
    return std::nullopt;
}

platform::Result<VLKTokenResponse> tokenResponseFrom(const HttpResult& result, const std::string& url,
                                                     const VLKTokenRequest& request,
                                                     const std::optional<VLKAuthorizationResponse>& original,
                                                     const VLKTokenValidator& validator) {
    using Outcome = VLKTokenResponse;
    if (const auto* transportError = result.ifError()) {
        return failure<Outcome>(
            VLKErrorCode::networkError, shared(*transportError),
            "Connection error making token request to '" + url + "': " + transportError->description() + ".");
    }
    const auto& response = result.value();
    if (response.statusCode != 200) {
        auto httpError = shared(VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, response.body));
        // Only a 4xx answer is searched for an OAuth error. A 401 with {"error":"invalid_client"}
        // becomes an error in the token domain built from that object; a 500 with the same body,
        // or a 404 with an HTML page, becomes serverError. Both keep the HTTP error as their
        // cause.
        if (response.statusCode >= 400 && response.statusCode <= 499) {
            if (const auto errorObject = OAuthErrorObject(response.body)) {
                return platform::Result<Outcome>::failure(
                    VLKErrorUtilities::OAuthErrorWithDomain(VLKOAuthTokenErrorDomain, errorObject, httpError));
            }
        }
        return failure<Outcome>(VLKErrorCode::serverError, httpError,
                                "Non-200 HTTP response (" + std::to_string(response.statusCode) +
                                    ") making token request to '" + url + "'.");
    }
    const auto parsed = json::parseObjectOrList(response.body);
    if (!parsed) {
        return failure<Outcome>(VLKErrorCode::JSONDeserializationError, parsed.error().underlyingError(),
                                "JSON error parsing token response: " + parsed.error().description());
    }
    // A list parses too, so a body of [] gets this far and is rejected before a response is built
    // from it.
    if (!parsed.value().is_object()) {
        return failure<Outcome>(VLKErrorCode::tokenResponseConstructionError, nullptr, "Token response invalid.");
    }
    VLKTokenResponse tokenResponse(request, parsed.value());
    // An answer may come without an ID token, and then nothing is checked. When a check fails the
    // whole response is dropped, so the caller gets the error and no access token.
    if (tokenResponse.idToken()) {
        if (auto idTokenError = IDTokenFailure(*tokenResponse.idToken(), request, original, validator)) {
            return platform::Result<Outcome>::failure(std::move(*idTokenError));
        }
    }
    return platform::Result<Outcome>::success(std::move(tokenResponse));
}

platform::Result<VLKRegistrationResponse> registrationResponseFrom(const HttpResult& result, const std::string& url,
                                                                   const VLKRegistrationRequest& request) {
    using Outcome = VLKRegistrationResponse;
    if (const auto* transportError = result.ifError()) {
        return failure<Outcome>(VLKErrorCode::networkError, shared(*transportError),
                                "Connection error making registration request to '" + url +
                                    "': " + transportError->description() + ".");
    }
    const auto& response = result.value();
    // Only a 400 is searched for an OAuth error object, a narrower range than for token requests:
    // a 401 with an "error" member ends as serverError.
    if (response.statusCode != 201 && response.statusCode != 200) {
        auto httpError = shared(VLKErrorUtilities::HTTPErrorWithHTTPResponse(response, response.body));
        if (response.statusCode == 400) {
            if (const auto errorObject = OAuthErrorObject(response.body)) {
                return platform::Result<Outcome>::failure(
                    VLKErrorUtilities::OAuthErrorWithDomain(VLKOAuthRegistrationErrorDomain, errorObject, httpError));
            }
        }
        return failure<Outcome>(VLKErrorCode::serverError, httpError,
                                "Non-200/201 HTTP response (" + std::to_string(response.statusCode) +
                                    ") making registration request to '" + url + "'.");
    }
    const auto parsed = json::parseObjectOrList(response.body);
    if (!parsed) {
        return failure<Outcome>(VLKErrorCode::JSONDeserializationError, parsed.error().underlyingError(),
                                "JSON error parsing registration response: " + parsed.error().description());
    }
    // Whether the parsed value can form a response is decided by fromParameters; its refusal gets
    // a code of its own, apart from that of a body that is not JSON.
    auto registrationResponse = VLKRegistrationResponse::fromParameters(request, parsed.value());
    if (!registrationResponse) {
        return failure<Outcome>(VLKErrorCode::registrationResponseConstructionError, nullptr,
                                "Registration response invalid.");
    }
    return platform::Result<Outcome>::success(std::move(*registrationResponse));
}

}  // namespace

void VLKAuthorizationService::discoverServiceConfigurationForIssuer(const platform::Url& issuerURL,
                                                                    ConfigurationCallback callback) {
    discoverServiceConfigurationForDiscoveryURL(issuerURL.appendingPathComponent(kDiscoveryPath),
                                                std::move(callback));
}

void VLKAuthorizationService::discoverServiceConfigurationForDiscoveryURL(const platform::Url& discoveryURL,
                                                                          ConfigurationCallback callback) {
    // The handler runs after this function has returned, so it keeps the URL as its own string
    // instead of the caller's reference. The task is only built here; without resume() the
    // callback would not come.
    VLKURLSessionProvider::session()
        ->dataTask(platform::HttpRequest(discoveryURL),
                   [callback = std::move(callback), url = discoveryURL.string()](HttpResult result) mutable {
                       deliverOnMain(std::move(callback), configurationFrom(result, url));
                   })
        ->resume();
}

std::shared_ptr<VLKAuthorizationSession> VLKAuthorizationService::presentAuthorizationRequest(
    VLKAuthorizationRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent,
    VLKAuthorizationSession::Callback callback) {
    // The flow is presented before it is returned, so the caller receives one already under way.
    auto session = VLKAuthorizationSession::create(std::move(request));
    session->presentAuthorizationWithExternalUserAgent(std::move(externalUserAgent), std::move(callback));
    return session;
}

std::shared_ptr<VLKAuthorizationSession> VLKAuthorizationService::presentAuthorizationRequest(
    VLKAuthorizationRequest request, VLKAuthorizationSession::Callback callback) {
    return presentAuthorizationRequest(std::move(request), std::make_shared<VLKExternalUserAgentMac>(),
                                       std::move(callback));
}

std::shared_ptr<VLKEndSessionImplementation> VLKAuthorizationService::presentEndSessionRequest(
    VLKEndSessionRequest request, std::shared_ptr<VLKExternalUserAgent> externalUserAgent,
    VLKEndSessionImplementation::Callback callback) {
    auto flow = VLKEndSessionImplementation::create(std::move(request));
    flow->presentAuthorizationWithExternalUserAgent(std::move(externalUserAgent), std::move(callback));
    return flow;
}

void VLKAuthorizationService::performTokenRequest(const VLKTokenRequest& request, Delegate delegate,
                                                  TokenCallback callback) {
    performTokenRequest(request, std::nullopt, std::move(delegate), nullptr, std::move(callback));
}

void VLKAuthorizationService::performTokenRequest(const VLKTokenRequest& request,
                                                  std::optional<VLKAuthorizationResponse> originalAuthorizationResponse,
                                                  Delegate delegate, std::shared_ptr<const VLKTokenValidator> validator,
                                                  TokenCallback callback) {
    // Filled in before the capture below, because the handler dereferences the validator without a
    // test.
    if (!validator) validator = std::make_shared<VLKDefaultTokenValidator>();
    platform::HttpRequest urlRequest = customised(request.URLRequest(), delegate);
    // Read after the delegate's change and before the request is moved away, so error messages
    // name the URL really used.
    std::string url = urlRequest.url.string();
    // The handler outlives this call, so it copies the request, which came by reference, and takes
    // over the other values. Its shared ownership keeps the delegate and validator alive until the
    // answer arrives.
    VLKURLSessionProvider::session()
        ->dataTask(std::move(urlRequest),
                   [request, original = std::move(originalAuthorizationResponse), delegate = std::move(delegate),
                    validator = std::move(validator), callback = std::move(callback),
                    url = std::move(url)](HttpResult result) mutable {
                       tellDelegate(delegate, result);
                       deliverOnMain(std::move(callback), tokenResponseFrom(result, url, request, original, *validator));
                   })
        ->resume();
}

void VLKAuthorizationService::performRegistrationRequest(const VLKRegistrationRequest& request, Delegate delegate,
                                                         RegistrationCompletion completion) {
    auto plainRequest = request.URLRequest();
    if (!plainRequest) {
        // A request that cannot be turned into JSON ends here: no task starts and the delegate is
        // neither asked nor told. The error still goes through the main queue, so the caller meets
        // it the same way as a network answer.
        deliverOnMain(std::move(completion),
                      failure<VLKRegistrationResponse>(VLKErrorCode::JSONSerializationError, nullptr,
                                                       "The registration request could not be serialized as JSON."));
        return;
    }
    platform::HttpRequest urlRequest = customised(std::move(*plainRequest), delegate);
    std::string url = urlRequest.url.string();
    VLKURLSessionProvider::session()
        ->dataTask(std::move(urlRequest), [request, delegate = std::move(delegate), completion = std::move(completion),
                                           url = std::move(url)](HttpResult result) mutable {
            tellDelegate(delegate, result);
            deliverOnMain(std::move(completion), registrationResponseFrom(result, url, request));
        })
        ->resume();
}

}  // namespace velk::oidc
