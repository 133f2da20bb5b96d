#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Bytes.h"
#include "Platform/HttpTypes.h"
#include "Platform/Result.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClientProtocol.h"

// The request-building rules that both HTTP clients share.
namespace velk::sdk::http_request_building {

// The finished request: method, time-out, headers then the User-Agent (added, never replacing), the query
// items when there are any, and the body.
platform::HttpRequest buildRequest(const platform::Url& url, VelkHTTPMethod method, const HTTPFields& urlParameters,
                                   const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                   double timeout, const std::string& userAgent);

struct JsonBody {
    std::optional<platform::Bytes> body;
    HTTPFields headers;
};

// The body and headers of a JSON request, or the reason the object cannot be written.
platform::Result<JsonBody, DeviceAuthenticatorError> prepareJsonBody(const nlohmann::ordered_json& jsonBody,
                                                                     const HTTPFields& headers);

}  // namespace velk::sdk::http_request_building
