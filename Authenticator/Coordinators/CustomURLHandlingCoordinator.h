#pragma once

#include <map>
#include <memory>
#include <string>

#include "Authenticator/Coordinators/CustomURLHandlingCoordinatorProtocol.h"
#include "Platform/ThreadChecks.h"
#include "Platform/UrlEventDispatcher.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class AuthenticationFlowCoordinatorProtocol;
class AuthenticationManagerProtocol;
class CoordinatorProviderProtocol;
class MainWindowPresentationCoordinatorProtocol;
class MainWindowProviderProtocol;
struct AuthenticationInput;

// Receives the application's links (the URL-event dispatcher's text) and starts a sign-in for each challenge link:
// the main window comes forward at once, and a tenth of a second later an authentication flow starts, which the
// coordinator keeps until it completes and then sends the window to the back.
//
// A main-queue object: links arrive there, and a flow's completion, which may come on any thread, is brought back
// to it before the flow table changes. The installed handler holds the coordinator weakly; releasing an installed
// coordinator takes its handler out unless another one has been installed since.
class CustomURLHandlingCoordinator final : public CustomURLHandlingCoordinatorProtocol,
                                           public std::enable_shared_from_this<CustomURLHandlingCoordinator> {
public:
    static constexpr double kFlowStartDelaySeconds = 0.1;

    CustomURLHandlingCoordinator(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                 std::shared_ptr<AuthenticationManagerProtocol> authManager,
                                 std::shared_ptr<CoordinatorProviderProtocol> coordinators,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> log);
    ~CustomURLHandlingCoordinator() override;

    void handleAppleEvent(const std::string& eventURL) override;
    void install() override;
    bool registered() const override;

    // The presentation coordinator of the latest accepted link. Main thread.
    MainWindowPresentationCoordinatorProtocol* presentMainUI() const;
    // The running link-started flows by key. Main thread.
    const std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>>& authenticationFlows() const;

private:
    void startAuthenticationFlow(const AuthenticationInput& input);
    void flowDidComplete(const std::string& key);

    const std::shared_ptr<MainWindowProviderProtocol> mainWindow_;
    const std::shared_ptr<AuthenticationManagerProtocol> authManager_;
    const std::shared_ptr<CoordinatorProviderProtocol> coordinators_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    bool registered_ = false;
    platform::UrlEventDispatcher::Installation installation_ = 0;
    std::unique_ptr<MainWindowPresentationCoordinatorProtocol> presentMainUI_;
    std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>> authenticationFlows_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
