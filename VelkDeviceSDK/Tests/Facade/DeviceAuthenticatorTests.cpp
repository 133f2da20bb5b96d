// The generic facade: its org configuration, the enrollment inputs it builds, its behaviour before and after a
// failed build, and its base transactions against the fake org (metadata, a push enrollment with CIBA, a push
// challenge answered from a notification response, the deletion).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/DeviceAuthenticator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPClient.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"
#include "VelkDeviceSDK/Tests/Push/PushTestSupport.h"

namespace velk::sdk {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Kind = DeviceAuthenticatorError::Kind;

// Covers the generic facade in three layers. The config tests are plain value checks without a
// fixture. DeviceAuthenticatorTest looks at facades that never become usable, where callback
// operations hand the error to their completion and direct calls throw it.
// DeviceAuthenticatorOrgTest initialises a facade with a real HTTP client and follows one
// enrollment from enrolling through a denied push to its deletion, each step working on the
// enrollment that enrolling returned.
TEST(DeviceAuthenticatorConfigTest, TheOrgIsTheHttpsOriginOfItsHostAndTheKeyIsCustomApp) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://org.example/oauth2/default?x=1#top", "https://org.example"},
        {"org.example", "https://org.example"},
        {"org.example/tenant", "https://org.example"},
        {"http://org.example:8080/x", "https://org.example"},
        {"HTTP://Org.Example", "https://org.example"},
        // Already https: the org is reached on the port it named.
        {"https://org.example:8443/x", "https://org.example:8443"},
        {"https://[::1]:8443/x", "https://[::1]:8443"},
    };
    for (const auto& [given, expected] : rows) {
        SCOPED_TRACE(given);
        const DeviceAuthenticatorConfig config(given, "client-7");
        EXPECT_EQ(config.orgURL.string(), expected);
        EXPECT_EQ(config.authenticatorKey, "custom_app");
        EXPECT_EQ(config.oidcClientId, "client-7");
    }
    for (const char* invalid : {"", "https://", "not a host"}) {
        SCOPED_TRACE(invalid);
        // The constructor itself has to throw, so the config is built inside the try. ADD_FAILURE
        // records a miss without leaving the loop, and the remaining texts are still tried.
        try {
            DeviceAuthenticatorConfig config(invalid, "client-7");
            ADD_FAILURE() << config.orgURL.string();
        } catch (const DeviceAuthenticatorError& error) {
            EXPECT_EQ(error.kind(), Kind::genericError);
            EXPECT_EQ(error.message(), "Invalid organization URL");
        }
    }
}

// Checks the mapping in both directions, so the text and the enumerator cannot drift apart
// unnoticed.
TEST(DeviceAuthenticatorConfigTest, TheConfigKeyIsReadFromExactlyItsText) {
    using ConfigKey = DeviceAuthenticatorConstants::ConfigKey;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(DeviceAuthenticatorConstants::rawValue(ConfigKey::totpKeyStretchingEnabled),
                 "totp_key_stretching_enabled");
    EXPECT_EQ(DeviceAuthenticatorConstants::configKeyFromRawValue("totp_key_stretching_enabled"),
              ConfigKey::totpKeyStretchingEnabled);
    // The lookup is case-sensitive and answers an unknown text with no value instead of an error.
    EXPECT_FALSE(DeviceAuthenticatorConstants::configKeyFromRawValue("TOTP_key_stretching_enabled"));
}

TEST(DeviceAuthenticatorConfigTest, TheEnrollmentTakesTheParametersAndLoginWithCIBAOnlyWhenEnabled) {
    const DeviceAuthenticatorConfig config("https://org.example", "client-7");
    for (const bool ciba : {false, true}) {
        SCOPED_TRACE(ciba);
        // Built anew for each pass, so the CIBA choice of one pass cannot leak into the next.
        EnrollmentParameters parameters(DeviceToken::tokenString("apns-token"));
        parameters.enrollUserVerificationKey(true, BiometricEnrollmentSettings{});
        parameters.setCIBAEnabled(ciba);
        const auto context = DeviceAuthenticator::enrollmentContext("access", config, parameters);
        // The raw value is a set of flags: login alone gives 1, and CIBA adds 2, which makes 3.
        // Login stays in the set either way.
        EXPECT_EQ(context.transactionTypes->rawValue(), ciba ? 3 : 1);
        EXPECT_EQ(context.accessToken, "access");
        // The context carries one credential: with an access token given, the activation token
        // stays empty.
        EXPECT_FALSE(context.activationToken);
        EXPECT_EQ(context.orgHost.string(), "https://org.example");
        EXPECT_EQ(context.authenticatorKey, "custom_app");
        EXPECT_EQ(context.oidcClientId, "client-7");
        EXPECT_FALSE(context.deviceSignals);
        EXPECT_FALSE(context.applicationSignals);
        EXPECT_EQ(context.enrollBiometricKey, true);
        EXPECT_TRUE(context.pushToken == DeviceToken::tokenString("apns-token"));
    }
}

