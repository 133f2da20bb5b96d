/*
 * Leads a user through adding an account, from the organisation's URL and the browser sign-in to
 * the fingerprint choice, the enrolment and the closing screen. Each step pushes a screen whose
 * handler starts the next one, and the signed-in data travels by value inside those handlers, not
 * in members. Callbacks hold the flow weakly, so releasing it ends the chain. Screens leave
 * through the main window's content view, so the number of pops in a handler has to match what was
 * pushed. With a completion set, the final success is handed to it; without one, the flow returns
 * to the root screen.
 */
#include "Authenticator/Manager/AccountInfoFetcher.h"

#include "Authenticator/Coordinators/AddAccountFlowCoordinator.h"

#include <QString>

#include <utility>
#include <vector>

#include "Authenticator/Coordinators/AddAccountFlowError.h"
#include "Authenticator/Manager/ContextUtil.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/AddingAccountView.h"
#include "Authenticator/View/AddAccount/CheckYourBrowserView.h"
#include "Authenticator/View/AddAccount/EnableTouchIDView.h"
#include "Authenticator/View/AddAccount/EnterOrgURLView.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountView.h"
#include "Authenticator/View/AddAccount/SetupTouchIDView.h"
#include "Authenticator/View/AddAccount/TouchIDNotDetectedView.h"
#include "Authenticator/View/AddAccount/UVPrimingView.h"
#include "Authenticator/View/Kit/EphemeralMessageOverlay.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/SystemPreferencePane.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

constexpr const char* kAddAccountEventName = "Enrollment";
using Setting = velk::sdk::UserVerificationPolicySetting;

// Counts spaces and tabs as blank, and nothing else. An empty text and " \t" find no other
// character and are blank; "a " finds one at position 0 and is not.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The setting the screens show, and the setting the enrolment stores for a new org: none when the org's policy could
// not be read and nothing is stored for it.
struct AddAccountFlowCoordinator::SignedIn {
    AccountInfo info;
    Setting setting;
    std::optional<Setting> knownSetting;
};

// Wraps the fetcher's result in a type of the flow's own, so the class declaration needs to know
// just its name.
struct AddAccountFlowCoordinator::FetchResult {
    AccountInfoFetcher::PolicyPairResult result;
};

AddAccountFlowCoordinator::AddAccountFlowCoordinator(Services services, std::shared_ptr<Context> context,
                                                     std::shared_ptr<AccountInfoFetcher> fetcher,
                                                     EnrollmentOptions options,
                                                     std::optional<std::string> prefilledOrgURL)
    : services_(std::move(services)),
      context_(std::move(context)),
      fetcher_(std::move(fetcher)),
      options_(options),
      prefilledOrgURL_(std::move(prefilledOrgURL)),
      onMain_(platform::DispatchQueue::main()) {}

// The sign-in URL and the fetch.

void AddAccountFlowCoordinator::showEnterOrgURL() {
    // The flow's members are used without locks, so the steps have to stay on the main queue; this
    // check guards that.
    onMain_.check();
    auto model = std::make_shared<EnterOrgURLViewModel>(services_.adminConfig, services_.log,
                                                        services_.metricsLogger);
    // The model lives with its screen and may outlast the flow. The weak binding turns a late
    // button press into nothing.
    model->handler = platform::bindToOwner(weak_from_this(), [](AddAccountFlowCoordinator& self,
                                                                 EnterOrgURLResult result) {
        switch (result.kind) {
            case EnterOrgURLResult::Kind::back:
                self.pop();
                // Going back ends the flow as cancelled. The screen is popped first, so the
                // completion finds it already gone and can move on from there.
                if (self.completion_) {
                    self.completion_(AddAccountResult::failure(
                        std::make_shared<const AddAccountFlowError>(AddAccountFlowError::Kind::cancelled)));
                }
                break;
            case EnterOrgURLResult::Kind::next:
                // The entry screen stays below the ones that follow, so that a failed enrolment
                // can return to it.
                self.submitOrgURL(result.url);
                break;
        }
    });
    // The push may answer no view, or one without its input field; focus is set just when both are
    // there.
    if (auto* view = pushViewFromNib<EnterOrgURLView>(*services_.screens, model); view && view->orgURLInputField) {
        view->orgURLInputField->setFocus();
    }
}

