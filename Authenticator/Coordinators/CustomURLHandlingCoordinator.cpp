/*
 * Turns a delivered link into a running authentication flow. install registers the handler,
 * handleAppleEvent parses the link and brings up the window, and startAuthenticationFlow runs
 * after the delay and files the flow under a fresh key, which flowDidComplete uses to remove it.
 * No lock guards the members: the methods check that they are on the main queue, and the flow's
 * completion is sent back there.
 */
#include "Authenticator/Coordinators/CustomURLHandlingCoordinator.h"

#include <utility>

#include "Authenticator/Coordinators/AuthenticationFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Coordinators/MainWindowPresentationCoordinator.h"
#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/MainWindowProviderProtocol.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"

namespace quarnel {

namespace {
constexpr const char* kCustomURLEventName = "Handle CUS";
}  // namespace

CustomURLHandlingCoordinator::CustomURLHandlingCoordinator(std::shared_ptr<MainWindowProviderProtocol> mainWindow,
                                                           std::shared_ptr<AuthenticationManagerProtocol> authManager,
                                                           std::shared_ptr<CoordinatorProviderProtocol> coordinators,
                                                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : mainWindow_(std::move(mainWindow)),
      authManager_(std::move(authManager)),
      coordinators_(std::move(coordinators)),
      log_(std::move(log)),
      onMain_(platform::DispatchQueue::main()) {}

CustomURLHandlingCoordinator::~CustomURLHandlingCoordinator() {
    if (!registered_) return;
    registered_ = false;
    platform::UrlEventDispatcher::removeIfInstalled(installation_);
}

void CustomURLHandlingCoordinator::install() {
    onMain_.check();
    registered_ = true;
    // weak_from_this is empty until a shared_ptr owns the coordinator, so this can't be done from
    // the constructor. A repeated call overwrites the token, and the destructor then gives back
    // the latest one.
    installation_ = platform::UrlEventDispatcher::install(platform::bindToOwner(
        weak_from_this(),
        [](CustomURLHandlingCoordinator& self, const std::string& text) { self.handleAppleEvent(text); }));
}

bool CustomURLHandlingCoordinator::registered() const {
    onMain_.check();
    return registered_;
}

MainWindowPresentationCoordinatorProtocol* CustomURLHandlingCoordinator::presentMainUI() const {
    onMain_.check();
    return presentMainUI_.get();
}

const std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>>&
CustomURLHandlingCoordinator::authenticationFlows() const {
    onMain_.check();
    return authenticationFlows_;
}

void CustomURLHandlingCoordinator::handleAppleEvent(const std::string& eventURL) {
    onMain_.check();
    const auto link = authManager_->parseAppleEvent(eventURL);
    // A link without a challenge request is passed on as empty text, and customURL decides whether
    // it can be used. A refusal ends here, before the window has been disturbed.
    auto input = AuthenticationInput::customURL(link.challengeRequest.value_or(""), link.loginHint);
    if (!input) {
        VELK_LOG_ERROR(log_, kCustomURLEventName, "Not able to decode the challenge request from CUS");
        return;
    }
    presentMainUI_ = coordinators_->makeMainWindowPresentationCoordinator();
    if (presentMainUI_) presentMainUI_->start();
    // The window settles before the flow shows its first screen. The delayed start keeps the coordinator.
    runAfterDelay(kFlowStartDelaySeconds,
                  [self = shared_from_this(), input = std::move(*input)] { self->startAuthenticationFlow(input); });
}

void CustomURLHandlingCoordinator::startAuthenticationFlow(const AuthenticationInput& input) {
    onMain_.check();
    // A key per flow lets several links run side by side: two links arriving 0.05 s apart start
    // their flows about 0.05 s apart, each under its own entry.
    const auto key = platform::Uuid().uuidString();
    const auto flow = coordinators_->makeAuthenticationFlowCoordinator(input);
    if (!flow) {
        VELK_LOG_ERROR(log_, kCustomURLEventName, "No authentication flow could be made for the link's challenge");
        // handleAppleEvent has already brought the window forward, so it goes back when there is
        // no flow to show in it.
        mainWindow_->sendWindowToBack();
        return;
    }
    // The entry goes in before authenticate, so the completion finds it to erase. The completion
    // carries the key and not the flow, so it is this table that holds the flow for the
    // coordinator once the method returns.
    authenticationFlows_[key] = flow;
    // Success and failure alike end here; the flow itself reports what happened.
    flow->authenticate(platform::bindToOwner(
        weak_from_this(), platform::DispatchQueue::main(),
        [key](CustomURLHandlingCoordinator& self, const platform::Result<void, AuthenticationError>&) {
            self.flowDidComplete(key);
        }));
}

void CustomURLHandlingCoordinator::flowDidComplete(const std::string& key) {
    onMain_.check();
    authenticationFlows_.erase(key);
    mainWindow_->sendWindowToBack();
}

}  // namespace quarnel
