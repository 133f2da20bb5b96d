/*
 * Runs sign-out against VLKAuthorizationService, from building the end session URL to the outcome
 * its callback receives. A test builds a request, presents it through the fixture, then feeds the
 * returned flow a redirect URL or a cancel. Outcomes gather in outcomes_ and opened URLs in
 * opened_, so a test that presents a second flow clears a list before it counts that list again.
 */
#include <gtest/gtest.h>

#include "AuthorizationTestSupport.h"
#include "OidcClient/Core/VLKAuthorizationService.h"
#include "OidcClient/Core/VLKEndSessionImplementation.h"
#include "OidcClient/Core/VLKErrorUtilities.h"
#include "OidcClient/Core/VLKExternalUserAgentMac.h"

namespace velk::oidc {
namespace {

using namespace testing;

constexpr const char* kPostLogout = "http://localhost:65112/logout";

VLKEndSessionRequest signOutRequest(VLKServiceConfiguration config = configuration(),
                                    std::optional<std::map<std::string, std::string>> extra = std::nullopt) {
    return VLKEndSessionRequest::withGeneratedState({.configuration = std::move(config),
                                                     .idTokenHint = "id.token.hint",
                                                     .postLogoutRedirectURL = url(kPostLogout),
                                                     .additionalParameters = std::move(extra)});
}

class EndSessionTest : public MainQueueTest {
protected:
    using Outcome = platform::Result<VLKEndSessionResponse>;

    // Opens are settled before the flow is returned, so a failure to open the browser is already
    // in outcomes_ when the caller looks. The callback captures this and appends, which lets a
    // test notice a second report as well as a missing one.
    std::shared_ptr<VLKEndSessionImplementation> present(VLKEndSessionRequest request) {
        auto flow = VLKAuthorizationService::presentEndSessionRequest(
            std::move(request), std::make_shared<VLKExternalUserAgentMac>(),
            [this](Outcome outcome) { outcomes_.push_back(std::move(outcome)); });
        settleOpens();
        return flow;
    }
    std::vector<Outcome> outcomes_;
};

// An additional parameter named "state" does not replace the generated one: the URL carries both,
// the additional one first. The comparison is on an ordered list, so a change in the order of the
// items fails here too.
TEST_F(EndSessionTest, TheURLCarriesTheAdditionalParametersFirstAndAFreshState) {
    const auto request = signOutRequest(configuration(), std::map<std::string, std::string>{{"state", "extra"}});
    ASSERT_EQ(request.state()->size(), 43u);
    // Two requests must not share a state, or a redirect meant for one could be taken as the
    // answer to the other.
    EXPECT_NE(request.state(), signOutRequest().state());
    const std::vector<platform::UrlQueryItem> expected = {
        {"state", "extra"},
        {"state", request.state()},
        {"id_token_hint", "id.token.hint"},
        {"post_logout_redirect_uri", kPostLogout},
    };
    EXPECT_EQ(platform::UrlComponents(*request.endSessionRequestURL()).queryItems(), expected);
    EXPECT_EQ(request.redirectScheme(), "http");

    const auto read =
        VLKKeyedArchiver::unarchivedObject<VLKEndSessionRequest>(VLKKeyedArchiver::archivedData(request));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, request);
}

TEST_F(EndSessionTest, ThePostLogoutRedirectBecomesAResponseOnceItsStateMatches) {
    const auto request = signOutRequest();
    const auto flow = present(request);
    ASSERT_EQ(opened_, std::vector<std::string>{request.endSessionRequestURL()->string()});
    // A redirect to a different URL is turned down without ending the flow, so the matching one on
    // the next line is still accepted and outcomes_ holds a single entry.
    EXPECT_FALSE(flow->resumeExternalUserAgentFlowWithURL(url(kRedirect)));
    // Only the state decides the result here. The error parameter does not turn the outcome into a
    // failure; it is handed on in additionalParameters, while state is kept out of them and read
    // through its own accessor.
    EXPECT_TRUE(flow->resumeExternalUserAgentFlowWithURL(
        url(std::string(kPostLogout) + "?error=server_error&state=" + *request.state())));
    ASSERT_EQ(outcomes_.size(), 1u);
    ASSERT_TRUE(outcomes_[0].isSuccess());
    EXPECT_EQ(outcomes_[0].value().state(), request.state());
    EXPECT_EQ(outcomes_[0].value().additionalParameters(), Json({{"error", "server_error"}}));
    const auto read = VLKKeyedArchiver::unarchivedObject<VLKEndSessionResponse>(
        VLKKeyedArchiver::archivedData(outcomes_[0].value()));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, outcomes_[0].value());

    outcomes_.clear();
    const auto mismatched = present(signOutRequest());
    // True means that the flow took the URL as its own, not that the sign-out worked. The wrong
    // state arrives as an error through the callback.
    EXPECT_TRUE(mismatched->resumeExternalUserAgentFlowWithURL(url(std::string(kPostLogout) + "?state=other")));
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].error().domain(), VLKOAuthAuthorizationErrorDomain);
    EXPECT_EQ(outcomes_[0].error().code(), VLKErrorCodeOAuth::clientError);
}

TEST_F(EndSessionTest, CancelAndAMissingEndpointEndTheFlowThroughItsCallback) {
    const auto flow = present(signOutRequest());
    flow->cancel();
    // The second cancel must find the flow already finished, otherwise outcomes_ would hold two
    // entries.
    flow->cancel();
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].error().code(), VLKErrorCode::userCanceledAuthorizationFlow);
    EXPECT_FALSE(outcomes_[0].error().userInfo().contains(platform::Error::kLocalizedDescriptionKey));

    outcomes_.clear();
    opened_.clear();
    // This configuration is given just the authorization and token endpoints, so no end session
    // URL can be built. The caller still gets a flow object back, nothing is opened, and the
    // failure comes through the callback as browserOpenError.
    const auto withoutEndpoint =
        present(signOutRequest(VLKServiceConfiguration(url("https://org.example/authorize"), url("https://org.example/token"))));
    EXPECT_FALSE(withoutEndpoint->request().endSessionRequestURL());
    EXPECT_TRUE(opened_.empty());
    ASSERT_EQ(outcomes_.size(), 1u);
    EXPECT_EQ(outcomes_[0].error().code(), VLKErrorCode::browserOpenError);
}

}  // namespace
}  // namespace velk::oidc
