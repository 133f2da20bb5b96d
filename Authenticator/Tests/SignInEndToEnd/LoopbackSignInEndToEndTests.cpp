// A sign-in page in Debian's headless Chromium posts challenges that the fake org minted with PyJWT to the loopback
// server; the real handler, flow, authentication manager and device SDK answer them for the account enrolled at
// the org, and the org checks each signed answer with PyJWT.

#include "Authenticator/Tests/SignInEndToEnd/LoopbackSignInHarness.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace quarnel {
namespace {

using Json = nlohmann::json;
using testing::LoopbackSignInHarness;
using testing::LoopbackSignInSuite;

class LoopbackSignInEndToEndTest : public LoopbackSignInSuite {};

TEST_F(LoopbackSignInEndToEndTest, ThePageReads200AndTheOrgAcceptsTheSignedAnswer) {
    const auto silent = harness_->mint({{"userMediation", "NONE"}});
    const auto asking = harness_->mint({{"userMediation", "REQUIRED"}});

    const auto results = harness_->postFromPage(
        {silent["token"].get<std::string>(), asking["token"].get<std::string>()}, harness_->answerConfirmation(true));

    EXPECT_EQ(results, Json::parse(R"([{"status":200},{"status":200}])")) << harness_->logText();
    EXPECT_EQ(harness_->confirmationsAnswered, 1) << "only the sign-in that requires it asks";
    for (const auto& minted : {silent, asking}) {
        const auto verification = harness_->verificationOf(minted);
        ASSERT_FALSE(verification.is_null()) << minted["claims"]["userMediation"];
        EXPECT_TRUE(verification["ok"].get<bool>()) << verification.dump();
        EXPECT_EQ(verification["enrollmentId"], harness_->world.enrollmentId);
        EXPECT_EQ(verification["claims"]["nonce"], minted["claims"]["nonce"]);
    }
    // The window is back where it was when the sign-ins came in.
    EXPECT_EQ(harness_->screens->names(), std::vector<std::string>{LoopbackSignInHarness::kRootScreen});
}

TEST_F(LoopbackSignInEndToEndTest, AnExpiredChallengeAndAnOrgWithoutAccountReadBadRequest) {
    harness_->setInlineEnrollment("Disabled");
    const auto past = static_cast<long long>(std::time(nullptr)) - 3600;
    const auto expired = harness_->mint({{"userMediation", "NONE"}, {"iat", past}, {"nbf", past}, {"exp", past + 300}});
    const auto unknownOrg = harness_->mint({{"userMediation", "NONE"}, {"orgId", "00o-unknown"}});

    const auto results =
        harness_->postFromPage({expired["token"].get<std::string>(), unknownOrg["token"].get<std::string>()},
                               harness_->answerConfirmation(true));

    EXPECT_EQ(results, Json::parse(R"([{"status":400},{"status":400}])")) << harness_->logText();
    EXPECT_EQ(harness_->confirmationsAnswered, 0);
    EXPECT_TRUE(harness_->verificationOf(expired).is_null()) << "nothing is signed for an expired challenge";
    EXPECT_TRUE(harness_->verificationOf(unknownOrg).is_null());
    EXPECT_TRUE(harness_->log->waitFor(
        "Handle CUS", "CUS auth invoked but no matching account found and inline enrollment disabled"));
    EXPECT_EQ(harness_->screens->names(), std::vector<std::string>{LoopbackSignInHarness::kRootScreen});
}

}  // namespace
}  // namespace quarnel