// Runs in two stages. The fetcher signs the user in and reports the account's info, then it takes
// that result once more to add the organisation's policy, and the pair reaches handleFetch on the
// main queue.
void AddAccountFlowCoordinator::submitOrgURL(const std::string& orgURL) {
    onMain_.check();
    // A blank URL is ignored without a message, and the current screen stays.
    if (isBlank(orgURL)) return;
    auto handled = platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                                         [](AddAccountFlowCoordinator& self,
                                            AccountInfoFetcher::PolicyPairResult result) {
                                             self.handleFetch(FetchResult{std::move(result)});
                                         });
    // The first callback shows the browser wait, and the second starts the policy stage. An
    // attempt that fails before the browser opens therefore never pushes the waiting screen.
    fetcher_->getInfo(
        orgURL, context_.get(),
        platform::bindToOwner(weak_from_this(), platform::DispatchQueue::main(),
                              [](AddAccountFlowCoordinator& self) { self.showCheckYourBrowser(); }),
        platform::bindToOwner(weak_from_this(), [handled = std::move(handled)](AddAccountFlowCoordinator& self,
                                                                                AccountInfoFetcher::InfoResult result) {
            // The org's policy is asked for with the sign-in's token; a failure there leaves it absent.
            self.fetcher_->handleFetchResult(std::move(result), handled);
        }));
}

void AddAccountFlowCoordinator::showCheckYourBrowser() {
    onMain_.check();
    auto model = std::make_shared<CheckYourBrowserViewModel>();
    // Leaving the screen must also cancel the browser session, or the sign-in would go on with
    // nobody waiting for it. There may be no client, and then popping is all there is to do.
    model->onDismiss = platform::bindToOwner(weak_from_this(), [](AddAccountFlowCoordinator& self) {
        self.pop();
        if (const auto client = self.services_.oidcClients->client()) client->cancelBrowserSession([] {});
    });
    pushViewFromNib<CheckYourBrowserView>(*services_.screens, model);
}

// Receives both failures and successes of the sign-in. A missing policy counts as a success here
// and is dealt with in settleSetting.
void AddAccountFlowCoordinator::handleFetch(FetchResult fetched) {
    onMain_.check();
    auto& result = fetched.result;
    if (const auto* error = result.ifError()) {
        // Before the browser opened this takes the sign-in URL screen away, after it the browser wait.
        pop();
        // Some errors carry no message key; for those the screen goes away and no banner is shown.
        if (const auto key = error->presentableMessageKey()) showError(localized(key->c_str()));
        return;
    }
    // The names refer to the parts of the result held by this call, so they can be moved on
    // without a copy.
    auto& [info, policy] = result.value();
    settleSetting(std::move(info), std::move(policy));
}

// Settles which verification setting applies. A policy that was read gives its setting for both
// display and storage; otherwise a stored setting S gives S for both; with neither, the screens
// show Preferred and the known setting stays empty.
void AddAccountFlowCoordinator::settleSetting(AccountInfo info,
                                              std::shared_ptr<velk::sdk::AuthenticatorPolicyProtocol> policy) {
    // Copied first, because info is moved into the callback while the id is still needed for the
    // store call.
    const auto orgId = info.userInfo.orgId;
    if (policy) {
        const auto setting = policy->userVerification();
        // The next screen waits for the write, so the fetched setting is stored before the
        // enrolment can start.
        services_.orgStorage->writeUVSetting(
            orgId, setting,
            platform::bindToOwner(weak_from_this(), [signedIn = SignedIn{std::move(info), setting, setting}](
                                                        AddAccountFlowCoordinator& self) {
                self.showUVPriming(signedIn);
            }));
        return;
    }
    // A policy that could not be read says nothing about the org: what is stored stays, and it is what the screens
    // show and a new record gets.
    services_.orgStorage->readOrg(
        orgId, platform::bindToOwner(weak_from_this(), [info = std::move(info)](AddAccountFlowCoordinator& self,
                                                                                std::optional<Org> org) {
            const auto stored = org ? org->uvSetting : std::nullopt;
            if (stored) {
                VELK_LOG_INFO(self.services_.log, kAddAccountEventName, "No UV setting fetched, use the stored setting");
                return self.showUVPriming({info, *stored, stored});
            }
            VELK_LOG_INFO(self.services_.log, kAddAccountEventName, "No UV setting fetched, use Preferred as default");
            // Preferred is a fallback for display. The empty known setting keeps this guess from
            // being passed to the enrolment as the organisation's rule.
            self.showUVPriming({info, Setting::Kind::preferred, std::nullopt});
        }));
}

