#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HttpRequestParser.h"

namespace quarnel {

// One request a browser page sent to the loopback endpoint, with what the answer's CORS lines echo.
struct LoopbackRequest {
    static constexpr const char* kDefaultAllowMethods = "GET, OPTIONS, POST, HEAD";
    static constexpr const char* kDefaultAllowOrigin = "*";
    static constexpr const char* kDefaultRequestHeaders = "Origin, X-Requested-With, Content-Type, Accept";

    std::vector<std::string> challengeHeadersToConsider{"Origin", "Content-Type"};
    std::string accessControlAllowMethods = kDefaultAllowMethods;
    std::string accessControlAllowOrigin = kDefaultAllowOrigin;
    std::string accessControlRequestHeaders = kDefaultRequestHeaders;
    // Every field, by its name as sent (letter case kept); of repeated names the first value.
    std::map<std::string, std::string> httpHeaders;
    // The body text holds "challengeRequest" anywhere.
    bool isPostDataChallengeRequest = false;
    // Looser than its name: any method whose text holds "POST" ("XPOSTY" too) and any target whose text holds
    // "challenge" anywhere (a query or another path too), letter case counting. Pages post to whatever path they
    // choose, so the server goes no further than this.
    bool isRequestURIChallengeRequest = false;
    std::string postData;  // the body as UTF-8 text; "" when it is not valid UTF-8
    std::string method;
    std::string url;  // the request target as URL text

    // From a complete parsed request, whose texts it takes over; nothing when its target is no URL.
    [[nodiscard]] static std::optional<LoopbackRequest> make(platform::HttpRequestMessage message);

    // "Origin" and "Content-Type" when the request has fields of exactly those names.
    [[nodiscard]] std::map<std::string, std::string> challengeHeaders() const;
};

}  // namespace quarnel