// Adds nothing to its base, but gives these tests their own suite name and serves as the base of
// the org fixture below.
class DeviceAuthenticatorTest : public FacadeTest {};

// Operations with a completion must report the error through it, and calls that return directly
// must throw it. Both carry the same kind and message, which one predicate checks.
TEST_F(DeviceAuthenticatorTest, BeforeInitialisationEveryOperationAnswersNotInitialized) {
    // A local facade on which doInitialize is never called.
    DeviceAuthenticator facade(notifications_);
    const auto isNotInitialized = [](const DeviceAuthenticatorError& error) {
        return error.kind() == Kind::internalError && error.message() == "SDK is not initialized";
    };
    const DeviceAuthenticatorConfig config("org.example", "client-7");
    auto [policy] = onlyOutcome<_VelkAuthenticatorsManager::PolicyResult>(
        [&](auto done) { facade.downloadPolicy(config, "access", done); });
    // ifError is tested before it is dereferenced, so an unexpected success fails the check
    // instead of crashing.
    EXPECT_TRUE(policy.ifError() && isNotInitialized(*policy.ifError()));
    auto [enrollment] = onlyOutcome<_VelkAuthenticatorsManager::EnrollmentResult>(
        [&](auto done) { facade.enroll("access", config, EnrollmentParameters(DeviceToken::empty()), done); });
    EXPECT_TRUE(enrollment.ifError() && isNotInitialized(*enrollment.ifError()));
    // The null enrollment shows that initialisation is checked before the arguments are looked at.
    auto [deletion] = onlyOutcome<std::optional<DeviceAuthenticatorError>>(
        [&](auto done) { facade.deleteEnrollment(nullptr, std::nullopt, done); });
    EXPECT_TRUE(deletion && isNotInitialized(*deletion));
    // Answers false when the call returns normally. An exception of another type is not caught
    // here and fails the test by itself.
    const auto throwsNotInitialized = [&](const auto& call) {
        try {
            call();
        } catch (const DeviceAuthenticatorError& error) {
            return isNotInitialized(error);
        }
        return false;
    };
    EXPECT_TRUE(throwsNotInitialized([&] { facade.allEnrollments(); }));
    EXPECT_TRUE(throwsNotInitialized([&] { facade.parsePushNotification({}, 0); }));
    EXPECT_TRUE(throwsNotInitialized([&] { facade.parsePushNotificationResponse({}, 0); }));
}

TEST_F(DeviceAuthenticatorTest, ABuildWhoseApplicationGroupTheKeychainRefusesFailsAndSaysSo) {
    auto config = std::make_shared<ApplicationConfig>("Quarnel", "1.0", "Z9Z9Z9Z9Z9.group.not.entitled");
    try {
        DeviceAuthenticatorBuilder(config).setLogger(logger_).build();
        // Leaves the test function at once, so the log checks below run only after a failed build.
        FAIL() << "built";
    } catch (const DeviceAuthenticatorError& error) {
        EXPECT_EQ(error.kind(), Kind::storageError) << error.debugDescription();
    }
    std::size_t failures = 0;
    // Counts the entries instead of stopping at the first, because a failure logged twice would be
    // wrong as well.
    for (const auto& entry : logger_->entries()) {
        if (entry.eventName != "Initialize VelkAuthenticator failed") continue;
        ++failures;
        // A missing message becomes an empty string, for which rfind gives npos, so the comparison
        // with 0 fails instead of the access throwing.
        EXPECT_EQ(entry.message.value_or("").rfind("Error: ", 0), 0u);
    }
    EXPECT_EQ(failures, 1u);
    // A failed build must not have touched the notification service.
    EXPECT_EQ(notifications_->requests, 0);
}

// --- Against the fake org ----------------------------------------------------------------------------------------

// One app authenticator under the key "custom_app" with a push method.
constexpr const char* kCustomAppOrgConfig = R"({
  "orgId": "00o-custom-org",
  "tokens": {"Bearer": "user-access-token"},
  "authenticators": {
    "custom_app": [{"id": "aut-custom", "key": "custom_app", "type": "app", "status": "ACTIVE", "name": "Custom",
                    "settings": {"userVerification": "preferred", "oauthClientId": "client-7"},
                    "_links": {"enroll": {"href": "${BASE}/idp/authenticators"}},
                    "_embedded": {"methods": [{"type": "push", "status": "ACTIVE"}]}}]
  },
  "appAuthenticatorConfiguration": {}
})";

// The fake org is shared by the whole suite, while each test gets its own session and facade.
class DeviceAuthenticatorOrgTest : public DeviceAuthenticatorTest {
protected:
    // Releases the org once the suite's last test is done instead of leaving it to static
    // destruction at program exit.
    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        org_.get();
        session_ = platform::HttpSession::create();
        // The client is handed in directly, so the requests go over the session created above,
        // which the control calls share.
        facade_->doInitialize(makeConfig(),
                              std::make_shared<HTTPClient>(session_, logger_, VelkDeviceUserAgent::sdkUserAgent()),
                              logger_);
    }

    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        return controlFakeOrg(*session_, *org_, method, path, body);
    }

    static inline quarnel::testsupport::SuiteResource<FakeOrg> org_{[] { return FakeOrg::start(kCustomAppOrgConfig); }};
    std::shared_ptr<platform::HttpSession> session_;
    // Created by the member initialiser, after the base part that holds notifications_ and before
    // SetUp initialises it.
    std::shared_ptr<DeviceAuthenticator> facade_ = std::make_shared<DeviceAuthenticator>(notifications_);
};