// Fingerprint screens.

void AddAccountFlowCoordinator::showUVPriming(const SignedIn& signedIn) {
    // From here the path divides: skipping enrols at once without user verification, and going on
    // asks for the state of the fingerprint reader.
    auto model = std::make_shared<UVPrimingViewModel>(signedIn.setting,
                                                      QString::fromStdString(signedIn.info.userInfo.email));
    model->handler = platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self,
                                                                         UVPrimingResult result) {
        switch (result) {
            case UVPrimingResult::skip:
                self.enroll(signedIn, false);
                break;
            case UVPrimingResult::next:
                self.routeTouchID(signedIn);
                break;
        }
    });
    pushViewFromNib<UVPrimingView>(*services_.screens, model);
}

// Reads the state afresh on each call and picks the screen by what the user still has to do: find
// a usable reader, add a fingerprint, or just turn verification on.
void AddAccountFlowCoordinator::routeTouchID(const SignedIn& signedIn) {
    services_.biometricsManager->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self, TouchIDState state) {
            using Case = TouchIDState::Case;
            switch (state.value) {
                // Without a reader, or with one in a keyboard that cannot be reached, there is
                // nothing to set up, so the user is offered another check.
                case Case::touchIDNotSupported:
                case Case::touchIDNotAccessibleKeyboard:
                    return self.showTouchIDNotDetected(signedIn);
                case Case::touchIDNotAdded:
                    return self.showSetupTouchID(signedIn);
                // A lockout, a closed lid or an unknown state does not show that a fingerprint is
                // missing, so these cases go on to the enable screen just as an accessible reader
                // does.
                case Case::touchIDLockedOut:
                case Case::touchIDNotAccessibleClamshell:
                case Case::touchIDAccessible:
                case Case::touchIDStateUnknown:
                    return self.showEnableTouchID(signedIn);
            }
        }));
}

void AddAccountFlowCoordinator::showTouchIDNotDetected(const SignedIn& signedIn) {
    auto model = std::make_shared<TouchIDNotDetectedViewModel>(signedIn.setting);
    model->handler = platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self,
                                                                         TouchIDNotDetectedResult result) {
        switch (result) {
            case TouchIDNotDetectedResult::recheck:
                // This screen and the priming screen go; the routing pushes the screen the reader now calls for.
                self.pop();
                self.pop();
                self.routeTouchID(signedIn);
                break;
            case TouchIDNotDetectedResult::cancel:
                self.popToRoot();
                break;
            case TouchIDNotDetectedResult::back:
                self.pop();
                break;
        }
    });
    pushViewFromNib<TouchIDNotDetectedView>(*services_.screens, model);
}

// Shown when there is a reader but no fingerprint has been added. The user can open the system's
// settings from here and then have the result checked.
void AddAccountFlowCoordinator::showSetupTouchID(const SignedIn& signedIn) {
    auto model = std::make_shared<SetupTouchIDViewModel>(QString::fromStdString(signedIn.info.userInfo.email));
    model->handler = platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self,
                                                                         SetupTouchIDResult result) {
        switch (result) {
            case SetupTouchIDResult::back:
                self.pop();
                break;
            case SetupTouchIDResult::checkFingerprint:
                self.checkFingerprint(signedIn);
                break;
            case SetupTouchIDResult::addFingerprint:
                // The screen stays in place while the settings are open, so the user can come back
                // to it and check the fingerprint.
                SystemPreferencePane::openTouchIDSettings();
                break;
        }
    });
    pushViewFromNib<SetupTouchIDView>(*services_.screens, model);
}

// The last stop before an enrolment with user verification. Going back pops this one screen, and
// enabling starts the enrolment.
void AddAccountFlowCoordinator::showEnableTouchID(const SignedIn& signedIn) {
    auto model = std::make_shared<EnableTouchIDViewModel>(QString::fromStdString(signedIn.info.userInfo.email));
    model->handler = platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self,
                                                                         EnableTouchIDResult result) {
        switch (result) {
            case EnableTouchIDResult::back:
                self.pop();
                break;
            case EnableTouchIDResult::enable:
                self.enroll(signedIn, true);
                break;
        }
    });
    pushViewFromNib<EnableTouchIDView>(*services_.screens, model);
}

