#pragma once

#include <memory>

#include "OidcClient/Core/VLKAuthorizationRequest.h"
#include "OidcClient/Core/VLKAuthorizationResponse.h"
#include "OidcClient/Core/VLKExternalUserAgentFlow.h"

namespace velk::oidc {

// One pending browser sign-in: presents its request, recognises the redirect, checks the state and ends in its
// callback exactly once. Made with create(); lives on the main queue.
class VLKAuthorizationSession : public VLKExternalUserAgentFlow<VLKAuthorizationRequest, VLKAuthorizationResponse> {
public:
    using Callback = VLKExternalUserAgentFlow::Callback;

    [[nodiscard]] static std::shared_ptr<VLKAuthorizationSession> create(VLKAuthorizationRequest request);

    // Whether the URL is the request's redirect (see URLMatchesRedirectionURL).
    [[nodiscard]] bool shouldHandleURL(const platform::Url& URL) const override;

    // After resolving dot segments in both paths: scheme equal ignoring case; user, password, host (as written,
    // exactly), port (a written port never equals a default one) and path equal or absent on both sides. Query
    // and fragment are not compared.
    [[nodiscard]] static bool URLMatchesRedirectionURL(const platform::Url& URL, const platform::Url& redirectionURL);

protected:
    explicit VLKAuthorizationSession(VLKAuthorizationRequest request) : VLKExternalUserAgentFlow(std::move(request)) {}

    [[nodiscard]] platform::Result<VLKAuthorizationResponse> resultForRedirect(
        const VLKURLQueryComponent& query) const override;
    [[nodiscard]] platform::Error cancellationError() const override;
};

}  // namespace velk::oidc
