/*
 * Reshapes a parsed HTTP message into the form the loopback endpoint works with. After checking
 * the target, make moves the fields into a map, derives the CORS values from it and sets the two
 * challenge flags from the body, method and target. challengeHeaders later picks from that same
 * map.
 */
#include "Authenticator/Manager/Loopback/LoopbackRequest.h"

#include "Platform/Encoding.h"
#include "Platform/Url.h"

namespace quarnel {

namespace {

// The names are made once, not for every request.
const std::string kAllowMethodsName = "Access-Control-Allow-Methods";
const std::string kOriginName = "Origin";
const std::string kRequestHeadersName = "Access-Control-Request-Headers";

// The fallback stands in only for an absent field; one sent with an empty value yields "".
std::string headerOr(const std::map<std::string, std::string>& headers, const std::string& name, const char* fallback) {
    const auto found = headers.find(name);
    return found == headers.end() ? fallback : found->second;
}

}  // namespace

std::optional<LoopbackRequest> LoopbackRequest::make(platform::HttpRequestMessage message) {
    auto url = message.urlText();
    // A target that begins with a slash is accepted without parsing; any other must parse as a
    // URL.
    if (!url.starts_with('/') && !platform::Url::parse(url)) return std::nullopt;

    LoopbackRequest request;
    // Of repeated names the first value stays; the texts move rather than being copied.
    for (auto& field : message.headers) request.httpHeaders.try_emplace(std::move(field.name), std::move(field.value));
    // The names are looked up exactly as the browser wrote them.
    request.accessControlAllowMethods = headerOr(request.httpHeaders, kAllowMethodsName, kDefaultAllowMethods);
    // A field sent as "origin" in lower case is not found, so the value becomes "*".
    request.accessControlAllowOrigin = headerOr(request.httpHeaders, kOriginName, kDefaultAllowOrigin);
    request.accessControlRequestHeaders = headerOr(request.httpHeaders, kRequestHeadersName, kDefaultRequestHeaders);
    // With an invalid body postData stays empty, so the body flag below is false even if the bytes
    // contain the word.
    if (platform::encoding::isValidUtf8(message.body))
        request.postData.assign(message.body.begin(), message.body.end());
    request.method = std::move(message.method);
    request.url = std::move(url);
    // Both flags search the request's own fields, so they must follow the assignments above;
    // earlier they would search empty strings.
    request.isPostDataChallengeRequest = request.postData.find("challengeRequest") != std::string::npos;
    request.isRequestURIChallengeRequest =
        request.method.find("POST") != std::string::npos && request.url.find("challenge") != std::string::npos;
    return request;
}

std::map<std::string, std::string> LoopbackRequest::challengeHeaders() const {
    std::map<std::string, std::string> headers;
    for (const auto& name : challengeHeadersToConsider) {
        // A missing field is left out here, not replaced by a default as the CORS values are.
        if (const auto found = httpHeaders.find(name); found != httpHeaders.end()) headers.emplace(name, found->second);
    }
    return headers;
}

}  // namespace quarnel
