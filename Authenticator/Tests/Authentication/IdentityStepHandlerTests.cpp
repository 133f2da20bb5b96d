// The identity-step handler: which account a challenge is answered with, the org's default account, how each kind
// of step reaches the caller, and the device signals with a management hint that the org's own checker accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Tests/Authentication/AuthenticationTestSupport.h"
#include "Authenticator/Tests/Storage/StorageTestSupport.h"
#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/TestIdentities.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/Keychain.h"
#include "Platform/KeychainStore.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepUserConsent.h"
#include "VelkDeviceSDK/Sources/RemediationStepUserVerification.h"
#include "VelkDeviceSDK/Sources/SignedNonceChallenge.h"

namespace quarnel {
namespace {

using namespace quarnel::testing;
using velk::logger::VelkLoggerLogLevel;
using velk::sdk::VelkRequestedDeviceSignals;

constexpr const char* kOrg = "00o-org";

// How a step was answered: through its default, or with a choice (the user id of the enrollment, "" for none).
struct StepAnswer {
    bool processed = false;
    // Three outcomes: empty when the choice callback never ran, "" when it ran with a null
    // enrollment, otherwise the user id.
    std::optional<std::string> selected;
};

struct Account {
    std::string userId;
    std::string userName;
    std::string userEmail;
    std::string orgId = kOrg;
};

struct SelectionCase {
    const char* name;
    std::vector<Account> accounts;   // as the enrollment manager lists them
    // Offered by the step itself; enrolled below is what the wrapper can look up, and the two can
    // differ.
    std::vector<std::string> found;  // users of the enrollments the SDK found
    std::optional<std::string> loginHint;
    std::optional<std::string> storedDefault;
    std::vector<std::string> enrolled;  // users the device-SDK wrapper has an enrollment of
    StepAnswer expected;
    std::vector<std::string> infoLog;
    // None means unchanged from storedDefault, not that the default is gone.
    std::optional<std::string> defaultAfter;
};

// Runs each row through a fresh fixture and one select-account step. The rows pin the order of
// decisions: with no enrollment found the step is left to its default; then a hint decides, even
// when one enrollment was found; then a single found enrollment is taken; then the stored default;
// and last the first account of the org. A hint that matches nobody answers with no enrollment,
// while one that matches two accounts is dropped and the first account is taken.
TEST(IdentityStepHandlerTest, SelectionFollowsTheHintThenTheDefaultThenTheFirstAccount) {
    const std::vector<Account> janeAndJohn = {{"u1", "jane", "Jane.Doe@Example.com"},
                                              {"u2", "jsmith@example.com", "john.smith@corp.com"}};
    const std::vector<std::string> both = {"u1", "u2"};
    const std::string oneMatch = "Login hint is provided and one matched account found";
    const std::string noMatch = "Login hint is provided but no matched account, return nil";
    const std::string madeDefault = "Set the random account selected as default account";
    // The text says random, but the rows that expect it also expect u1, the first account in the
    // list.
    const std::string firstAccount = "No login hint, no default account, select a random account";
    const std::string useDefault = "No login hint, select the default account";
    // Rows to know before a change: an empty hint is still a hint and matches the user name @@,
    // whose part before the first @ is empty. One found enrollment is answered even though the
    // wrapper has none, but not when the org has no account. A stored default u3 that belongs to
    // none of the accounts is replaced by u1. With two found and one account in the org, u1 is
    // chosen but not stored as the default; with two accounts it is stored.
    const std::vector<SelectionCase> cases = {
        {"the SDK found nothing", janeAndJohn, {}, "jane", std::nullopt, both, {true, std::nullopt}, {}, {}},
        {"a hint with @ in mixed case",
         janeAndJohn,
         both,
         "JANE.DOE@example.COM",
         std::nullopt,
         both,
         {false, "u1"},
         {oneMatch},
         {}},
        {"a hint without @ names the part before it",
         janeAndJohn,
         both,
         "JSmith",
         std::nullopt,
         both,
         {false, "u2"},
         {oneMatch},
         {}},
        {"a hint without @ names a user name without one",
         janeAndJohn,
         both,
         "Jane",
         std::nullopt,
         both,
         {false, "u1"},
         {oneMatch},
         {}},
        {"a hint that matches no account, one enrollment found",
         janeAndJohn,
         {"u1"},
         "nobody",
         std::nullopt,
         both,
         {false, ""},
         {noMatch},
         {}},
        {"an empty hint counts as a hint", janeAndJohn, both, "", std::nullopt, both, {false, ""}, {noMatch}, {}},
        {"an empty hint matches a name made of @ only",
         {{"u1", "jane", "jane@example.com"}, {"u2", "@@", "john@example.com"}},
         both,
         "",
         std::nullopt,
         both,
         {false, "u2"},
         {oneMatch},
         {}},
        {"an account of another org does not match",
         {{"u1", "jane", "jane@example.com", "00o-other"}, {"u2", "john", "john@example.com"}},
         {"u2"},
         "jane",
         std::nullopt,
         both,
         {false, ""},
         {noMatch},
         {}},
        {"a hint matching two accounts decides nothing",
         {{"u1", "jane", "jane@example.com"}, {"u2", "jane@other.com", "j@example.com"}},
         both,
         "jane",
         std::nullopt,
         both,
         {false, "u1"},
         {madeDefault, firstAccount},
         "u1"},
        {"one enrollment found", janeAndJohn, {"u2"}, std::nullopt, std::nullopt, {}, {false, "u2"}, {}, {}},
        {"one enrollment found, no account of the org",
         {{"u9", "x", "x@example.com", "00o-other"}},
         {"u2"},
         std::nullopt,
         std::nullopt,
         both,
         {false, ""},
         {},
         {}},
        {"the stored default", janeAndJohn, both, std::nullopt, "u2", both, {false, "u2"}, {useDefault}, "u2"},
        {"a stored default without its enrollment",
         janeAndJohn,
         both,
         std::nullopt,
         "u3",
         both,
         {false, "u1"},
         {madeDefault, firstAccount},
         "u1"},
        {"two found, one account of the org",
         {{"u1", "jane", "jane@example.com"}},
         both,
         std::nullopt,
         std::nullopt,
         both,
         {false, "u1"},
         {firstAccount},
         {}},
        {"two found, no account of the org",
         {{"u9", "x", "x@example.com", "00o-other"}},
         both,
         std::nullopt,
         std::nullopt,
         both,
         {false, ""},
         {"No login hint, no local account found, return nil"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, as stored defaults, log entries and the reload count live in the
        // fixture and would leak into the next row.
        IntakeFixture fixture;
        for (const auto& account : c.accounts) {
            fixture.enrollmentManager->accounts.push_back(
                makeAccount(account.userId, account.userName, account.userEmail, account.orgId));
        }
        for (const auto& userId : c.enrolled) fixture.devicesSDK->enrollments.push_back(makeEnrollment(userId));
        auto org = makeOrg(kOrg, "https://org.example.com");
        org.defaultAccountUserId = c.storedDefault;
        fixture.orgs->storeOrg(kOrg, org, nullptr);
        velk::sdk::RemediationStepSelectAccount::Enrollments found;
        // Separate objects from those given to the wrapper, even for the same user, so answers
        // here are compared by user id.
        for (const auto& userId : c.found) found.push_back(makeEnrollment(userId));

        StepAnswer answer;
        // Both callbacks write into the local answer, which is read as soon as
        // handleIdentityStep() returns, so the handler has to answer before it returns.
        auto step = std::make_shared<velk::sdk::RemediationStepSelectAccount>(
            found, c.loginHint, fixture.log, [&answer] { answer.processed = true; },
            [&answer](std::shared_ptr<velk::sdk::AuthenticatorEnrollmentProtocol> chosen) {
                answer.selected = chosen ? chosen->user().id : "";
            });
        fixture.handler()->handleIdentityStep(step, {});

        EXPECT_EQ(answer.processed, c.expected.processed);
        EXPECT_EQ(answer.selected, c.expected.selected);
        EXPECT_EQ(fixture.logged(VelkLoggerLogLevel::info, "Handle Identity Step"), c.infoLog);
        EXPECT_EQ(
            fixture.logged(VelkLoggerLogLevel::error, "Handle Identity Step"),
            c.found.empty() ? std::vector<std::string>{"No authenticator found by SDK"} : std::vector<std::string>{});
        // For a stored u3 and defaultAfter u1 this gives u1; a row that names no new default has
        // to keep the stored one, or none.
        const auto defaultAfter = c.defaultAfter ? c.defaultAfter : c.storedDefault;
        EXPECT_EQ(fixture.orgs->getOrg(kOrg)->defaultAccountUserId, defaultAfter);
        // The reload is awaited only when the default changed: the row with u2 stored and u2 after
        // does not wait. The org record above is checked at once, so it has to be written before
        // the handler returns, while the reload may come later.
        if (c.defaultAfter && c.defaultAfter != c.storedDefault) {
            EXPECT_TRUE(fixture.accountList->waitForReload()) << "the account list reloads in the background";
        }
    }
}

// Compares pointers, not user ids: the found object itself must come back. The wrapper is left
// empty here, so a lookup there could not supply it.
TEST(IdentityStepHandlerTest, SelectingTheFoundEnrollmentAnswersWithTheSDKsOwnObject) {
    IntakeFixture fixture;
    fixture.enrollmentManager->accounts = {makeAccount("u1", "jane", "jane@example.com")};
    const auto found = makeEnrollment("u1");
    std::shared_ptr<velk::sdk::AuthenticatorEnrollmentProtocol> selected;
    auto step = std::make_shared<velk::sdk::RemediationStepSelectAccount>(
        velk::sdk::RemediationStepSelectAccount::Enrollments{found}, std::nullopt, fixture.log, [] {},
        [&selected](auto chosen) { selected = std::move(chosen); });
    fixture.handler()->handleIdentityStep(step, {});
    EXPECT_EQ(selected, found);
    // A single found enrollment leaves the default account alone, so nothing calls for a reload.
    EXPECT_EQ(fixture.accountList->reloads(), 0);
}

// Sends one handler a run of steps and sorts the results by callback. Consent, verification and
// message steps have to end in their lists with the step unanswered; a signals step that does not
// carry nonce, org and factor is left to its default. The lists and the counter build up over the
// whole test, so the checks depend on the order of the steps.
TEST(IdentityStepHandlerTest, QuestionsGoToTheCallbacksAndEverythingElseToTheDefault) {
    IntakeFixture fixture;
    const auto handler = fixture.handler();
    std::vector<std::shared_ptr<UserConsentHandler>> consents;
    std::vector<std::shared_ptr<UserVerificationHandler>> verifications;
    std::vector<std::shared_ptr<velk::sdk::RemediationStepMessage>> messages;
    const IdentityStepCallbacks callbacks{
        [&](auto holder) { consents.push_back(std::move(holder)); },
        [&](auto holder) { verifications.push_back(std::move(holder)); },
        [&](auto message) { messages.push_back(std::move(message)); },
    };
    const auto enrollment = makeEnrollment("u1");
    int processed = 0;
    auto countProcess = [&processed] { ++processed; };

    const auto challenge = [](std::optional<velk::sdk::_UserMediationType> mediation) {
        velk::sdk::SignedNonceChallenge::Fields fields;
        fields.userMediation = mediation;
        return std::make_shared<velk::sdk::SignedNonceChallenge>(std::move(fields));
    };
    for (const auto& asked : {challenge(velk::sdk::_UserMediationType::required), challenge(std::nullopt)}) {
        handler->handleIdentityStep(std::make_shared<velk::sdk::RemediationStepUserConsent>(
                                        asked, enrollment, fixture.log, countProcess, [](auto) {}),
                                    callbacks);
    }
    handler->handleIdentityStep(std::make_shared<velk::sdk::RemediationStepUserConsent>(
                                    nullptr, enrollment, fixture.log, countProcess, [](auto) {}),
                                callbacks);
    ASSERT_EQ(consents.size(), 3u);
    EXPECT_EQ(consents[0]->userMediationType, velk::sdk::_UserMediationType::required);
    EXPECT_EQ(consents[1]->userMediationType, velk::sdk::_UserMediationType::unknown) << "no mediation given";
    EXPECT_EQ(consents[2]->userMediationType, velk::sdk::_UserMediationType::unknown) << "no signed-nonce challenge";
    EXPECT_NE(consents[0]->identityStep, nullptr);

    handler->handleIdentityStep(std::make_shared<velk::sdk::RemediationStepUserVerification>(
                                    enrollment, velk::sdk::UserVerificationChallengeRequirement::preferred, fixture.log,
                                    countProcess, [](auto) {}),
                                callbacks);
    ASSERT_EQ(verifications.size(), 1u);
    EXPECT_EQ(verifications[0]->userVerificationType, velk::sdk::UserVerificationChallengeRequirement::preferred);

    handler->handleIdentityStep(std::make_shared<velk::sdk::RemediationStepMessage>(
                                    velk::sdk::RemediationStepMessageType::nonFatalError,
                                    velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser,
                                    "cancelled", nullptr, std::nullopt, fixture.log),
                                callbacks);
    EXPECT_EQ(messages.size(), 1u);
    // Has to come before the signals step below, which raises the counter to 1.
    EXPECT_EQ(processed, 0) << "no question so far went to the default";

    // A signals step of the plain kind carries nothing a hint needs: the SDK's default answers it.
    std::optional<std::optional<velk::sdk::DeviceSignals>> provided;
    // The outer optional of provided is filled when the provide callback runs; the inner one tells
    // whether signals were given. Here the outer one has to stay empty: the handler must not
    // answer in place of the default.
    handler->handleIdentityStep(std::make_shared<velk::sdk::RemediationStepSignalsRequested>(
                                    std::vector<std::string>{"deviceAttestation"}, fixture.log, countProcess,
                                    [&provided](auto signals) { provided = std::move(signals); }),
                                callbacks);
    EXPECT_EQ(processed, 1);
    EXPECT_FALSE(provided);
}

// Each row answers one signals step and compares whether signals were given, their display name,
// and the log under Device Signals. No row yields a management hint: the last two ask for
// attestation but lack the nonce or the factor id, and still get a display name.
TEST(IdentityStepHandlerTest, SignalsCarryTheDisplayNameAndWhatTheRequestAllows) {
    struct Row {
        const char* name;
        std::optional<std::vector<VelkRequestedDeviceSignals>> requested;
        std::shared_ptr<NamedDevice> device;
        std::optional<std::string> nonce;
        std::optional<std::string> factorId;
        std::optional<std::string> displayName;  // none: no signals at all
        std::vector<std::string> signalLog;      // at any level
    };
    const auto appManaged = std::vector{VelkRequestedDeviceSignals::appManaged};
    const auto attestation = std::vector{VelkRequestedDeviceSignals::deviceAttestation};
    // The display name falls back in steps: Jane's laptop wins over host, host is used without a
    // pretty name, and Linux device when both are missing. The log texts are compared letter for
    // letter, so a change of wording in the handler needs the same change here.
    const std::vector<Row> rows = {
        {"nothing requested", std::nullopt, std::make_shared<NamedDevice>("Pretty"), "n", "f", std::nullopt, {}},
        {"an empty request",
         std::vector<VelkRequestedDeviceSignals>{},
         std::make_shared<NamedDevice>("Pretty"),
         "n",
         "f",
         std::nullopt,
         {}},
        {"app managed only",
         appManaged,
         std::make_shared<NamedDevice>("Jane's laptop", "host"),
         "n",
         "f",
         "Jane's laptop",
         {"appManaged"}},
        {"the host name without a pretty name",
         appManaged,
         std::make_shared<NamedDevice>(std::nullopt, "host"),
         "n",
         "f",
         "host",
         {"appManaged"}},
        {"no name at all", appManaged, std::make_shared<NamedDevice>(), "n", "f", "Linux device", {"appManaged"}},
        {"no nonce",
         attestation,
         std::make_shared<NamedDevice>("Pretty"),
         std::nullopt,
         "f",
         "Pretty",
         {"Management hint can not be created as did not recieve required claims from server"}},
        {"no factor",
         attestation,
         std::make_shared<NamedDevice>("Pretty"),
         "n",
         std::nullopt,
         "Pretty",
         {"Management hint cannot be created as nonce/orgId/factorId was not recieved"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        IntakeFixture fixture;
        fixture.deviceInfo = row.device;
        std::optional<std::optional<velk::sdk::DeviceSignals>> provided;
        auto step = std::make_shared<velk::sdk::VelkIdentityStepSignalsRequestedMacOS>(
            std::nullopt, fixture.log, [] {}, [&provided](auto signals) { provided = std::move(signals); });
        // Left uncalled for the first row, so that a request never set and a request set to an
        // empty list are both covered; the two have to give no signals.
        if (row.requested) step->setRequestedDeviceSignals(*row.requested);
        step->setMdmAttestationIssuers(std::vector<velk::jwt::Json>{{{"issuerDN", "AAAA"}}});
        step->setNonce(row.nonce);
        step->setOrgId(kOrg);
        step->setFactorId(row.factorId);
        fixture.handler()->handleIdentityStep(step, {});

        // Answering with no signals is right for some rows, not answering at all is wrong for each
        // of them, so the outer optional is required before the inner one is compared.
        ASSERT_TRUE(provided) << "the step is answered";
        EXPECT_EQ(provided->has_value(), row.displayName.has_value());
        if (*provided) {
            EXPECT_EQ((*provided)->displayName, *row.displayName);
            EXPECT_FALSE((*provided)->deviceAttestation);
        }
        std::vector<std::string> signalLog;
        for (const auto& entry : fixture.log->entries()) {
            if (entry.eventName == "Device Signals") signalLog.push_back(entry.message.value_or(""));
        }
        EXPECT_EQ(signalLog, row.signalLog);
    }
}

// A management identity as an administrator installs it: a PKCS#12 file without passphrase in the managed folder.
class ManagedIdentitySignalsTest : public ::testing::Test {
protected:
    // The key and certificate come first, since the export reads device.key and device.pem; the
    // result is copied once the managed folder exists.
    void SetUp() override {
        namespace fs = std::filesystem;
        identities_.make("device", "/O=Acme/CN=Laptop 7");
        identities_.run({"openssl", "pkcs12", "-export", "-inkey", identities_.file("device.key"), "-in",
                         identities_.file("device.pem"), "-out", identities_.file("device.p12"), "-passout", "pass:"});
        const auto folder = home_.managedPreferences() / "identities";
        fs::create_directories(folder);
        // Access is set explicitly rather than left to the umask, so the folders and the file are
        // open to the owner alone.
        fs::permissions(home_.managedPreferences(), fs::perms::owner_all);
        fs::permissions(folder, fs::perms::owner_all);
        fs::copy_file(identities_.path("device.p12"), folder / "device.p12");
        fs::permissions(folder / "device.p12", fs::perms::owner_read | fs::perms::owner_write);

        fixture_.orgs->storeOrg(kOrg, makeOrg(kOrg, "https://acme.example.com"), nullptr);
    }

    // Asks the handler directly, without a step. The same signal is requested twice, which has to
    // give one hint entry when an identity is found and two log messages when none is.
    std::optional<velk::sdk::DeviceSignals> signals(const std::string& issuerDN) {
        return fixture_.handler()->prepareDeviceSignals(
            std::vector{VelkRequestedDeviceSignals::deviceAttestation, VelkRequestedDeviceSignals::deviceAttestation},
            std::vector<velk::jwt::Json>{{{"issuerDN", issuerDN}}}, "nonce-7", kOrg, "fac-7");
    }

    // Members are constructed in this order and destroyed in reverse: the private home and the
    // scoped keychain are in place before the fixture and outlast it.
    quarnel::testsupport::PrivateXdgHome home_;
    quarnel::testsupport::TestIdentities identities_{"quarnel-signals"};
    platform::ScopedStandardKeychain keychain_{std::make_shared<platform::Keychain>(
        platform::makeInMemoryKeychainStore(), platform::AppMetadata::entitledKeychainAccessGroups())};
    IntakeFixture fixture_;
};

// Checks the hint from outside the C++ code: the handler signs it, and a Python script run as its
// own process verifies it against the org's address and the nonce, then prints the claims as JSON.
// The address must be the one SetUp() stored for the org.
TEST_F(ManagedIdentitySignalsTest, TheHintIsSignedWithTheManagedIdentityAndTheOrgAcceptsIt) {
    const auto result = signals(testing::orgIssuerDN(identities_.path("device.pem")));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->deviceAttestation);
    ASSERT_EQ(result->deviceAttestation->size(), 1u);
    const auto* hint = result->deviceAttestation->at("managementHint").ifString();
    // Has to stop the test on null, as the hint is dereferenced for the command line below.
    ASSERT_NE(hint, nullptr);

    const auto checked = nlohmann::json::parse(
        identities_.run({VELK_PYTHON, quarnel::testsupport::peerScript("device_management.py").string(), "verify-hint",
                         *hint, "https://acme.example.com", "nonce-7"}));
    EXPECT_EQ(checked["payload"]["sub"], "fac-7");
    // The subject was created as /O=Acme/CN=Laptop 7; in the string form expected here the last
    // part comes first.
    EXPECT_EQ(checked["payload"]["iss"], "CN=Laptop 7, O=Acme");
    EXPECT_TRUE(fixture_.log->entries(VelkLoggerLogLevel::error).empty());
}

// A missing certificate is not an error: the signals still arrive, only without attestation, and
// the reason is logged at info level.
TEST_F(ManagedIdentitySignalsTest, AnIssuerWithoutACertificateHereGivesNoHint) {
    const auto result = signals(platform::encoding::base64Encode(platform::bytesFromString("not an issuer")));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->deviceAttestation);
    // One message for each of the two requests, not one for the call.
    EXPECT_EQ(fixture_.logged(VelkLoggerLogLevel::info, "Device Signals"),
              (std::vector<std::string>{"Management hint is not available", "Management hint is not available"}));
}

}  // namespace
}  // namespace quarnel
