#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Gatewick/HostRequest.h"
#include "Platform/AuthorizationRequest.h"
#include "Platform/Json.h"

namespace quarnel {

// A browser extension's single-sign-on request as the handler sees it. Its one answer (the base class refuses
// any later one) becomes one answer frame that echoes the request's id, handed to the sink.
class BrowserAuthorizationRequest : public platform::AuthorizationRequest {
public:
    using AnswerSink =
        std::function<void(const BrowserAuthorizationRequest& request, const platform::json::OrderedJson& frame)>;

    // callerOrigin: the extension origin the browser passed on the command line.
    BrowserAuthorizationRequest(HostRequest request, std::string callerOrigin, AnswerSink sink);

    const platform::json::Json& id() const { return id_; }
    // The extension's origin stands where a system would name the calling application.
    const std::string& callerBundleIdentifier() const { return callerOrigin_; }
    // A browser has no team identifier.
    std::string callerTeamIdentifier() const { return {}; }
    // The page's "operation", empty when none.
    const std::string& requestedOperation() const { return operation_; }

protected:
    void deliverAuthorizationHeaders(HeaderFields headers) override;
    void deliverHTTPResponse(HttpResponse response, std::optional<platform::Bytes> httpBody) override;
    void deliverDoNotHandle() override;

private:
    const platform::json::Json id_;
    const std::string callerOrigin_;
    const std::string operation_;
    const AnswerSink sink_;
};

}  // namespace quarnel
