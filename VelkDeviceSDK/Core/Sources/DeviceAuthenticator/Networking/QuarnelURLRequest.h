#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionURLRequest.h"

namespace velk::sdk {

// The request wrapper that VelkHTTPClient hands out. The application derives its own wrapper from it
// (to log each exchange, for example) by overriding response().
class QuarnelURLRequest : public SessionURLRequest {
public:
    using SessionURLRequest::SessionURLRequest;
};

}  // namespace velk::sdk
