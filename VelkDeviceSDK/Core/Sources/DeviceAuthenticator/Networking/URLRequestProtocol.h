#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/HttpTypes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"

namespace velk::sdk {

// Receives the result of one exchange, transport failures included.
using HTTPURLResultCompletion = std::function<void(std::shared_ptr<const HTTPURLResult>)>;

// A finished request together with the session that will send it. Clients hand these out unsent; the
// caller adds its headers and sends it once. Made with std::make_shared (addHeader answers the object
// itself).
class URLRequestProtocol : public std::enable_shared_from_this<URLRequestProtocol> {
public:
    virtual ~URLRequestProtocol() = default;

    // A copy of the request as it stands.
    virtual platform::HttpRequest currentRequest() const = 0;
    // Sends the request and returns at once. The completion runs exactly once, off the calling thread, on
    // the session's delivery queue.
    virtual void response(HTTPURLResultCompletion completion) = 0;
    // Adds the value to the header field (after ", " when the field has one already) and answers this
    // request, so calls chain.
    virtual std::shared_ptr<URLRequestProtocol> addHeader(const std::string& name, const std::string& value) = 0;
};

}  // namespace velk::sdk
