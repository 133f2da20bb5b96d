/*
 * Supplies the doubles for the sign-in intake tests and wires them into the two classes under
 * test. IntakeFixture holds its collaborators by shared pointer, and handler() and manager() hand
 * those pointers on, so the test and the built object see the same records, log and counters.
 * Fields replaced as a whole, such as deviceInfo, tokenVerdict or sdkInitialized, are read when
 * the object is built and must be set before that. CountingAccountList guards its count with a
 * mutex, since a reload may come from another thread.
 */
#pragma once
// Doubles shared by the sign-in intake suites: the authentication manager over a scripted device SDK, in-memory
// records and recording usage events, and the identity-step handler over the same.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/IdentityStepHandler.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/Dispatch.h"
#include "VelkDeviceSDK/Tests/Binding/BindingTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::testing {

// Answers the managed signal plug-in documents the test set; every other switch is off.
class ScriptedPluginConfig : public VelkConfigManagerProtocol {
public:
    bool isLoopbackEnabled() override { return false; }
    // Hands out a copy of the list as it stands at the call, so a test can still fill
    // pluginConfigs after the manager was built.
    std::vector<platform::Bytes> readEdrConfig() override { return pluginConfigs; }
    bool isInlineEnrollmentEnabled(velk::sdk::UserVerificationChallengeRequirement) override { return false; }
    bool isDeviceHealthEnabled() override { return false; }
    bool isCorruptedKeysRemediationEnabled() override { return false; }

    std::vector<platform::Bytes> pluginConfigs;
};

// Counts the reloads; a test waits, bounded, for the background one.
class CountingAccountList : public AccountListProtocol {
public:
    AccountListItems accounts() const override { return {}; }
    void reloadAccounts() override {
        std::lock_guard guard(mutex_);
        // The count rises under the lock that waitForReload() holds while it tests the count, so
        // the wake-up cannot fall between that test and the sleep.
        ++reloads_;
        changed_.notify_all();
    }
    bool waitForReload() {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so an earlier reload returns true at once; with
        // none, false comes after 20 seconds instead of a hang. The count is not reset, so a later
        // call does not wait for a further reload.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reloads_ > 0; });
    }
    int reloads() const {
        std::lock_guard guard(mutex_);
        return reloads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int reloads_ = 0;
};

// A machine with the names the test gives it and nothing else.
class NamedDevice : public platform::DeviceInfo {
public:
    // Both names come from the arguments; left out, they are empty, which the signals test uses to
    // reach the fallback name "Linux device".
    NamedDevice(std::optional<std::string> pretty = std::nullopt, std::optional<std::string> host = std::nullopt)
        : DeviceInfo("/nonexistent"), pretty_(std::move(pretty)), host_(std::move(host)) {}
    std::optional<std::string> prettyHostname() const override { return pretty_; }
    std::optional<std::string> localHostName() const override { return host_; }

private:
    std::optional<std::string> pretty_;
    std::optional<std::string> host_;
};

// An account of the org as the enrollment manager lists it.
inline std::shared_ptr<VelkAccount> makeAccount(const std::string& userId, const std::string& userName,
                                                const std::string& userEmail, const std::string& orgId = "00o-org") {
    // Without an orgId the account belongs to the org the tests store, 00o-org; another value
    // makes one that the org's steps have to pass over.
    return std::make_shared<VelkAccount>(userId, userName, userEmail, false, orgId, "https://org.example.com", Image(),
                                         platform::Bytes{}, std::nullopt, false);
}

// The collaborators of one identity-step handler and of the authentication manager that makes it.
struct IntakeFixture {
    // Declared first because the initializer of challenges below reads it; members are initialized
    // in the order of declaration.
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::shared_ptr<InMemoryOrgStorage> orgs = std::make_shared<InMemoryOrgStorage>();
    std::shared_ptr<InMemoryUserStorage> users = std::make_shared<InMemoryUserStorage>();
    std::shared_ptr<ScriptedEnrollmentManager> enrollmentManager = std::make_shared<ScriptedEnrollmentManager>();
    std::shared_ptr<StoredEnrollmentsWrapper> devicesSDK = std::make_shared<StoredEnrollmentsWrapper>();
    std::shared_ptr<CountingAccountList> accountList = std::make_shared<CountingAccountList>();
    std::shared_ptr<const platform::DeviceInfo> deviceInfo = std::make_shared<NamedDevice>();
    // Runs only when called, and passes on the shared logger and metrics, not the fixture's own
    // log and metrics.
    std::function<std::shared_ptr<KeychainOpsProtocol>()> makeHintKeychain = [] {
        return IdentityStepHandler::makeStandardHintKeychain(Logger::shared(), MetricsCollector::shared());
    };

    std::shared_ptr<ScriptedPluginConfig> config = std::make_shared<ScriptedPluginConfig>();
    std::shared_ptr<velk::sdk::testing::ScriptedChallengeManager> challenges =
        std::make_shared<velk::sdk::testing::ScriptedChallengeManager>(log);
    bool sdkInitialized = true;
    // Issuers and tokens the token validator was asked about.
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> validated =
        std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    // Accepts everything by default; a test puts its own verdict here before manager(), which
    // copies the function.
    std::function<bool(const std::string&, const std::string&)> tokenVerdict = [](const std::string&,
                                                                                  const std::string&) { return true; };

    IdentityStepHandler::Shared identitySteps() const {
        return IdentityStepHandler::Shared{log, users, deviceInfo, makeHintKeychain};
    }

    std::shared_ptr<IdentityStepHandler> handler() const {
        return std::make_shared<IdentityStepHandler>("com.velk.quarnel.test", "1.0 (1)", enrollmentManager, orgs,
                                                     accountList, devicesSDK, identitySteps());
    }

    std::shared_ptr<AuthenticationManager> manager() const {
        AuthenticationManager::Shared shared{
            .facade = std::make_shared<velk::sdk::testing::ScriptedFacade>(challenges, sdkInitialized),
            .configManager = config,
            .metricsLogger = metrics,
            .log = log,
            .validateToken =
                [validated = validated, verdict = tokenVerdict](const std::string& issuer, const std::string& token) {
                    // Recorded before the verdict, so rejected tokens are listed too. The list is
                    // shared by pointer and stays visible to the test, while the verdict is a
                    // copy.
                    validated->emplace_back(issuer, token);
                    return verdict(issuer, token);
                },
            .identitySteps = identitySteps(),
        };
        return std::make_shared<AuthenticationManager>(devicesSDK, enrollmentManager, orgs, accountList,
                                                       std::move(shared));
    }

    // The messages logged at exactly this level under the event.
    std::vector<std::string> logged(velk::logger::VelkLoggerLogLevel level, const std::string& eventName) const {
        std::vector<std::string> messages;
        for (const auto& entry : log->entries(level)) {
            // An entry without a message counts as an empty text instead of being dropped, so the
            // result has one element for each matching entry.
            if (entry.eventName == eventName) messages.push_back(entry.message.value_or(""));
        }
        return messages;
    }
};

}  // namespace quarnel::testing