// Only the state for a missing fingerprint holds the user here with an error. Every other state, a
// lockout for example, goes on to the enable screen, much as routeTouchID lets it pass.
void AddAccountFlowCoordinator::checkFingerprint(const SignedIn& signedIn) {
    services_.biometricsManager->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [signedIn](AddAccountFlowCoordinator& self, TouchIDState state) {
            if (state.value == TouchIDState::Case::touchIDNotAdded) {
                self.showError(localized("touchIdFingerprintNotFoundTryAddingAFingerprint"));
                return;
            }
            // The setup screen is replaced and not covered, so going back from the enable screen
            // does not lead to it again.
            self.pop();
            self.showEnableTouchID(signedIn);
        }));
}

// Enrolment.

void AddAccountFlowCoordinator::enroll(const SignedIn& signedIn, bool uvEnabled) {
    // Pushed before the request goes out, so the user cannot press a button on the screen below
    // and enrol twice.
    showAddingAccount();
    const auto& info = signedIn.info;
    // The setting passed on is the known one, not the one on display. With no policy and nothing
    // stored, the screens showed Preferred but this field stays empty.
    const EnrollmentParameters parameters{.orgURL = info.orgURL,
                                          .vanityURL = info.vanityURL,
                                          .usesVanityURL = info.usesVanityURL,
                                          .orgLogo = info.logoData,
                                          .accessToken = info.accessToken,
                                          .userInfo = info.userInfo,
                                          .enableUserVerification = uvEnabled,
                                          .userId = info.userInfo.userId,
                                          .uvSetting = signedIn.knownSetting,
                                          .enrollmentURL = info.userEnrollmentURL};
    // Either outcome reports whether the org has several accounts here, read before it is handled.
    const auto main = platform::DispatchQueue::main();
    // Both outcomes take the same detour: back to the main queue, then a read of the accounts and
    // the organisation's record, then the handler with the answer. The signed-in data is copied
    // into both callbacks because either may be the one that runs.
    services_.enrollmentManager->enroll(
        parameters,
        platform::bindToOwner(
            weak_from_this(), main,
            [signedIn, uvEnabled](AddAccountFlowCoordinator& self, std::shared_ptr<VelkAccount> account) {
                self.readIsOrgMultiAccount(signedIn.info.userInfo, [signedIn, uvEnabled, account](
                                                                       AddAccountFlowCoordinator& flow, bool multiAccount) {
                    flow.handleEnrollSuccess(signedIn, uvEnabled, account, multiAccount);
                });
            }),
        platform::bindToOwner(
            weak_from_this(), main, [signedIn](AddAccountFlowCoordinator& self, EnrollmentError error) {
                self.readIsOrgMultiAccount(signedIn.info.userInfo,
                                           [signedIn, error](AddAccountFlowCoordinator& flow, bool multiAccount) {
                                               flow.handleEnrollFailure(signedIn, error, multiAccount);
                                           });
            }));
}

// Chains two reads, the accounts and then the organisation's record, and passes the flow to the
// continuation by reference. If the flow is released between the reads, the weak bindings drop the
// rest and the continuation does not run.
void AddAccountFlowCoordinator::readIsOrgMultiAccount(const UserInfo& userInfo,
                                                      std::function<void(AddAccountFlowCoordinator&, bool)> then) {
    services_.enrollmentManager->readAccounts(platform::bindToOwner(
        weak_from_this(), [userInfo, then = std::move(then)](AddAccountFlowCoordinator& self,
                                                             std::vector<std::shared_ptr<VelkAccount>> accounts) {
            // The accounts are captured for the second callback, as the check needs both answers
            // together.
            self.services_.orgStorage->readOrg(
                userInfo.orgId, platform::bindToOwner(self.weak_from_this(), [userInfo, then, accounts](
                                                                                AddAccountFlowCoordinator& flow,
                                                                                std::optional<Org> org) {
                    then(flow, isOrgMultiAccount(org, userInfo, accounts));
                }));
        }));
}

