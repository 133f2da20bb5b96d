#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/HttpSession.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/URLRequestProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPMethod.h"

namespace velk::sdk {

// Name-value pairs applied in the order given: header fields, or query items.
using HTTPFields = std::vector<std::pair<std::string, std::string>>;

// A request object, or why none could be built.
using URLRequestResult = platform::Result<std::shared_ptr<URLRequestProtocol>, DeviceAuthenticatorError>;

// How the SDK reaches an org: a client turns a URL, a method, query items, a body and headers into a
// finished request object with the SDK's User-Agent, and hands it back unsent. The server APIs use clients
// only through this interface, so an application's own client serves every SDK request.
class HTTPClientProtocol {
public:
    virtual ~HTTPClientProtocol() = default;

    // The session that sends this client's requests.
    virtual std::shared_ptr<platform::HttpSession> urlSession() const = 0;

    // A request whose body is the JSON object jsonBody (none when the object is empty), with "Content-Type"
    // "application/json" added unless headers already hold exactly that field name. A body that cannot be
    // written as JSON (not an object, invalid UTF-8, a number that is not finite) fails with internalError
    // and nothing is built.
    virtual URLRequestResult requestWithJsonBody(const platform::Url& url, VelkHTTPMethod method,
                                                 const HTTPFields& urlParameters,
                                                 const nlohmann::ordered_json& jsonBody, const HTTPFields& headers,
                                                 double timeout) = 0;

    // A request for url with the method's text; headers added in order, then the User-Agent; non-empty
    // urlParameters replace the URL's query; the body when given; a time-out in seconds (0: 60 seconds).
    virtual std::shared_ptr<URLRequestProtocol> request(const platform::Url& url, VelkHTTPMethod method,
                                                        const HTTPFields& urlParameters,
                                                        const std::optional<platform::Bytes>& body,
                                                        const HTTPFields& headers, double timeout) = 0;
};

// One query item per pair, in the order given.
std::vector<platform::UrlQueryItem> queryItems(const HTTPFields& parameters);

}  // namespace velk::sdk
