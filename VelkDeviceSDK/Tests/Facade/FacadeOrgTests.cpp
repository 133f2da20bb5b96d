// The facade against the fake org with real device keys: enroll, update, user verification on and off, the two
// removals, the local-only removal, the metadata download's credentials and the policy refresh.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;

// Takes enrollments through their life at the fake org. The three helpers updated, removed and
// policy run one facade operation and reduce its completion to the result. Tests then compare that
// result with the request the org received, the status it gave and what the store holds. Exchanges
// are handed out once, so a test reads them between steps to keep the counts apart. presence_
// records how often the user was asked, which shows whether a signature needed the
// user-verification key.
class FacadeOrgTest : public FakeOrgFacadeTest {
protected:
    template <class Start>
    static VelkAuthenticator::EnrollmentResult updated(Start&& start) {
        return std::get<0>(onlyOutcome<VelkAuthenticator::EnrollmentResult>(std::forward<Start>(start)));
    }
    template <class Start>
    static std::optional<DeviceAuthenticatorError> removed(Start&& start) {
        return std::get<0>(onlyOutcome<std::optional<DeviceAuthenticatorError>>(std::forward<Start>(start)));
    }
    template <class Start>
    static VelkAuthenticator::PolicyResult policy(Start&& start) {
        return std::get<0>(onlyOutcome<VelkAuthenticator::PolicyResult>(std::forward<Start>(start)));
    }

    // Whether the request of the exchange registers a user-verification key for some method.
    static bool registersUserVerificationKey(const Exchange& exchange) {
        // A body that is not JSON, or one without "methods", throws and so fails the test, instead
        // of passing for a request without a key.
        const auto request = nlohmann::json::parse(exchange.body);
        for (const auto& method : request.at("methods")) {
            // Both contains checks come before the indexing, because operator[] on a const JSON
            // object requires the key to exist. A null under "userVerification" registers nothing,
            // hence the test for an object.
            if (method.contains("keys") && method["keys"].contains("userVerification") &&
                method["keys"]["userVerification"].is_object()) {
                return true;
            }
        }
        return false;
    }
};

// Follows one enrollment through an update, a refused removal and an accepted one. The local copy
// may go only after the org has agreed.
TEST_F(FacadeOrgTest, EnrollsUpdatesAndRemovesWithTheAccessTokenAtTheOrgFirst) {
    const auto enrollment = enroll();
    EXPECT_NE(stored(enrollment->enrollmentId()), nullptr);
    EXPECT_EQ(enrollment->organization().id, "00o-fake-org");

    const auto parameters =
        QuarnelEnrollmentParameters::withAccessToken(orgURL(), kAccessToken, DeviceSignals("Renamed"), std::nullopt);
    const auto result = updated([&](auto done) { facade_->updateEnrollment(enrollment, *parameters, done); });
    ASSERT_FALSE(result.isFailure()) << result.error().debugDescription();
    auto exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    // Only the last exchange is checked, as the update may send other requests before its PUT.
    EXPECT_EQ(exchanges.back().method, "PUT");
    EXPECT_EQ(exchanges.back().target, "/idp/authenticators/" + enrollment->enrollmentId());
    EXPECT_EQ(exchanges.back().header("Authorization"), std::string("Bearer ") + kAccessToken);

    // The org refuses first: the enrollment stays on the device.
    refuseNext("DELETE", "/idp/authenticators/", 401, "E0000011");
    // This refusal is not one of those that remove the enrollment locally, so the error reaches
    // the caller and the copy stays.
    EXPECT_TRUE(removed([&](auto done) { facade_->removeEnrollment(enrollment, kAccessToken, done); }));
    EXPECT_NE(stored(enrollment->enrollmentId()), nullptr);

    // The queued refusal applied to one request, so the same call now reaches the org's normal
    // handling.
    EXPECT_FALSE(removed([&](auto done) { facade_->removeEnrollment(enrollment, kAccessToken, done); }));
    exchanges = newExchanges();
    // The refused DELETE and the accepted one, both sent since the exchanges were last read after
    // the update.
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges.back().method, "DELETE");
    EXPECT_EQ(exchanges.back().status, 204);
    EXPECT_EQ(stored(enrollment->enrollmentId()), nullptr);
}

// The same removal is run twice without an access token, once with user verification on and once
// with it off. Only the first may ask the user.
TEST_F(FacadeOrgTest, UserVerificationOnAndOffAndARemovalSignedByTheDevice) {
    const auto enrollment = enroll();
    auto result = updated([&](auto done) {
        facade_->turnOnUserVerification(enrollment, {}, kAccessToken, DeviceSignals("Test machine"), done);
    });
    ASSERT_FALSE(result.isFailure()) << result.error().debugDescription();
    auto exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_TRUE(registersUserVerificationKey(exchanges.back()));
    EXPECT_TRUE(stored(enrollment->enrollmentId())->userVerificationEnabled());

    // Without an access token the removal speaks with the enrollment's own token, signed with the
    // user-verification key, so the user is asked.
    const auto asked = presence_->evaluations().size();
    EXPECT_FALSE(removed([&](auto done) { facade_->removeEnrollment(result.value(), done); }));
    exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].status, 204) << "the org verified the device's token";
    // Only the scheme is compared, because the signed token after it differs from run to run.
    EXPECT_EQ(exchanges[0].header("Authorization")->rfind("TKWS ", 0), 0u);
    EXPECT_GT(presence_->evaluations().size(), asked);
    EXPECT_EQ(stored(enrollment->enrollmentId()), nullptr);

    // Off again, on a fresh enrollment.
    const auto second = enroll();
    // The second enrollment needs a user-verification key first, or turning it off would change
    // nothing.
    ASSERT_FALSE(updated([&](auto done) {
                     facade_->turnOnUserVerification(second, {}, kAccessToken, DeviceSignals("Test machine"), done);
                 }).isFailure());
    // Drops the exchanges of enabling, so that the next read holds those of disabling.
    newExchanges();
    result = updated([&](auto done) {
        facade_->turnOffUserVerification(second, kAccessToken, DeviceSignals("Test machine"), done);
    });
    ASSERT_FALSE(result.isFailure()) << result.error().debugDescription();
    exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    // The PUT that turns it off must not carry the key, and the stored enrollment has to agree
    // with what the org was told.
    EXPECT_FALSE(registersUserVerificationKey(exchanges.back()));
    EXPECT_FALSE(stored(second->enrollmentId())->userVerificationEnabled());

    // Signed with the proof-of-possession key now: nobody is asked.
    const auto before = presence_->evaluations().size();
    EXPECT_FALSE(removed([&](auto done) { facade_->removeEnrollment(result.value(), done); }));
    // Equality with the earlier count shows that no prompt appeared during this removal.
    EXPECT_EQ(presence_->evaluations().size(), before);
}