// The view gets no handler here, so the user has no way to leave it through the flow; the outcome
// of the enrolment moves on from it.
void AddAccountFlowCoordinator::showAddingAccount() {
    pushViewFromNib<AddingAccountView>(*services_.screens,
                                       AddingAccountViewModel{localized("addingAccount..."), &Palette::backgroundColor()});
}

// Reports the failure first and then chooses between two ends: one kind of error closes the flow,
// and the rest return to the URL screen for another try.
void AddAccountFlowCoordinator::handleEnrollFailure(const SignedIn& signedIn, const EnrollmentError& error,
                                                    bool multiAccount) {
    onMain_.check();
    // One text serves both the log line and the event, so the two can be matched.
    const std::string caseName = toString(error.kind());
    VELK_LOG_ERROR(services_.log, kAddAccountEventName, caseName);
    services_.metricsLogger->trackEvent(
        UsageEventName::accountEnrollmentFailure, "error",
        {{"updateUVFailureReason", caseName},
         {"orgURL", signedIn.info.orgURL.string()},
         {"isOrgMultiAccount", boolText(multiAccount)}},
        context_.get());
    // Signing in as the wrong user during a verification update ends the flow. The completion
    // learns of it after the screens are gone.
    if (error.kind() == EnrollmentError::Kind::UV_UPDATE_WITH_WRONG_USER) {
        popToRoot();
        if (completion_) completion_(AddAccountResult::failure(std::make_shared<const EnrollmentError>(error)));
        return;
    }
    // The completion is not called on this path, because the flow is still running and the user
    // can submit the URL again.
    returnToEnterOrgURL();
    showError(QString::fromStdString(error.reason()));
}

// Names the account in the context first and then reports, shows and finishes.
void AddAccountFlowCoordinator::handleEnrollSuccess(const SignedIn& signedIn, bool uvEnabled,
                                                    const std::shared_ptr<VelkAccount>& account, bool multiAccount) {
    onMain_.check();
    // The event is tracked with this context, so it has to wait until the account's names are in
    // it.
    ContextUtil::nameAccount(
        context_, account->orgId(), account->userId(), services_.orgStorage, services_.userStorage,
        platform::bindToOwner(weak_from_this(), [signedIn, uvEnabled, account,
                                                 multiAccount](AddAccountFlowCoordinator& self) {
            self.services_.metricsLogger->trackEvent(
                UsageEventName::accountEnrollmentSuccess, "info",
                {{"orgURL", signedIn.info.orgURL.string()}, {"isOrgMultiAccount", boolText(multiAccount)}},
                self.context_.get());
            // The question about a default account makes sense just when the organisation has more
            // than one account here; a single account goes straight to the closing screen.
            if (multiAccount) {
                self.showSetAsDefault(signedIn, account, uvEnabled);
            } else {
                self.showAccountAdded(signedIn, account, uvEnabled, false);
            }
        }));
}

// Answers true as soon as a second account of the user's organisation turns up. For accounts of
// the organisations A, B, A and a user in A, the count is 1 after the first, still 1 after the
// second, and 2 at the third, which returns true.
bool AddAccountFlowCoordinator::isOrgMultiAccount(const std::optional<Org>& org, const UserInfo& userInfo,
                                                  const std::vector<std::shared_ptr<VelkAccount>>& accounts) {
    // An organisation without a stored record is reported as having a single account, whatever the
    // list holds.
    if (!org) return false;
    int accountsOfOrg = 0;
    for (const auto& account : accounts) {
        // The increment stands last in the condition, so null entries and accounts of other
        // organisations never reach it.
        if (account && account->orgId() == userInfo.orgId && ++accountsOfOrg == 2) return true;
    }
    return false;
}

// The end of the road.

