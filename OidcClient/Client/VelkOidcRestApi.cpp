/*
 * Builds HTTP requests, sends them on the shared session and turns a finished exchange into one
 * success or error callback. post and get assemble a request with makeRequest and hand it to
 * perform, which lets the delegate alter it, starts the task, shows the delegate the response and
 * then queues the callback on the main queue. The delegate sits in a mutex-guarded slot that the
 * object and its running exchanges share.
 */
#include "OidcClient/Client/VelkOidcRestApi.h"

#include <chrono>

#include "OidcClient/Client/VelkUserAgent.h"
#include "OidcClient/Core/VLKJSON.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpSession.h"

namespace velk::oidc {

namespace {

using Json = platform::json::Json;

// What a finished exchange means to the caller; nothing of the body is kept but a JSON object.
platform::Result<std::optional<Json>, VelkOidcError> outcome(const platform::HttpResult& result) {
    using Outcome = platform::Result<std::optional<Json>, VelkOidcError>;
    if (!result) {
        const auto& error = result.error();
        return Outcome::failure(VelkOidcError::api(error.description(), std::make_shared<platform::Error>(error)));
    }
    const auto& response = result.value();
    // 204 passes, while 304 and 404 do not. No underlying error is attached, as the exchange
    // itself worked.
    if (response.statusCode < 200 || response.statusCode > 299) {
        return Outcome::failure(
            VelkOidcError::api(platform::HttpResponse::localizedString(response.statusCode), nullptr));
    }
    // A list, broken JSON and an empty body all end as success without an object, so a caller that
    // needs members must check for none.
    const auto parsed = json::parseObjectOrList(response.body);
    if (parsed && parsed.value().is_object()) return Outcome::success(parsed.value());
    return Outcome::success(std::nullopt);
}

}  // namespace

platform::HttpRequest VelkOidcHttpApiProtocol::makeRequest(const platform::Url& url, const std::string& method,
                                                           const std::optional<platform::HttpHeaders>& headers,
                                                           const std::optional<platform::Bytes>& body) {
    platform::HttpRequest request(url);
    request.timeoutInterval = std::chrono::seconds(60);
    request.httpMethod = method;
    // The whole header set is assigned here, so the User-Agent has to be added afterwards or it
    // would be lost.
    if (headers) request.headers = *headers;
    request.headers.add(VelkUserAgent::userAgentHeaderKey(), VelkUserAgent::userAgentHeaderValue());
    if (body) request.httpBody = *body;
    return request;
}

void VelkOidcHttpApiProtocol::post(const platform::Url& url, const std::optional<platform::HttpHeaders>& headers,
                                   const std::optional<std::string>& body, OnSuccess onSuccess, OnError onError) {
    std::optional<platform::Bytes> bytes;
    if (body) bytes = platform::bytesFromString(*body);
    perform(makeRequest(url, "POST", headers, bytes), std::move(onSuccess), std::move(onError));
}

void VelkOidcHttpApiProtocol::get(const platform::Url& url, const std::optional<platform::HttpHeaders>& headers,
                                  OnSuccess onSuccess, OnError onError) {
    perform(makeRequest(url, "GET", headers, std::nullopt), std::move(onSuccess), std::move(onError));
}

std::shared_ptr<VelkNetworkRequestCustomizationDelegate> VelkOidcRestApi::requestCustomizationDelegate() const {
    return delegate_->get();
}

void VelkOidcRestApi::setRequestCustomizationDelegate(
    const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate) {
    // get may run on the session's queue at the same moment, so the weak pointer is changed only
    // under the lock.
    std::lock_guard hold(delegate_->mutex);
    delegate_->delegate = delegate;
}

void VelkOidcRestApi::perform(platform::HttpRequest request, OnSuccess onSuccess, OnError onError) {
    // get has released the mutex by the time it returns, so the delegate can call the setter from
    // inside its hook without deadlock, and the strong pointer keeps it alive during the call.
    if (const auto delegate = delegate_->get()) {
        if (auto changed = delegate->customizableURLRequest(request)) request = std::move(*changed);
    }
    VLKURLSessionProvider::session()
        ->dataTask(
            std::move(request),
            [slot = delegate_, onSuccess = std::move(onSuccess),
             onError = std::move(onError)](platform::HttpResult result) mutable {
                // The slot is read again, so a delegate set while the request was out gets the
                // answer. It sees a 404 as a response and a transport failure as none.
                if (const auto delegate = slot->get()) {
                    delegate->didReceiveResponse(result ? std::optional(result.value()) : std::nullopt);
                }
                // Judged and parsed before the hop, which keeps the JSON work off the main queue.
                auto answer = outcome(result);
                platform::DispatchQueue::main()->async([answer = std::move(answer), onSuccess = std::move(onSuccess),
                                                        onError = std::move(onError)]() mutable {
                    if (answer) {
                        onSuccess(std::move(answer.value()));
                    } else {
                        onError(std::move(answer).error());
                    }
                });
            })
        ->resume();
}

}  // namespace velk::oidc
