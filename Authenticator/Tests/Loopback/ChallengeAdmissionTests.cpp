#include "Authenticator/Manager/Loopback/ChallengeAdmission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel {
namespace {

using Standing = IssuerStanding;

TEST(ChallengeAdmissionTest, OrgsNoAccountBelongsToCannotTakeThePlacesKeptForEnrolledOrgs) {
    // Two per issuer, five in all, at most three of them for unenrolled orgs.
    ChallengeAdmission admission(2, 5, 3);
    struct Step {
        const char* issuer;
        Standing standing;
        bool admitted;
    };
    const std::vector<Step> steps{
        {"https://silent-1.example", Standing::unenrolled, true},
        {"https://silent-1.example", Standing::unenrolled, true},
        {"https://silent-1.example", Standing::unenrolled, false},  // over the issuer's bound
        {"https://silent-2.example", Standing::unenrolled, true},
        {"https://silent-3.example", Standing::unenrolled, false},  // over the unenrolled orgs' bound
        {"https://acme.example", Standing::enrolled, true},
        {"https://acme.example", Standing::enrolled, true},
        {"https://acme.example", Standing::enrolled, false},  // over the issuer's bound
        {"https://beta.example", Standing::enrolled, false},  // over the bound in all
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.issuer);
        EXPECT_EQ(admission.admit(step.issuer, step.standing), step.admitted);
    }
    EXPECT_EQ(admission.inFlight(), 5u);
    EXPECT_EQ(admission.unenrolledInFlight(), 3u);

    // An unenrolled place that comes free goes to the next unenrolled challenge; an enrolled one to either.
    admission.release("https://silent-2.example", Standing::unenrolled);
    EXPECT_TRUE(admission.admit("https://silent-3.example", Standing::unenrolled));
    EXPECT_FALSE(admission.admit("https://silent-4.example", Standing::unenrolled));
    admission.release("https://acme.example", Standing::enrolled);
    EXPECT_FALSE(admission.admit("https://silent-4.example", Standing::unenrolled));
    EXPECT_TRUE(admission.admit("https://beta.example", Standing::enrolled));

    // Releasing an issuer with nothing in flight changes nothing.
    admission.release("https://never.example", Standing::unenrolled);
    EXPECT_EQ(admission.inFlight(), 5u);
    EXPECT_EQ(admission.unenrolledInFlight(), 3u);
}

}  // namespace
}  // namespace quarnel
