#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/URLRequestProtocol.h"

namespace velk::sdk {

// The request wrapper's behaviour, shared by the SDK's two wrapper classes: it holds the session and the
// request, and sends through the session's data task. The fields are guarded by a lock of their own, since
// the request is read again on the session's queue when the exchange completes.
class SessionURLRequest : public URLRequestProtocol {
public:
    // A null session means the process's shared session.
    SessionURLRequest(std::shared_ptr<platform::HttpSession> urlSession, platform::HttpRequest request);

    virtual std::shared_ptr<platform::HttpSession> currentSession() const;
    virtual void setCurrentSession(std::shared_ptr<platform::HttpSession> session);

    platform::HttpRequest currentRequest() const override;
    // Replacing the request after sending does not change what was sent, but the result carries the
    // request as it stands when the exchange completes.
    virtual void setCurrentRequest(platform::HttpRequest request);

    void response(HTTPURLResultCompletion completion) override;
    std::shared_ptr<URLRequestProtocol> addHeader(const std::string& name, const std::string& value) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::HttpSession> currentSession_;
    platform::HttpRequest currentRequest_;
};

}  // namespace velk::sdk
