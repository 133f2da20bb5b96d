#pragma once

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/SessionURLRequest.h"

namespace velk::sdk {

// The request wrapper that the SDK's plain HTTPClient hands out; it behaves as QuarnelURLRequest.
class VelkURLRequest : public SessionURLRequest {
public:
    using SessionURLRequest::SessionURLRequest;
};

}  // namespace velk::sdk
