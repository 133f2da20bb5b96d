#pragma once

#include <memory>

#include "OidcClient/Core/VLKEndSessionRequest.h"
#include "OidcClient/Core/VLKEndSessionResponse.h"
#include "OidcClient/Core/VLKExternalUserAgentFlow.h"

namespace velk::oidc {

// One pending browser sign-out. Behaves as the authorization session, except that the redirect is matched
// against the post-logout redirect URL and always becomes a response (an "error" parameter included) once its
// state matches. Made with create(); lives on the main queue.
class VLKEndSessionImplementation : public VLKExternalUserAgentFlow<VLKEndSessionRequest, VLKEndSessionResponse> {
public:
    using Callback = VLKExternalUserAgentFlow::Callback;

    [[nodiscard]] static std::shared_ptr<VLKEndSessionImplementation> create(VLKEndSessionRequest request);

    [[nodiscard]] bool shouldHandleURL(const platform::Url& URL) const override;

protected:
    explicit VLKEndSessionImplementation(VLKEndSessionRequest request)
        : VLKExternalUserAgentFlow(std::move(request)) {}

    [[nodiscard]] platform::Result<VLKEndSessionResponse> resultForRedirect(
        const VLKURLQueryComponent& query) const override;
    [[nodiscard]] platform::Error cancellationError() const override;
};

}  // namespace velk::oidc
