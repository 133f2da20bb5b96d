#include "Authenticator/Manager/Loopback/LoopbackRequest.h"

#include "Platform/Encoding.h"
#include "Platform/Url.h"

namespace quarnel {

namespace {

std::string headerOr(const std::map<std::string, std::string>& headers, const std::string& name, const char* fallback) {
    const auto found = headers.find(name);
    return found == headers.end() ? fallback : found->second;
}

}  // namespace

std::optional<LoopbackRequest> LoopbackRequest::make(const platform::HttpRequestMessage& message) {
    auto url = message.urlText();
    if (!url.starts_with('/') && !platform::Url::parse(url)) return std::nullopt;

    LoopbackRequest request;
    for (const auto& field : message.headers) request.httpHeaders.emplace(field.name, field.value);
    // The names are looked up exactly as the browser wrote them.
    request.accessControlAllowMethods =
        headerOr(request.httpHeaders, "Access-Control-Allow-Methods", kDefaultAllowMethods);
    request.accessControlAllowOrigin = headerOr(request.httpHeaders, "Origin", kDefaultAllowOrigin);
    request.accessControlRequestHeaders =
        headerOr(request.httpHeaders, "Access-Control-Request-Headers", kDefaultRequestHeaders);
    if (platform::encoding::isValidUtf8(message.body))
        request.postData.assign(message.body.begin(), message.body.end());
    request.method = message.method;
    request.url = std::move(url);
    request.isPostDataChallengeRequest = request.postData.find("challengeRequest") != std::string::npos;
    request.isRequestURIChallengeRequest =
        request.method.find("POST") != std::string::npos && request.url.find("challenge") != std::string::npos;
    return request;
}

std::map<std::string, std::string> LoopbackRequest::challengeHeaders() const {
    std::map<std::string, std::string> headers;
    for (const auto& name : challengeHeadersToConsider) {
        if (const auto found = httpHeaders.find(name); found != httpHeaders.end()) headers.emplace(name, found->second);
    }
    return headers;
}

}  // namespace quarnel
