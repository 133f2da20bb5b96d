/*
 * Trades a session token for an authorization state by sending the authorization request over
 * plain HTTP and reading the code out of the redirect that comes back. The answer passes from the
 * session's own queue to the main queue, where the redirect's query becomes an authorization
 * response, then goes through exchangeCode and ends in finishWithTokens. Each step either hands
 * its result on or reports an error through the callback and stops. The task keeps nothing about a
 * running request in itself: the lambdas carry the request, validator and callback from step to
 * step.
 */
#include "OidcClient/Client/VelkOidcAuthenticateTask.h"

#include <utility>

#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpCookieStorage.h"

namespace velk::oidc {

namespace {

using AuthenticateResult = VelkOidcAuthenticateTask::AuthenticateResult;
using Delegate = std::shared_ptr<VelkNetworkRequestCustomizationDelegate>;
using Validator = std::shared_ptr<const VLKTokenValidator>;

constexpr const char* kSessionTokenParameter = "sessionToken";

// The text of a member of a server's JSON object, when it is text.
std::optional<std::string> textMember(const Json& object, const char* name) {
    // The type is tested before the value is read, so a number, null or object under the name
    // counts as absent, just like a missing name.
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// "error" in a server's extra fields: the authorization case with its description.
std::optional<VelkOidcError> oauthError(const Json& additionalParameters) {
    const auto error = textMember(additionalParameters, "error");
    if (!error) return std::nullopt;
    return VelkOidcError::authorization(*error, textMember(additionalParameters, "error_description"));
}

// The redirect's query as one parameter map: a later value of a name replaces an earlier one, a name given without
// a value removes it. None when the Location is no URL or has no query.
std::optional<Json> redirectParameters(const platform::HttpResponse& response) {
    // Header names are compared as HTTP has them, without regard to case (HTTP/2 sends them in lower case).
    const auto location = response.headers.value("Location");
    if (!location) return std::nullopt;
    const auto components = platform::UrlComponents::fromString(*location);
    const auto items = components ? components->queryItems() : std::nullopt;
    if (!items) return std::nullopt;
    // For "?code=a&code=b&state" the loop writes code "a", replaces it with "b", and then erases
    // state, which was never set, so the result holds only code "b".
    Json parameters = Json::object();
    for (const auto& item : *items) {
        if (item.value) {
            parameters[item.name] = *item.value;
        } else {
            parameters.erase(item.name);
        }
    }
    return parameters;
}

// The response's URL goes along with its headers because a cookie that names no domain belongs to
// the host that sent it.
void storeCookies(const platform::HttpResponse& response) {
    const auto storage = platform::HttpCookieStorage::shared();
    for (const auto& cookie :
         platform::HttpCookieStorage::cookiesWithResponseHeaderFields(response.headers, response.url)) {
        storage->setCookie(cookie);
    }
}

// Last step, run with the outcome of the token request. A failed request is reported with its
// description in the text and the whole error attached, so the caller can still inspect the cause.
void finishWithTokens(const VLKAuthorizationResponse& authorization, platform::Result<VLKTokenResponse> tokens,
                      const Delegate& delegate, const Validator& validator,
                      const std::function<void(AuthenticateResult)>& callback) {
    if (!tokens) {
        return callback(
            AuthenticateResult::failure(VelkOidcError::api("Authorization Error: " + tokens.error().description(),
                                                           std::make_shared<platform::Error>(tokens.error()))));
    }
    // A token request can succeed and still carry an "error" among its extra fields. That is
    // checked before a state is built, so such an answer never reaches the caller as a sign-in.
    if (auto error = oauthError(tokens.value().additionalParameters())) {
        return callback(AuthenticateResult::failure(std::move(*error)));
    }
    callback(AuthenticateResult::success(VLKAuthState::create({.authorizationResponse = authorization,
                                                               .tokenResponse = tokens.value(),
                                                               .delegate = delegate,
                                                               .validator = validator})));
}

void exchangeCode(const VLKAuthorizationResponse& authorization, const Delegate& delegate, const Validator& validator,
                  std::function<void(AuthenticateResult)> callback) {
    // The server's own error is looked for before the code. A redirect with
    // "?error=login_required" has no code either, and testing the code first would hide the reason
    // behind unableToGetAuthCode.
    if (auto error = oauthError(authorization.additionalParameters())) {
        return callback(AuthenticateResult::failure(std::move(*error)));
    }
    if (!authorization.authorizationCode()) {
        return callback(AuthenticateResult::failure(VelkOidcError(VelkOidcError::Kind::unableToGetAuthCode)));
    }
    // The completion captures copies of the authorization, delegate and validator, because the
    // parameters here are references that may be gone by the time the token answer arrives.
    VLKAuthorizationService::performTokenRequest(
        authorization.tokenExchangeRequest(), authorization, delegate, validator,
        [authorization, delegate, validator,
         callback = std::move(callback)](platform::Result<VLKTokenResponse> tokens) {
            finishWithTokens(authorization, std::move(tokens), delegate, validator, callback);
        });
}

}  // namespace

// The task has to be owned by a shared_ptr from the start: authenticate calls shared_from_this(),
// which throws for an object that no shared_ptr owns.
std::shared_ptr<VelkOidcAuthenticateTask> VelkOidcAuthenticateTask::create(
    std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI) {
    return std::shared_ptr<VelkOidcAuthenticateTask>(
        new VelkOidcAuthenticateTask(std::move(config), std::move(velkAPI)));
}

// Failures found before the request is sent reach the callback inside this call, so a caller must
// be ready for it to run before authenticate returns. Later failures and the success arrive from
// the main queue.
void VelkOidcAuthenticateTask::authenticate(ServiceConfigurationResult configuration, const std::string& sessionToken,
                                            Delegate delegate, Validator validator, AuthenticateCallback callback) {
    if (!configuration) return callback(AuthenticateResult::failure(std::move(configuration).error()));

    // One verifier serves both fields of the request below: the challenge is its S256 form, and
    // the verifier itself has to match that challenge when the code is exchanged. Generating it
    // twice would make the server reject the exchange.
    const auto codeVerifier = VLKAuthorizationRequest::generateCodeVerifier();
    auto parameters = config()->additionalParams().value_or(VelkOidcConfig::Parameters{});
    // Written after the configured parameters are copied, so the argument wins over a configured
    // parameter of the same name. The configuration itself is not changed.
    parameters[kSessionTokenParameter] = sessionToken;
    auto request = VLKAuthorizationRequest::fromParameters({
        .configuration = std::move(configuration).value(),
        .clientID = config()->clientId(),
        .scope = config()->scopes(),
        .redirectURL = config()->redirectUri(),
        .responseType = "code",
        .state = VLKAuthorizationRequest::generateState(),
        .nonce = VLKAuthorizationRequest::generateState(),
        .codeVerifier = codeVerifier,
        .codeChallenge = VLKAuthorizationRequest::codeChallengeS256ForVerifier(codeVerifier),
        .codeChallengeMethod = "S256",
        .additionalParameters = std::move(parameters),
    });
    // A request that could not be made and one without a URL both end in the return below, which
    // is why the request can be dereferenced further down without another test.
    const auto authorizationURL = request ? request->externalUserAgentRequestURL() : std::nullopt;
    // Without an authorization endpoint there is nothing to ask for a code.
    if (!authorizationURL)
        return callback(AuthenticateResult::failure(VelkOidcError(VelkOidcError::Kind::unableToGetAuthCode)));

    platform::HttpRequest urlRequest(*authorizationURL);
    urlRequest.httpMethod = "GET";
    urlRequest.timeoutInterval = std::chrono::seconds(60);
    // The 302 itself must come back, since its Location holds the code. If the redirect were
    // followed, the status check below would see the answer of the redirect's target instead.
    urlRequest.followRedirects = false;
    urlRequest.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    // The delegate sees the finished request. What it returns replaces the request as a whole,
    // including the redirect setting, and no value leaves it as built.
    if (delegate) {
        if (auto customised = delegate->customizableURLRequest(urlRequest)) urlRequest = std::move(*customised);
    }

    // The lambda keeps the task alive until the answer comes but holds the delegate only weakly,
    // so a slow request does not prolong the delegate's life.
    VLKURLSessionProvider::session()
        ->dataTask(
            std::move(urlRequest),
            [self = shared_from_this(), request = std::move(*request),
             weakDelegate = std::weak_ptr<VelkNetworkRequestCustomizationDelegate>(delegate),
             validator = std::move(validator), callback = std::move(callback)](platform::HttpResult answer) {
                // Locked once, on the queue the session delivers on. From here the strong
                // reference travels with the work through the token exchange; if the delegate is
                // already gone, the sign-in goes on without one. A failed request is announced to
                // it as no response.
                const auto delegateNow = weakDelegate.lock();
                if (delegateNow) {
                    delegateNow->didReceiveResponse(answer ? std::optional(answer.value()) : std::nullopt);
                }
                // The rest runs on the main queue, whatever queue the session delivers on.
                platform::DispatchQueue::main()->async([self, request, delegate = delegateNow, validator, callback,
                                                        answer = std::move(answer)] {
                    if (!answer) {
                        return callback(AuthenticateResult::failure(VelkOidcError::api(
                            "Authentication Error: No response", std::make_shared<platform::Error>(answer.error()))));
                    }
                    const auto& response = answer.value();
                    // Only 302 counts as the answer with a code. A 200 with a login page, for
                    // instance, ends as unexpectedAuthCodeResponse(200), and other redirect codes
                    // such as 303 fail the same way.
                    if (response.statusCode != 302) {
                        return callback(AuthenticateResult::failure(
                            VelkOidcError::unexpectedAuthCodeResponse(response.statusCode)));
                    }
                    const auto redirect = redirectParameters(response);
                    if (!redirect) {
                        return callback(
                            AuthenticateResult::failure(VelkOidcError(VelkOidcError::Kind::noLocationHeader)));
                    }
                    const VLKAuthorizationResponse authorization(request, *redirect);
                    // Comes after the status and query checks and before the exchange: an answer
                    // that fails those checks leaves no cookies, while a redirect that carries an
                    // "error" still does.
                    storeCookies(response);
                    exchangeCode(authorization, delegate, validator, callback);
                });
            })
        ->resume();
}

}  // namespace velk::oidc