TEST_F(DeviceAuthenticatorOrgTest, EnrollsAPushMethodAnswersADeniedPushAndDeletesAtTheOrg) {
    // The org's own address keeps its port: it is already https.
    const DeviceAuthenticatorConfig config(org_->base() + "/oauth2/default", "client-7");
    // Had the path stayed or the port been dropped, the requests below would miss the fake org, so
    // the test stops here.
    ASSERT_EQ(config.orgURL.string(), org_->base());

    auto [policy] = onlyOutcome<_VelkAuthenticatorsManager::PolicyResult>(
        [&](auto done) { facade_->downloadPolicy(config, kAccessToken, done); });
    ASSERT_FALSE(policy.ifError()) << policy.ifError()->debugDescription();

    EnrollmentParameters parameters(DeviceToken::tokenString("push-token"));
    // Needed for the rest of the test: it puts CIBA beside LOGIN in the enroll request, and the
    // push further down is a CIBA transaction.
    parameters.setCIBAEnabled(true);
    auto [enrolled] = onlyOutcome<_VelkAuthenticatorsManager::EnrollmentResult>(
        [&](auto done) { facade_->enroll(kAccessToken, config, parameters, done); });
    ASSERT_FALSE(enrolled.ifError()) << enrolled.ifError()->debugDescription();
    const auto enrollment = enrolled.value();
    ASSERT_EQ(facade_->allEnrollments().size(), 1u);

    // Looks through all recorded exchanges and keeps the last match. The target must be equal, not
    // just begin alike, so requests to longer paths under it are left out.
    std::optional<Json> enrollRequest;
    for (const auto& exchange : org_->records()) {
        if (exchange.method == "POST" && exchange.target == "/idp/authenticators") {
            enrollRequest = Json::parse(exchange.body);
        }
    }
    ASSERT_TRUE(enrollRequest);
    EXPECT_EQ((*enrollRequest)["methods"][0]["capabilities"]["transactionTypes"], Json::array({"LOGIN", "CIBA"}));

    // A push for the enrollment, denied from the notification: the denial is applied and signed.
    Json claims{{"method", "push"},
                {"authenticatorEnrollmentId", enrollment->enrollmentId()},
                {"challengeContext", Json{{"transactionType", "CIBA"}}}};
    // The org mints the challenge itself, with the new enrollment's id in its claims, so that it
    // can later check the answer against it.
    const auto minted =
        control("POST", "/test/challenges", {{"claims", claims}, {"typ", PushChallenge::kPushBindJWTType}});
    // Copies the payload pair by pair into the notification, the form in which the facade parses
    // it.
    platform::Notification notification{"request-1", {}};
    for (const auto& [key, value] : pushPayload(minted["token"])) notification.userInfo.emplace_back(key, value);
    // The button's identifier alone decides the user's response: "DENY_BUTTON" yields userDenied
    // without a question to the user.
    const auto challenge = facade_->parsePushNotificationResponse({notification, "DENY_BUTTON"}, 60);
    EXPECT_EQ(challenge->userResponse(), PushChallengeUserResponse::userDenied);
    EXPECT_EQ(challenge->transactionType().rawValue(), TransactionType::CIBA.rawValue());
    // The steps are simply passed on, with no choice made here; the denial comes from the
    // notification response.
    auto [answered] = onlyOutcome<std::optional<DeviceAuthenticatorError>>(
        [&](auto done) { challenge->resolve([](auto step) { step->process(); }, done); });
    ASSERT_FALSE(answered) << answered->debugDescription();
    // The last verification belongs to the answer just sent.
    const auto verification = control("GET", "/test/verifications").back();
    EXPECT_TRUE(verification["ok"]) << verification.dump();
    // A denial is still a signed answer: the org verifies it like a consent and reads the refusal
    // from this claim.
    EXPECT_EQ(verification["claims"]["challengeResponseContext"]["userConsent"], "DENIED_CONSENT_PROMPT");
    EXPECT_EQ(verification["claims"]["challengeResponseContext"]["transactionType"], "CIBA");

    auto [deleted] = onlyOutcome<std::optional<DeviceAuthenticatorError>>(
        [&](auto done) { facade_->deleteEnrollment(enrollment, std::string(kAccessToken), done); });
    ASSERT_FALSE(deleted) << deleted->debugDescription();
    // The successful deletion also removes the local copy, not just the org's record.
    EXPECT_TRUE(facade_->allEnrollments().empty());
}

}  // namespace
}  // namespace velk::sdk
