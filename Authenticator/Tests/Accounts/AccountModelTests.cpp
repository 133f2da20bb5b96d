/*
 * Checks the two value types of the account model. VelkAccount is built from an org record, a user
 * record and an image decoder, and derives from them the host to use, the decoded logo and whether
 * user verification is required. EnrollmentError gives each kind a fixed code, reason and optional
 * message key, and translates errors thrown by the device SDK into those kinds, logging each one
 * it translates. Most tests are tables whose case name or kind is printed on failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using velk::sdk::UserVerificationPolicySetting;

// The order of choice is a non-empty enrollment URL, then the vanity host if the user uses it and
// it is not empty, then the org's own host. An empty string counts as absent at each step: with
// enrollment URL "" and vanity on, the result is "login.acme.com".
TEST(VelkAccountTest, OrgHostFollowsVanityAndEnrollmentURL) {
    struct Case {
        const char* name;
        bool usesVanityOrg;
        std::string vanityOrgHost;
        std::optional<std::string> enrollmentURL;
        std::string expected;
    };
    const Case cases[] = {
        {"plain org", false, "login.acme.com", std::nullopt, "acme.example.com"},
        {"vanity", true, "login.acme.com", std::nullopt, "login.acme.com"},
        {"vanity without a vanity host", true, "", std::nullopt, "acme.example.com"},
        {"enrollment URL wins over vanity", true, "login.acme.com", "acme.example.com/start", "acme.example.com/start"},
        {"empty enrollment URL is none", true, "login.acme.com", "", "login.acme.com"},
    };
    for (const auto& c : cases) {
        auto org = makeOrg("00o1", "acme.example.com");
        org.vanityOrgHost = c.vanityOrgHost;
        auto user = makeUser("00u1");
        user.usesVanityOrg = c.usesVanityOrg;
        user.enrollmentURL = c.enrollmentURL;
        const VelkAccount account(org, user, PngHeaderDecoder());
        EXPECT_EQ(account.orgHost(), c.expected) << c.name;
        // The accessor returns the stored value unchanged. An empty URL that orgHost passes over
        // still comes back as an empty string, not as nullopt.
        EXPECT_EQ(account.enrollmentUrl(), c.enrollmentURL) << c.name;
    }
}

// The logo is kept twice, as a decoded image and as the original bytes, and both are checked.
TEST(VelkAccountTest, CopiesTheRecordsAndDecodesTheLogo) {
    auto org = makeOrg("00o1", "acme.example.com");
    org.orgLogo = tinyPng();
    org.uvSetting = UserVerificationPolicySetting::fromText("REQUIRED");
    auto user = makeUser("00u1");
    user.hasUserVerificationKey = true;

    const VelkAccount account(org, user, PngHeaderDecoder());

    EXPECT_EQ(account.userId(), "00u1");
    EXPECT_EQ(account.userName(), "00u1 name");
    EXPECT_EQ(account.userEmail(), "00u1@example.com");
    EXPECT_TRUE(account.hasUserVerificationKey());
    EXPECT_EQ(account.orgId(), "00o1");
    ASSERT_FALSE(account.orgLogo().isEmpty());
    EXPECT_EQ(account.orgLogo().content()->width(), 1);
    EXPECT_EQ(account.orgLogoData(), tinyPng());
    EXPECT_TRUE(account.isUVRequired());
    // Nothing here sets this: a new account counts as the only one until told otherwise.
    EXPECT_TRUE(account.isTheOnlyAccount());
}

// Bytes that cannot be decoded, here the start of an HTML page, must not make construction fail.
// The image is empty, and the raw bytes remain available.
TEST(VelkAccountTest, LogoBytesThatAreNoImageGiveTheEmptyImageAndStayKept) {
    auto org = makeOrg("00o1", "acme.example.com");
    org.orgLogo = platform::Bytes{'<', 'h', 't', 'm', 'l', '>'};
    const VelkAccount account(org, makeUser("00u1"), PngHeaderDecoder());
    EXPECT_TRUE(account.orgLogo().isEmpty());
    EXPECT_EQ(account.orgLogoData(), org.orgLogo);
}

// The setting has to match as a whole: "REQUIRED_LATER" begins with the required text but does not
// require verification, and neither does a missing setting.
TEST(VelkAccountTest, OnlyAStoredRequiredSettingRequiresUserVerification) {
    const std::optional<UserVerificationPolicySetting> settings[] = {
        std::nullopt, UserVerificationPolicySetting::fromText("preferred"),
        UserVerificationPolicySetting::fromText("REQUIRED_LATER")};
    for (const auto& setting : settings) {
        auto org = makeOrg("00o1", "acme.example.com");
        org.uvSetting = setting;
        VelkAccount account(org, makeUser("00u1"), PngHeaderDecoder());
        EXPECT_FALSE(account.isUVRequired()) << (setting ? setting->text() : "none");
        // The flag can be changed on the account after construction, whatever the org record said.
        account.setIsUVRequired(true);
        EXPECT_TRUE(account.isUVRequired());
    }
}

TEST(EnrollmentErrorTest, CasesCarryTheirCodeReasonAndMessageKey) {
    using Kind = EnrollmentError::Kind;
    struct Case {
        Kind kind;
        std::int64_t code;
        const char* reason;
        // nullopt means the kind has no message to present, as when the user cancels the sign-in.
        std::optional<std::string> messageKey;
    };
    // The codes are spelled out as numbers so that reordering or inserting kinds cannot shift them
    // unnoticed. Kinds may share a message key, as the two URL errors do, but not a code.
    const Case cases[] = {
        {Kind::URL_PARSE_ERROR, 0, "Url parse error", "weCouldntFindYourSignInURL"},
        {Kind::BAD_URL, 1, "bad url", "weCouldntFindYourSignInURL"},
        {Kind::OIDC_SDK_CANNOT_INITIALIZE, 4, "cannot initialize oidc sdk", "somethingWentWrongPleaseTryAgain"},
        {Kind::OIDC_USER_CANCELLED, 5, "oidc user cancelled", std::nullopt},
        {Kind::OIDC_ID_TOKEN_PAYLOAD_INVALID, 7, "oidc id token payload invalid", "somethingWentWrongPleaseTryAgain"},
        {Kind::KPZ_PIPELINE_NOT_ENABLED, 9, "kpz pipeline not enabled",
         "yourOrganizationDoesntSupportQuarnelForMacOSContactYourITAdministrator"},
        {Kind::DUPLICATE_USER, 16, "user already has an existing enrollment", "youveAlreadyAddedThatAccount"},
        {Kind::INVALID_ACCOUNT, 17, "invalid account",
         "yourDeviceOrAccountWasInvalidatedForUseOnQuarnelIfThisIsUnexpectedContactYourAdministratorForHelp"},
    };
    for (const auto& c : cases) {
        const EnrollmentError error(c.kind);
        EXPECT_EQ(error.domain(), EnrollmentError::kDomain);
        EXPECT_EQ(error.code(), c.code) << toString(c.kind);
        EXPECT_EQ(error.reason(), c.reason);
        EXPECT_EQ(error.description(), c.reason);
        EXPECT_EQ(error.presentableMessageKey(), c.messageKey) << toString(c.kind);
    }
}

// Without a code the error carries no server model at all, which stands for a response without an
// error body. That differs from a model whose code is unknown, though both map to the same kind.
velk::sdk::DeviceAuthenticatorError serverFailure(std::optional<std::string> code) {
    std::optional<velk::sdk::ServerAPIErrorModel> model;
    if (code) {
        // The optional needs a model in it before its errorCode can be assigned.
        model.emplace();
        model->errorCode = velk::sdk::ServerErrorCode::fromRawValue(*code);
    }
    return velk::sdk::DeviceAuthenticatorError::serverAPIError(nullptr, model);
}

// Server errors are told apart by their code, and other SDK errors by their case. Whatever has no
// mapping of its own falls back to UNKNOWN_API_ERROR_CODE for server errors and to
// GENERIC_ENROLLMENT_ERROR for the rest.
TEST(EnrollmentErrorTest, DeviceSDKErrorsMapByCaseAndServerCode) {
    using Kind = EnrollmentError::Kind;
    using velk::sdk::DeviceAuthenticatorError;
    struct Case {
        const char* name;
        // Held through the base class so that one table can mix SDK errors with a foreign
        // exception. The mapping receives a std::exception reference and has to find the real type
        // itself.
        std::shared_ptr<std::exception> error;
        Kind expected;
    };
    const auto sdk = [](DeviceAuthenticatorError error) { return std::make_shared<DeviceAuthenticatorError>(error); };
    // Three of the suspended or deleted codes share ILLEGAL_DEVICE_STATE, but a deleted
    // enrollment, E0000154, is handled like an unrecognised code.
    const Case cases[] = {
        {"user suspended", sdk(serverFailure("E0000155")), Kind::ILLEGAL_DEVICE_STATE},
        {"device suspended", sdk(serverFailure("E0000152")), Kind::ILLEGAL_DEVICE_STATE},
        {"user deleted", sdk(serverFailure("E0000156")), Kind::ILLEGAL_DEVICE_STATE},
        {"biometric key required", sdk(serverFailure("E0000158")), Kind::COMPLIANCE_BIOMETRIC_KEY_REQUIRED},
        {"enrollment deleted", sdk(serverFailure("E0000154")), Kind::UNKNOWN_API_ERROR_CODE},
        {"unknown code", sdk(serverFailure("E9999999")), Kind::UNKNOWN_API_ERROR_CODE},
        {"no error body", sdk(serverFailure(std::nullopt)), Kind::UNKNOWN_API_ERROR_CODE},
        {"no methods", sdk(DeviceAuthenticatorError::noVerificationMethodsToEnroll()),
         Kind::ORG_DOES_NOT_SUPPORT_ENROLLABLE_FACTORS},
        {"generic", sdk(DeviceAuthenticatorError::genericError("Signal collection failed")),
         Kind::GENERIC_ENROLLMENT_ERROR},
        {"push", sdk(DeviceAuthenticatorError::pushNotRecognized()), Kind::GENERIC_ENROLLMENT_ERROR},
        {"not the SDK's", std::make_shared<std::runtime_error>("disk on fire"), Kind::GENERIC_ENROLLMENT_ERROR},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
        EXPECT_EQ(EnrollmentError::fromDeviceAuthenticatorError(*c.error, log).kind(), c.expected) << c.name;
        // Each translation logs exactly one error, foreign exceptions included. The assertion
        // stops the test here because front() on an empty list would be undefined.
        ASSERT_EQ(log->count(), 1u) << c.name;
        EXPECT_EQ(log->entries().front().eventName, "Enrollment");
        EXPECT_EQ(log->entries().front().level, velk::logger::VelkLoggerLogLevel::error);
    }
}

// The message keeps the SDK's case name and its quoted text, detail that the resulting kind alone
// no longer carries.
TEST(EnrollmentErrorTest, TheLogLineIsTheSDKErrorsPrintedForm) {
    auto log = std::make_shared<velk::logger::testing::RecordingLogger>();
    (void)EnrollmentError::fromDeviceAuthenticatorError(
        velk::sdk::DeviceAuthenticatorError::genericError("Signal collection failed"), log);
    EXPECT_EQ(log->entries().front().message, std::string("genericError(\"Signal collection failed\")"));
}

}  // namespace
}  // namespace quarnel