void AddAccountFlowCoordinator::showSetAsDefault(const SignedIn& signedIn, const std::shared_ptr<VelkAccount>& account,
                                                 bool uvEnabled) {
    // The address and the host are both shown, so the user can tell which account of which
    // organisation the question is about.
    auto model = std::make_shared<SetAsDefaultAccountViewModel>(QString::fromStdString(signedIn.info.userInfo.email),
                                                                QString::fromStdString(account->orgHost()));
    model->handler = platform::bindToOwner(weak_from_this(), [signedIn, account, uvEnabled](
                                                                 AddAccountFlowCoordinator& self,
                                                                 SetAsDefaultAccountResult result) {
        // Any answer but accept leaves the stored default as it is and goes on to the closing
        // screen.
        if (result != SetAsDefaultAccountResult::accept) return self.showAccountAdded(signedIn, account, uvEnabled, false);
        // The record names its new default before the account list is read again for the next screen.
        self.services_.orgStorage->writeDefaultAccountUserId(
            signedIn.info.userInfo.orgId, signedIn.info.userInfo.userId, nullptr,
            platform::bindToOwner(self.weak_from_this(), [signedIn, account, uvEnabled](AddAccountFlowCoordinator& flow) {
                flow.showAccountAdded(signedIn, account, uvEnabled, true);
            }));
    });
    pushViewFromNib<SetAsDefaultAccountView>(*services_.screens, model);
}

// Shows the closing screen and ends the flow once two things are done: the account list has been
// reloaded and the display time has passed. Whichever takes longer decides when it ends.
void AddAccountFlowCoordinator::showAccountAdded(const SignedIn& signedIn, const std::shared_ptr<VelkAccount>& account,
                                                 bool uvEnabled, bool defaultAccount) {
    pushViewFromNib<AccountAddedView>(
        *services_.screens, AccountAddedViewModel(QString::fromStdString(signedIn.info.userInfo.email), std::nullopt,
                                                  std::nullopt, uvEnabled, defaultAccount));
    // The screen stays for a moment, and at least until the account list holds the new account.
    platform::DispatchGroup shown;
    // One entry is for the reload and one for the timer. Both are made before either task starts,
    // so a quick reload cannot bring the group to zero while the timer is still to come.
    shown.enter();
    shown.enter();
    // The reload runs off the main queue to keep the screen responsive. It captures the list and
    // the log rather than the flow, so it completes even if the flow is released.
    platform::DispatchQueue::global(platform::QualityOfService::background)
        ->async([shown, accountList = services_.accountList, log = services_.log]() mutable {
            accountList->reloadAccounts();
            VELK_LOG_INFO(log, kAddAccountEventName, "Finished reloading account list after enrollment");
            shown.leave();
        });
    // The display time depends on whether a caller is waiting for the completion.
    runAfterDelay(completion_ ? kAccountAddedSecondsWithCompletion : kAccountAddedSecondsWithoutCompletion,
                  [shown]() mutable { shown.leave(); });
    // Runs on the main queue after the second leave. If the flow has been released by then, finish
    // is not called.
    shown.notify(platform::DispatchQueue::main(),
                 platform::bindToOwner(weak_from_this(), [account](AddAccountFlowCoordinator& self) {
                     self.finish(account);
                 }));
}

// With a completion, the screens are left as they are and the caller decides where to go next;
// without one, the flow clears them itself.
void AddAccountFlowCoordinator::finish(const std::shared_ptr<VelkAccount>& account) {
    onMain_.check();
    if (completion_) {
        completion_(AddAccountResult::success(account));
    } else {
        popToRoot();
    }
}

// Screens.

void AddAccountFlowCoordinator::returnToEnterOrgURL() {
    // Goes back over however many screens lie on top, which differs with the fingerprint path
    // taken. The stack is searched by plain class name, so the namespace is cut off:
    // "quarnel::EnterOrgURLView" becomes "EnterOrgURLView".
    if (auto* contentView = services_.mainWindow->windowContentView()) {
        contentView->popToFirst(unqualifiedClassName(EnterOrgURLView::staticMetaObject.className()).toStdString(),
                                false);
    }
}

void AddAccountFlowCoordinator::pop() {
    // The window may have no content view, and then there is no screen to take away. The same
    // holds for popToRoot.
    if (auto* contentView = services_.mainWindow->windowContentView()) contentView->pop(false);
}

void AddAccountFlowCoordinator::popToRoot() {
    if (auto* contentView = services_.mainWindow->windowContentView()) contentView->popToRoot(false);
}

void AddAccountFlowCoordinator::showError(const QString& message) {
    // The banner belongs to the main window and not to a screen, so callers can pop the failed
    // screen first and still have the message seen.
    EphemeralMessageOverlay::show(message, Palette::redButtonColor(), Palette::icoExclamation(), services_.mainWindow);
}

}  // namespace quarnel