// The purely local way out: it has no completion to wait for, and the org is not told.
TEST_F(FacadeOrgTest, RemovingFromTheDeviceOnlySendsNothing) {
    const auto enrollment = enroll();
    facade_->removeEnrollmentFromDevice(enrollment);
    EXPECT_EQ(stored(enrollment->enrollmentId()), nullptr);
    EXPECT_TRUE(newExchanges().empty());
}

// Pins the precedence of the credentials by the header the org receives.
TEST_F(FacadeOrgTest, TheMetadataDownloadSendsTheAccessTokenElseTheActivationTokenElseNothing) {
    struct Case {
        std::optional<std::string> accessToken;
        std::optional<std::string> activationToken;
        std::string authorization;
        bool downloaded;
    };
    // The first row gives both tokens and the access token wins. The activation token travels
    // under its own scheme, "VTDT". With neither, the header is "Basic " with nothing after it,
    // and the download fails.
    const std::vector<Case> cases = {
        {kAccessToken, kActivationToken, std::string("Bearer ") + kAccessToken, true},
        {kAccessToken, std::nullopt, std::string("Bearer ") + kAccessToken, true},
        {std::nullopt, kActivationToken, std::string("VTDT ") + kActivationToken, true},
        {std::nullopt, std::nullopt, "Basic ", false},
    };
    for (const auto& testCase : cases) {
        const auto result = policy([&](auto done) {
            facade_->fetchMetadata(orgURL(), "quarnel", testCase.accessToken, testCase.activationToken, done);
        });
        const auto exchanges = newExchanges();
        // Holds for the last row too: a download without credentials is still sent, and it is the
        // org that turns it down.
        ASSERT_EQ(exchanges.size(), 1u) << testCase.authorization;
        EXPECT_EQ(exchanges[0].header("Authorization"), testCase.authorization);
        EXPECT_EQ(result.isFailure(), !testCase.downloaded) << testCase.authorization;
        // A failed result has no policy to read, so the row without credentials ends here.
        if (testCase.downloaded) {
            // The result is typed by the protocol; the metadata can be read only through the
            // concrete policy.
            const auto downloaded = std::dynamic_pointer_cast<AuthenticatorPolicy>(result.value());
            ASSERT_NE(downloaded, nullptr);
            EXPECT_EQ(downloaded->metadata().id, "aut1");
            EXPECT_TRUE(downloaded->hasMethod(MethodType::signedNonceMethod));
        }
    }
}

// An outdated policy is planted first, so that a refresh which fetched but did not store would be
// noticed.
TEST_F(FacadeOrgTest, APolicyRefreshStoresTheOrgsPolicy) {
    const auto enrollment = enroll();
    const auto storage = facade_->authenticatorsManager()->storageManager();
    // An outdated policy: no methods at all.
    auto outdated =
        std::dynamic_pointer_cast<AuthenticatorPolicy>(storage->authenticatorPolicyForOrgId("00o-fake-org"));
    ASSERT_NE(outdated, nullptr);
    // Keeps the org's metadata and empties just the method list, stored under the same org id so
    // that it replaces the current policy.
    storage->storeAuthenticatorPolicy(
        std::make_shared<AuthenticatorPolicy>(outdated->metadata(), std::nullopt, std::vector<AuthenticatorMethod>{}),
        "00o-fake-org");
    // Confirms the starting point: without it, finding the push method at the end could be a
    // leftover from enrolling.
    EXPECT_FALSE(facade_->storedPolicy("00o-fake-org")->hasMethod(MethodType::pushMethod));

    // This overload takes an enrollment instead of tokens and signs the request with the device's
    // own keys, hence the "TKWS" scheme below.
    const auto result = policy([&](auto done) { facade_->fetchMetadata(enrollment, done); });
    ASSERT_FALSE(result.isFailure()) << result.error().debugDescription();
    const auto exchanges = newExchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].status, 200) << "the org verified the device's token";
    EXPECT_EQ(exchanges[0].header("Authorization")->rfind("TKWS ", 0), 0u);
    // Read through the stored policy and not from the returned result, since it is the storing
    // that is under test.
    EXPECT_TRUE(facade_->storedPolicy("00o-fake-org")->hasMethod(MethodType::pushMethod));
    EXPECT_TRUE(facade_->storedPolicy("00o-fake-org")->isMethodActive(MethodType::signedNonceMethod));
}

}  // namespace
}  // namespace velk::sdk
