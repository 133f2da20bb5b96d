/*
 * Sends the requests that have one shared implementation and judges their answers. Each of the
 * four builds its request through client(), then passes an AnswerHandler to response(); the
 * handler reports a transport error itself and sends other answers through validateResult, which
 * sorts them by status. The two requests that carry a credential check the URL before a request is
 * built. When a step fails before response() is called, the completion runs on the calling thread
 * with a null result.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIProtocol.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

using server_api_support::apiErrorMessage;
using server_api_support::loggableURL;

// Log entries carry these texts as the function name. The two validateResult overloads have one
// each, which tells their entries apart.
constexpr const char* kDeleteFunction = "deleteAuthenticatorRequest(url:token:completion:)";
constexpr const char* kVerifyFunction = "verifyDeviceChallenge(verifyURL:httpHeaders:data:completion:)";
constexpr const char* kOrgIdFunction = "downloadOrgId(for:completion:)";
constexpr const char* kPendingFunction = "pendingChallenge(with:authenticationToken:completion:)";
constexpr const char* kValidateFunction = "validateResult(_:for:)";
constexpr const char* kValidateAndCallFunction = "validateResult(_:for:andCall:)";

// How the shared requests handle an answer: a transport error is reported as it is; anything else goes
// through the validation.
struct AnswerHandler {
    // Owning the server API keeps it alive for as long as the handler exists. The
    // shared_from_this() that fills this field throws std::bad_weak_ptr for an object not held by
    // a shared_ptr.
    std::shared_ptr<const ServerAPIProtocol> serverAPI;
    platform::Url url;
    ServerAPIResultCompletion completion;
    const char* funcName;
    // The delete request words its transport-error entry differently.
    bool commaMessage = false;

    void operator()(const std::shared_ptr<const HTTPURLResult>& result) const {
        if (result->error) {
            auto error = DeviceAuthenticatorError::networkError(result->error);
            // The message is built before the error is moved into the completion. The first macro
            // argument below picks the logger's method named error, not the local variable.
            const std::string message =
                commaMessage ? server_api_support::requestErrorMessage(error, url) : apiErrorMessage(error, url);
            VELK_SERVER_API_LOG(error, serverAPI->logger(), "API error", message, funcName);
            completion(result, std::move(error));
            return;
        }
        serverAPI->validateResult(result, url, completion);
    }
};

}  // namespace

void ServerAPIProtocol::deleteAuthenticatorRequest(const platform::Url& url, const ServerAPIToken& token,
                                                   ServerAPIResultCompletion completion) {
    VELK_SERVER_API_LOG(info, logger(), "Deleting Authenticator", "URL: " + loggableURL(url), kDeleteFunction);
    if (token.kind() == ServerAPIToken::Kind::none) {
        completion(nullptr, DeviceAuthenticatorError::internalError("No token provided for update enrollment request"));
        return;
    }
    // Runs ahead of client()->request, so for plain http to a host that is not loopback there is
    // no request the token could be added to.
    if (!server_api_support::mayCarryCredential(url)) {
        auto error = server_api_support::insecureCredentialURLError(url);
        VELK_SERVER_API_LOG(error, logger(), "API error", apiErrorMessage(error, url), kDeleteFunction);
        completion(nullptr, std::move(error));
        return;
    }
    auto request = client()->request(url, VelkHTTPMethod::delete_, {}, std::nullopt, {}, 0);
    request = request->addHeader("Authorization", token.authorizationHeaderValue());
    // The completion is moved only here, because the early returns above still call it. The final
    // true selects requestErrorMessage for a transport error.
    request->response(AnswerHandler{shared_from_this(), url, std::move(completion), kDeleteFunction, true});
}

void ServerAPIProtocol::verifyDeviceChallenge(const platform::Url& verifyURL,
                                              const std::optional<HTTPFields>& httpHeaders,
                                              const std::optional<platform::Bytes>& data,
                                              ServerAPIResultCompletion completion) {
    // The default applies only when no headers are given at all: a present but empty HTTPFields
    // replaces it, and no Content-Type is added here.
    const HTTPFields headers = httpHeaders.value_or(HTTPFields{{"Content-Type", "application/json"}});
    VELK_SERVER_API_LOG(info, logger(), "Verifying Device Challenge", "URL: " + loggableURL(verifyURL),
                        kVerifyFunction);
    // Presence decides, not size: an empty body that is set still goes as POST.
    const auto method = data ? VelkHTTPMethod::post : VelkHTTPMethod::get;
    auto request = client()->request(verifyURL, method, {}, data, headers, 0);
    request->response(AnswerHandler{shared_from_this(), verifyURL, std::move(completion), kVerifyFunction});
}

void ServerAPIProtocol::downloadOrgId(const platform::Url& orgHost, ServerAPIResultCompletion completion) {
    const auto url = orgHost.appendingPathComponent("/.well-known/velk-organization");
    auto request = client()->requestWithJsonBody(url, VelkHTTPMethod::get, {}, nlohmann::ordered_json::object(),
                                                 {{"Content-Type", "application/json"}}, 0);
    // A request that could not be built ends here, before the info entry, so the log shows a
    // download only when one is about to be sent.
    if (request.isFailure()) {
        completion(nullptr, std::move(request).error());
        return;
    }
    VELK_SERVER_API_LOG(info, logger(), "Downloading Org ID", "URL: " + loggableURL(url), kOrgIdFunction);
    request.value()->response(AnswerHandler{shared_from_this(), url, std::move(completion), kOrgIdFunction});
}

void ServerAPIProtocol::pendingChallenge(const platform::Url& url, const AuthToken& authenticationToken,
                                         ServerAPIResultCompletion completion) {
    if (!server_api_support::mayCarryCredential(url)) {
        auto error = server_api_support::insecureCredentialURLError(url);
        VELK_SERVER_API_LOG(error, logger(), "API error", apiErrorMessage(error, url), kPendingFunction);
        completion(nullptr, std::move(error));
        return;
    }
    auto request = client()->requestWithJsonBody(url, VelkHTTPMethod::get, {}, nlohmann::ordered_json::object(), {}, 0);
    if (request.isFailure()) {
        completion(nullptr, std::move(request).error());
        return;
    }
    auto authorized = request.value()->addHeader("Authorization", "Bearer " + authenticationToken.token());
    authorized->response(AnswerHandler{shared_from_this(), url, std::move(completion), kPendingFunction});
}

platform::Result<void, DeviceAuthenticatorError> ServerAPIProtocol::validateResult(
    const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url) const {
    using Outcome = platform::Result<void, DeviceAuthenticatorError>;
    const auto fail = [&](DeviceAuthenticatorError error) {
        VELK_SERVER_API_LOG(error, logger(), "API error", apiErrorMessage(error, url), kValidateFunction);
        return Outcome::failure(std::move(error));
    };
    // A transport error wins over a response that came with it; a null result falls through to the
    // next check.
    if (result && result->error) return fail(DeviceAuthenticatorError::networkError(result->error));
    if (!result || !result->response) {
        return fail(
            DeviceAuthenticatorError::internalError("Unable to parse the HTTPURLResponse from the Result type."));
    }
    const auto status = result->response->statusCode;
    const std::string codeMessage = "CODE: " + std::to_string(status) + ", for request at URL: " + loggableURL(url);
    // 204 and 299 both pass without a look at the body, while 304 or 404 goes on to the warning
    // and the error.
    if (status >= 200 && status <= 299) {
        VELK_SERVER_API_LOG(info, logger(), "CODE", codeMessage, kValidateFunction);
        return Outcome::success();
    }
    VELK_SERVER_API_LOG(warning, logger(), "CODE", codeMessage, kValidateFunction);
    // decode gives no model for an absent or unreadable body, but the failure is still a
    // serverAPIError and is given the result as well.
    return fail(DeviceAuthenticatorError::serverAPIError(result, ServerAPIErrorModel::decode(result->data)));
}

void ServerAPIProtocol::validateResult(const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url,
                                       const ServerAPIResultCompletion& completion) const {
    auto validation = validateResult(result, url);
    if (validation.isSuccess()) {
        completion(result, std::nullopt);
        return;
    }
    // The other overload has already logged this failure; this entry bears the name of the
    // overload with a completion. The result is passed on after a failure too, so the caller can
    // still look at the exchange.
    VELK_SERVER_API_LOG(error, logger(), "API error", apiErrorMessage(validation.error(), url),
                        kValidateAndCallFunction);
    completion(result, validation.error());
}

}  // namespace velk::sdk
