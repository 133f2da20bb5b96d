#pragma once

#include <optional>

#include "Platform/HttpTypes.h"

namespace velk::oidc {

// Lets a host see and adjust the OIDC client's traffic.
class VelkNetworkRequestCustomizationDelegate {
public:
    virtual ~VelkNetworkRequestCustomizationDelegate() = default;

    // The request to send instead; none sends the request unchanged (what a delegate that does not customise
    // requests answers). Called on the sending thread.
    [[nodiscard]] virtual std::optional<platform::HttpRequest> customizableURLRequest(
        const platform::HttpRequest& /*request*/) {
        return std::nullopt;
    }
    // The answer of a finished exchange, none when the exchange failed before one came. Called on the HTTP
    // session's delivery queue before the result goes on.
    virtual void didReceiveResponse(const std::optional<platform::HttpResponse>& response) = 0;
};

}  // namespace velk::oidc
