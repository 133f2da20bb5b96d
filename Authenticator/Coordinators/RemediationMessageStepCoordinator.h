#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Coordinators/RemediationMessageStepCoordinatorProtocol.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/UsageEventName.h"
#include "Platform/Error.h"
#include "Platform/Workspace.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class ApplicationProtocol;
class BiometricManagerProtocol;
class Context;
class MetricsCollectorProtocol;
class OrgStorageProtocol;
class ScreenPresenter;
class UserDataStorageProtocol;
class VelkAccount;

// Reacts to a message the device SDK raised while signing an account in. A corrupted or missing key puts a
// user-verification warning sign on the account's user record; a fingerprint prompt that the system cancelled is
// reported in detail through usage events. The message needs no answer.
//
// Runs on the main queue, where the sign-in's flow hands it the message; the lid's state is read off it, and the
// rest of a cancel's report follows on the main queue.
class RemediationMessageStepCoordinator final : public RemediationMessageStepCoordinatorProtocol {
public:
    // The error text that names the system's own authentication as the cause of a cancelled prompt.
    static constexpr const char* kSystemAuthenticationRunning = "System authentication is running.";

    struct Services {
        std::shared_ptr<ApplicationProtocol> application;
        platform::Workspace::Opener workspace;  // empty: the process's opener
        std::shared_ptr<ScreenPresenter> mainWindow;
        std::shared_ptr<UserDataStorageProtocol> userDataStorage;
        std::shared_ptr<OrgStorageProtocol> orgStorage;
        std::shared_ptr<BiometricManagerProtocol> biometricsManager;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        // The executable of this process; nothing when it cannot be read.
        std::function<std::optional<std::string>()> ownExecutablePath;
    };

    // binding: "Loopback" or "CUS".
    RemediationMessageStepCoordinator(Services services, std::shared_ptr<velk::sdk::RemediationStepMessage> message,
                                      std::shared_ptr<VelkAccount> account, std::shared_ptr<Context> context,
                                      std::string binding);

    void handleMessageStep(std::shared_ptr<velk::sdk::RemediationStepMessage> step) override;
    // A signing that failed with the system's cancel (-4) of the fingerprint prompt; other errors report nothing.
    void handleGeneralEncryptionError(const velk::sdk::RemediationStepMessage& message, std::int32_t osstatus,
                                      const std::shared_ptr<const platform::Error>& error, const std::string& msg);
    // Pushes the restart screen onto the main window; waits for the main queue when called elsewhere.
    void showRestartScreen();

    // What the message's challenge says about the request, each "nil" when it does not say.
    struct RequestFacts {
        std::string orgURL = "nil";
        std::string appName = "nil";
        std::string transactionID = "nil";  // Optional("...") when there is one
    };

private:
    void recordKeyCorruption();
    // The part of a cancel's report that depends on the lid, once it has been read.
    static void reportUnshownPrompt(const Services& services, const std::string& binding, const RequestFacts& facts,
                                    const std::string& orgID, const Context& context, bool clamshell,
                                    const std::string& cancelText);
    static void sendCancelReport(const Services& services, const std::string& orgID, const Context& context,
                                 UsageEventName name, EventProperties properties);

    const Services services_;
    const std::shared_ptr<velk::sdk::RemediationStepMessage> message_;
    const std::shared_ptr<VelkAccount> account_;
    const std::shared_ptr<Context> context_;
    const std::string binding_;
};

}  // namespace quarnel
