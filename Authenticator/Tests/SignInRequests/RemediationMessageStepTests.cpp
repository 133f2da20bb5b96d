/*
 * Checks how the coordinator turns the error inside a device SDK remediation message into warning
 * signs, usage events and log entries. A test sets the org, the lid and the executable path, then
 * handle() wraps an error in a message, builds a coordinator over recording fakes and passes the
 * message in. A corrupted key leads to a warning sign chosen by the org's setting, and a system
 * cancel of the signing prompt leads to usage events chosen by its likely cause. The other errors
 * tried here leave no trace. The fakes are shared through the fixture, so tests with several cases
 * reset them in between where the results must not mix.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Coordinators/RemediationMessageStepCoordinator.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Remediation/RemediationStepMessage.h"
#include "VelkLogger/Testing/RecordingLogger.h"

#include "Authenticator/Testing/RecordingScreenPresenter.h"
#include "Authenticator/View/Recovery/RecoveryViews.h"

namespace quarnel {
namespace {

using velk::logger::VelkLoggerLogLevel;
using velk::sdk::DeviceAuthenticatorError;
using velk::sdk::SecurityError;
using velk::sdk::UserVerificationPolicySetting;

// The transaction id, origin and app name show up again in the expected event properties, so
// changing them here changes those expectations. resolve() calls neither callback.
class FixedChallenge : public velk::sdk::ChallengeProtocol {
public:
    std::string transactionId() const override { return "t-1"; }
    std::optional<platform::Url> originURL() const override { return platform::Url::parse("https://acme.example/app"); }
    platform::Date transactionTime() const override { return {}; }
    std::optional<std::string> appInstanceName() const override { return "Chromium"; }
    void resolve(IdentityStepCallback, Completion) override {}
};

// The warning signs recorded, as "<user> <sign> current" or "<user> <sign> unless ignored".
class RecordingWarningSigns : public testing::InMemoryUserStorage {
public:
    // This override and the next only record which of the two calls was made; neither passes the
    // sign on to the base storage.
    void addCurrentWarningSign(const std::string& userId, WarningSign sign, const Context*) override {
        recorded.push_back(userId + " " + toString(sign) + " current");
    }
    void addWarningSignIfNotIgnored(const std::string& userId, WarningSign sign, const Context*) override {
        recorded.push_back(userId + " " + toString(sign) + " unless ignored");
    }
    std::vector<std::string> recorded;
};

// Touch ID always reads as accessible, so the lid position is the only biometric state that
// differs between cases.
class Lid : public BiometricManagerProtocol {
public:
    TouchIDState getTouchIDState(const Context*) override {
        return TouchIDState::of(TouchIDState::Case::touchIDAccessible);
    }
    void unlockTouchID(const Context*, std::function<void()>,
                       std::function<void(std::optional<platform::Error>)>) override {}
    bool isInClamshellMode(const Context*) override { return closed; }
    void addLidTask(std::shared_ptr<BiometricLidOpenTaskProtocol>, const std::string&) override {}
    void removeLidTask(const std::string&) override {}
    bool closed = false;
};

// The shape a failed signing takes: the prompt's own error sits inside a general encryption error,
// and the coordinator has to look at that inner error to tell a system cancel from others. The -1
// comes back as "Status: -1" in the log.
DeviceAuthenticatorError cancelledSigning(std::shared_ptr<const platform::Error> error) {
    return DeviceAuthenticatorError::securityError(
        SecurityError::generalEncryptionError(-1, std::move(error), "Error signing JWT with key"));
}

// The LocalAuthentication domain with code -4. The text can vary because it is what separates the
// system's own authentication from other system cancels.
std::shared_ptr<const platform::Error> systemCancel(
    const std::string& text = "Authentication was canceled by the system.") {
    return std::make_shared<platform::Error>(platform::kLAErrorDomain, platform::LAErrorSystemCancel, text);
}

class RemediationMessageStepTest : public ::testing::Test {
protected:
    // Type and reason are the same for every error, and the reason even names a cancel by the
    // user. The differing results therefore come from the error alone.
    std::shared_ptr<velk::sdk::RemediationStepMessage> message(std::optional<DeviceAuthenticatorError> error) {
        return std::make_shared<velk::sdk::RemediationStepMessage>(
            velk::sdk::RemediationStepMessageType::nonFatalError,
            velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser, std::nullopt,
            std::make_shared<FixedChallenge>(), std::move(error), log);
    }

    // The binding becomes the prefix of event values, as in "Loopbackerror(-4)", and is named in
    // the log text.
    std::shared_ptr<RemediationMessageStepCoordinator> coordinator(
        std::shared_ptr<velk::sdk::RemediationStepMessage> step, std::string binding = "Loopback") {
        // The fakes are copied in as pointers at this moment, so a test that replaces metrics must
        // do so before it builds the coordinator. The path is different: its lambda reads the
        // fixture's member when called.
        RemediationMessageStepCoordinator::Services services{
            .application = nullptr,
            .workspace = [](const platform::Url&) { return true; },
            .mainWindow = presenter,
            .userDataStorage = users,
            .orgStorage = orgs,
            .biometricsManager = lid,
            .log = log,
            .metricsLogger = metrics,
            .ownExecutablePath = [this] { return executablePath; },
        };
        // The ids match the org written by storeOrg() and the user named in the expected warning
        // signs.
        auto account = std::make_shared<VelkAccount>("u-1", "Ann", "ann@example.com", true, "o-1", "acme.example",
                                                     Image(), platform::Bytes(), std::nullopt, false);
        return std::make_shared<RemediationMessageStepCoordinator>(
            services, std::move(step), std::move(account),
            std::make_shared<Context>(ScenarioName::authentication, nullptr), std::move(binding));
    }

    // The coordinator is a temporary that nothing here holds on to, so tests judge it by what it
    // left in the fakes.
    void handle(std::optional<DeviceAuthenticatorError> error, const std::string& binding = "Loopback") {
        auto step = message(std::move(error));
        coordinator(step, binding)->handleMessageStep(step);
    }

    // An empty setting still stores an org record, which is a different case from having no record
    // at all.
    void storeOrg(std::optional<UserVerificationPolicySetting> setting) {
        Org org;
        org.orgId = "o-1";
        org.uvSetting = std::move(setting);
        orgs->storeOrg("o-1", org, nullptr);
    }

    // "<event> <value>" of each usage event, all of type "error" for org o-1.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& event : metrics->events()) {
            EXPECT_EQ(event.type, "error");
            // at() throws when the property is missing, so an event without an org id fails the
            // test instead of being passed over.
            EXPECT_EQ(event.properties.at("orgID"), "o-1");
            names.push_back(event.name + " " + event.properties.at("value"));
        }
        return names;
    }

    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
    std::shared_ptr<RecordingWarningSigns> users = std::make_shared<RecordingWarningSigns>();
    std::shared_ptr<testing::InMemoryOrgStorage> orgs = std::make_shared<testing::InMemoryOrgStorage>();
    std::shared_ptr<Lid> lid = std::make_shared<Lid>();
    std::shared_ptr<uitest::RecordingScreenPresenter> presenter = std::make_shared<uitest::RecordingScreenPresenter>();
    std::optional<std::string> executablePath = "/usr/bin/quarnel";
};

// Each case misses at least one condition for a reaction: the right kind of security error, an
// underlying error, the LocalAuthentication domain or the code -4. A localAuthenticationCancelled
// error is left alone even though it wraps a system cancel.
TEST_F(RemediationMessageStepTest, MessagesWithoutAKeyOrCancelErrorChangeNothing) {
    const std::vector<std::pair<std::string, std::optional<DeviceAuthenticatorError>>> cases = {
        {"no error", std::nullopt},
        {"another error", DeviceAuthenticatorError::genericError("Signal collection failed")},
        {"another security error", DeviceAuthenticatorError::securityError(SecurityError::jwtError("bad"))},
        {"a cancel by the user",
         DeviceAuthenticatorError::securityError(SecurityError::localAuthenticationCancelled(systemCancel()))},
        {"no underlying error", cancelledSigning(nullptr)},
        {"another domain with -4",
         cancelledSigning(std::make_shared<platform::Error>("com.example.Other", -4, "Cancelled."))},
        {"the user's own cancel", cancelledSigning(std::make_shared<platform::Error>(platform::makeLAError(-2)))},
    };
    // With this setting, an error wrongly taken for a corrupted key would add a sign and be
    // noticed.
    storeOrg(UserVerificationPolicySetting::Kind::required);
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        handle(error);
    }
    // Nothing is cleared between the cases, so one check after the loop covers them all.
    EXPECT_TRUE(users->recorded.empty());
    EXPECT_TRUE(metrics->events().empty());
    EXPECT_EQ(log->count(), 0u);
    EXPECT_TRUE(presenter->names().empty());
}

TEST_F(RemediationMessageStepTest, ACorruptedKeyMarksTheAccountByTheOrgsUserVerificationSetting) {
    // The nested optional has three states: a setting, an org record without a setting (outer
    // filled, inner empty), and no org record (outer empty). Only "required" gives the current
    // sign; an unknown setting such as "REQUIRED_LATER" is treated like preferred, as are both
    // empty states.
    const std::vector<std::pair<std::string, std::optional<std::optional<UserVerificationPolicySetting>>>> cases = {
        {"u-1 requiredUVNotEnabled current", UserVerificationPolicySetting::Kind::required},
        {"u-1 preferredUVNotEnabled unless ignored", UserVerificationPolicySetting::Kind::preferred},
        {"u-1 preferredUVNotEnabled unless ignored", UserVerificationPolicySetting::unknown("REQUIRED_LATER")},
        {"u-1 preferredUVNotEnabled unless ignored", std::optional<UserVerificationPolicySetting>()},
        {"u-1 preferredUVNotEnabled unless ignored", std::nullopt},  // no org record at all
    };
    for (const auto& [expected, setting] : cases) {
        SCOPED_TRACE(expected);
        // Without this, the last case would still find the org stored by the case before it.
        orgs->deleteOrg("o-1");
        if (setting) storeOrg(*setting);
        users->recorded.clear();
        handle(DeviceAuthenticatorError::securityError(SecurityError::keyCorrupted(nullptr)));
        EXPECT_EQ(users->recorded, std::vector<std::string>{expected});
    }
    // A corrupted key marks the account but sends no usage event.
    EXPECT_TRUE(metrics->events().empty());
}

TEST_F(RemediationMessageStepTest, ASystemCancelOfThePromptIsReportedByItsCause) {
    // The defaults apply only to members left out of a case. A {} in the table gives an empty
    // description and no path, not the values written here.
    struct Case {
        std::string name;
        std::string binding;
        bool lidClosed = false;
        std::string description = "Authentication was canceled by the system.";
        std::optional<std::string> path = "/usr/bin/quarnel";
        std::vector<std::string> events;
    };
    // Every case begins with the plain "error(-4)" event under its own binding, and the cause
    // decides what follows. A closed lid adds one Clamshell event, and the system's text adds one
    // that says Loopback even though the binding is CUS. With the lid open and the ordinary text,
    // the Loopback cases add two events, the second named by whether the executable's path is
    // known.
    const std::vector<Case> cases = {
        {"lid closed: two events",
         "CUS",
         true,
         {},
         {},
         {"uvFailedWithCancelError CUSerror(-4)", "uvFailedWithCancelError CUSerror(Clamshell -4)"}},
        {"the system's own authentication: always the loopback label",
         "CUS",
         false,
         "System authentication is running.",
         {},
         {"uvFailedWithCancelError CUSerror(-4)", "uvFailedWithCancelError Loopbackerror(Sys Auth running -4)"}},
        {"a prompt never shown, with the executable's path",
         "Loopback",
         false,
         {},
         "/usr/bin/quarnel",
         {"uvFailedWithCancelError Loopbackerror(-4)",
          "uvFailedWithCancelErrorTouchIDNotShown Loopbackerror(Single transaction -4)",
          "uvFailedWithCancelErrorTouchIDNotShownWithPidPath Loopbackerror(Single transaction -4)"}},
        {"a prompt never shown, no path",
         "Loopback",
         false,
         {},
         std::nullopt,
         {"uvFailedWithCancelError Loopbackerror(-4)",
          "uvFailedWithCancelErrorTouchIDNotShown Loopbackerror(Single transaction -4)",
          "uvFailedWithCancelErrorTouchIDNotShownWithoutPidPath Loopbackerror(Single transaction -4)"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh recorder for each case, set before handle() builds the coordinator that copies
        // the pointer. After the loop it holds the last case's events only.
        metrics = std::make_shared<testing::RecordingMetrics>();
        log->clear();
        lid->closed = testCase.lidClosed;
        executablePath = testCase.path;
        // An empty description stands for the ordinary text, so that only the case about the
        // system's own authentication has to spell one out.
        handle(cancelledSigning(systemCancel(testCase.description.empty() ? "Authentication was canceled by the system."
                                                                          : testCase.description)),
               testCase.binding);
        EXPECT_EQ(events(), testCase.events);
        EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Loopback",
                                  "Failed during " + testCase.binding +
                                      " for transactionID: Optional(\"t-1\") Status: -1 Error: Error "
                                      "Domain=com.apple.LocalAuthentication Code=-4"));
        for (const auto& event : metrics->events()) {
            EXPECT_EQ(event.contextProperties.at("scenario"), "authentication") << "on top of the flow's context";
        }
    }
    // The details of a prompt that was never shown; the restart screen is not asked for.
    const auto details = metrics->events();
    // These are the events of the last case, the one without a path.
    ASSERT_EQ(details.size(), 3u);
    // The middle event carries a pidPath of "nil" when the path is unknown, and the transaction id
    // is written in its Optional("...") form.
    EXPECT_EQ(details[1].properties, (EventProperties{{"value", "Loopbackerror(Single transaction -4)"},
                                                      {"orgID", "o-1"},
                                                      {"orgURL", "https://acme.example/app"},
                                                      {"AppName", "Chromium"},
                                                      {"pidPath", "nil"},
                                                      {"transactionID", "Optional(\"t-1\")"}}));
    // The last event leaves the key out altogether; its name already says that there is no path.
    EXPECT_EQ(details[2].properties.count("pidPath"), 0u);
    EXPECT_TRUE(log->contains(VelkLoggerLogLevel::error, "Loopback",
                              std::string("Not showing Quit dialogue as OS is Monterey and above. Failed during "
                                          "Loopback for transactionID: Optional(\"t-1\")")));
    EXPECT_TRUE(presenter->names().empty());
}

TEST_F(RemediationMessageStepTest, AMessageWithoutAChallengeIsReportedWithNil) {
    // Built by hand because message() always attaches a challenge.
    auto step = std::make_shared<velk::sdk::RemediationStepMessage>(
        velk::sdk::RemediationStepMessageType::nonFatalError,
        velk::sdk::RemediationStepMessageReasonType::userVerificationCancelledByUser, std::nullopt, nullptr,
        cancelledSigning(systemCancel()), log);
    // With no path, the third event is the one without a pidPath, so the properties below list
    // none.
    executablePath = std::nullopt;
    coordinator(step)->handleMessageStep(step);
    const auto reported = metrics->events();
    ASSERT_EQ(reported.size(), 3u);
    // Each detail taken from the challenge becomes the bare text "nil", the transaction id
    // included, while the org id still comes from the account.
    EXPECT_EQ(reported[2].properties, (EventProperties{{"value", "Loopbackerror(Single transaction -4)"},
                                                       {"orgID", "o-1"},
                                                       {"orgURL", "nil"},
                                                       {"AppName", "nil"},
                                                       {"transactionID", "nil"}}));
}

// The screen is asked for directly, because handling a message did not present it in the cases
// above. The message has no error and only serves to build the coordinator.
TEST_F(RemediationMessageStepTest, TheRestartScreenIsPushedWithTheCoordinatorsServices) {
    auto step = message(std::nullopt);
    coordinator(step)->showRestartScreen();
    ASSERT_EQ(presenter->names(), std::vector<std::string>{"RestartQuarnelView"});
    // The presenter holds the model under its protocol type, so the test asks for exactly that
    // type and then casts down to reach the services.
    const auto model = presenter->presented()->model<std::shared_ptr<RestartQuarnelViewModelProtocol>>();
    const auto restart = std::dynamic_pointer_cast<RestartQuarnelViewModel>(model);
    ASSERT_TRUE(restart);
    // Both checks compare pointers: the screen must share the coordinator's logger and metrics,
    // not hold others of the same kind.
    EXPECT_EQ(restart->log, log);
    EXPECT_EQ(restart->metricsLogger, metrics);
}

}  // namespace
}  // namespace quarnel
