/*
 * Supplies the sign-out side of the browser flow: which URL ends it, what the redirect's query
 * becomes and which error a cancellation gives, using the same URL comparison and state test as
 * sign-in.
 */
#include "OidcClient/Core/VLKEndSessionImplementation.h"

#include "OidcClient/Core/VLKAuthorizationSession.h"

namespace velk::oidc {

std::shared_ptr<VLKEndSessionImplementation> VLKEndSessionImplementation::create(VLKEndSessionRequest request) {
    return std::shared_ptr<VLKEndSessionImplementation>(new VLKEndSessionImplementation(std::move(request)));
}

bool VLKEndSessionImplementation::shouldHandleURL(const platform::Url& URL) const {
    const auto& redirectURL = request().postLogoutRedirectURL();
    // A request without a post-logout redirect URL matches nothing, so no URL can complete its
    // flow.
    return redirectURL && VLKAuthorizationSession::URLMatchesRedirectionURL(URL, *redirectURL);
}

platform::Result<VLKEndSessionResponse> VLKEndSessionImplementation::resultForRedirect(
    const VLKURLQueryComponent& query) const {
    using Outcome = platform::Result<VLKEndSessionResponse>;
    VLKEndSessionResponse response(request(), parametersOf(query));
    // The response is built first because its state and description feed the test; on a mismatch
    // it is discarded and only the error is returned.
    if (auto mismatch =
            flow_detail::stateMismatch(request().state(), response.state(), query, response.description())) {
        return Outcome::failure(std::move(*mismatch));
    }
    return Outcome::success(std::move(response));
}

platform::Error VLKEndSessionImplementation::cancellationError() const {
    return VLKErrorUtilities::errorWithCode(VLKErrorCode::userCanceledAuthorizationFlow, nullptr, std::nullopt);
}

}  // namespace velk::oidc
