/*
 * Offers to add an account for one org and passes the outcome to a single completion. start reads
 * the accounts: with none, the path is welcome, sign-in introduction, add-account flow; with at
 * least one, it is a single offer screen, then the same flow. Declining on the welcome or offer
 * screen clears the screens and reports a cancellation, while the add-account flow is given
 * completion_ and reports for itself. The screens' callbacks hold the coordinator weakly, so the
 * caller has to keep it while they are up.
 */
#include "Authenticator/Coordinators/InlineAddAccountFlowCoordinator.h"

#include <utility>

#include "Authenticator/Coordinators/InlineAddAccountFlowError.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Authenticator/View/SignIn/InlineEnrollmentViews.h"
#include "Authenticator/View/Welcome/SignInUsingQuarnelView.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"
#include "Platform/Url.h"

namespace quarnel {

namespace {

// Scheme, host and port of the normalised org URL; the normalised text itself when it is no URL with a host.
std::optional<std::string> originOf(const std::string& orgURL) {
    // A nullopt from the normaliser passes straight through as the result, and later means no
    // prefilled URL for the add-account flow.
    auto normalized = URLUtil::normalizeOrgURL(orgURL);
    const auto url = normalized ? platform::Url::parse(*normalized) : std::nullopt;
    if (!url || !url->host()) return normalized;
    // Starting from empty components and copying three parts drops the path, query, fragment and
    // user info: an org URL with port 8443 and a path comes out with the port and no path.
    platform::UrlComponents origin;
    origin.setScheme(url->scheme());
    origin.setHost(url->host());
    origin.setPort(url->port());
    return origin.string();
}

// Gives the screens a name for the org; when no host can be parsed, that is the text exactly as it
// was passed in.
std::string hostOf(const std::optional<std::string>& origin, const std::string& orgURL) {
    const auto url = origin ? platform::Url::parse(*origin) : std::nullopt;
    return url && url->host() ? *url->host() : orgURL;
}

}  // namespace

// orgHost_ is computed from orgURL_, so the class must declare orgURL_ first: members are
// initialised in declaration order, whatever order this list has.
InlineAddAccountFlowCoordinator::InlineAddAccountFlowCoordinator(Services services, const std::string& orgURL,
                                                                 std::optional<std::string> appName)
    : services_(std::move(services)),
      orgURL_(originOf(orgURL)),
      orgHost_(hostOf(orgURL_, orgURL)),
      appName_(std::move(appName)),
      onMain_(platform::DispatchQueue::main()) {}

void InlineAddAccountFlowCoordinator::start() {
    onMain_.check();
    // The accounts are read off the main queue; the window and its screen follow once they are known.
    services_.enrollmentManager->readAccounts(platform::bindToOwner(
        weak_from_this(),
        [](InlineAddAccountFlowCoordinator& self, const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
            self.services_.mainWindow->showWindow();
            if (accounts.empty()) {
                self.showWelcome();
            } else {
                self.showAddAccountScreen();
            }
        }));
}

void InlineAddAccountFlowCoordinator::showWelcome() {
    auto model = std::make_shared<InlineEnrollmentWelcomeViewModel>(
        orgHost_, platform::bindToOwner(weak_from_this(), [](InlineAddAccountFlowCoordinator& self,
                                                              InlineEnrollmentWelcomeViewModel::Action action) {
            switch (action) {
                case InlineEnrollmentWelcomeViewModel::Action::getStarted:
                    self.showSignInUsingQuarnel();
                    break;
                case InlineEnrollmentWelcomeViewModel::Action::notNow:
                    self.decline();
                    break;
            }
        }));
    pushViewFromNib<InlineEnrollmentWelcomeView>(*services_.screens, model);
}

void InlineAddAccountFlowCoordinator::showSignInUsingQuarnel() {
    onMain_.check();
    auto model = std::make_shared<SignInUsingQuarnelViewModel>(services_.settingsStorage, services_.velkConfig,
                                                               services_.adminConfig);
    model->handler = platform::bindToOwner(weak_from_this(), [](InlineAddAccountFlowCoordinator& self,
                                                                 SignInUsingQuarnelViewModel::Action action) {
        switch (action) {
            case SignInUsingQuarnelViewModel::Action::back:
                // This screen was pushed on top of the welcome, so one pop returns there.
                self.pop();
                break;
            case SignInUsingQuarnelViewModel::Action::next:
                self.startAddAccountFlow();
                break;
        }
    });
    pushViewFromNib<SignInUsingQuarnelView>(*services_.screens, model);
}

void InlineAddAccountFlowCoordinator::showAddAccountScreen() {
    // A missing app name reaches the model as empty text.
    auto model = std::make_shared<InlineEnrollmentAddAccountViewModel>(orgHost_, appName_.value_or(std::string()));
    model->handler = platform::bindToOwner(weak_from_this(), [](InlineAddAccountFlowCoordinator& self,
                                                                 InlineEnrollmentAddAccountViewModel::Action action) {
        switch (action) {
            case InlineEnrollmentAddAccountViewModel::Action::addAccount:
                self.startAddAccountFlow();
                break;
            case InlineEnrollmentAddAccountViewModel::Action::notNow:
                self.decline();
                break;
        }
    });
    pushViewFromNib<InlineEnrollmentAddAccountView>(*services_.screens, model);
}

void InlineAddAccountFlowCoordinator::startAddAccountFlow() {
    onMain_.check();
    // Assigning here also drops this coordinator's hold on a flow from an earlier press.
    addAccountFlow_ = services_.coordinators->makeAddAccountFlowCoordinator(
        orgURL_, EnrollmentOptions::ENROLLMENT_DURING_AUTHENTICATION, nullptr);
    if (!addAccountFlow_) return;
    // The completion goes in before start, so a result that comes at once is not lost.
    addAccountFlow_->setCompletion(completion_);
    addAccountFlow_->start();
}

void InlineAddAccountFlowCoordinator::decline() {
    onMain_.check();
    // The screens are cleared before the completion runs, so that a screen the completion may push
    // is not removed with them.
    if (auto* contentView = services_.mainWindow->windowContentView()) contentView->popToRoot(false);
    if (completion_) {
        completion_(AddAccountResult::failure(
            std::make_shared<const InlineAddAccountFlowError>(InlineAddAccountFlowError::Kind::cancelled)));
    }
}

void InlineAddAccountFlowCoordinator::pop() {
    if (auto* contentView = services_.mainWindow->windowContentView()) contentView->pop(false);
}

}  // namespace quarnel
