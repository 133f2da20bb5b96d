/*
 * Changes user verification for one account: it turns it on, turns it off, or enrolls the account
 * again. start looks up the enrollment, tags the current view and picks the path; each path then
 * runs through asynchronous steps whose callbacks hold the coordinator weakly. Paths that end the
 * flow do so in finishFlow, which pops back to the tag and reports to the completion. enrollment_,
 * contentViewTag_ and completion_ are shared by these steps, so start must run first, on a
 * coordinator owned by a shared_ptr.
 */
#include "Authenticator/Coordinators/UpdateUVCoordinator.h"

#include <utility>

#include "Authenticator/Coordinators/AccountFlowSupport.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

#include "Authenticator/View/Accounts/ConfirmationDialog.h"
#include "Authenticator/View/AddAccount/AccountAddedView.h"
#include "Authenticator/View/AddAccount/AddingAccountView.h"
#include "Authenticator/View/AddAccount/SetupTouchIDView.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/SystemPreferencePane.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Authenticator/View/SignIn/OpenLaptopLidViews.h"

namespace quarnel {
namespace {

using account_flow::MessageStyle;
using State = TouchIDState::Case;

constexpr const char* kUpdateEvent = "Update User Verification";
constexpr const char* kDisableEvent = "Disable User Verification";
constexpr const char* kEnableEvent = "Enable User Verification";
// Time between leaving the flow and showing the message that disabling succeeded.
constexpr double kDisabledMessageDelay = 1;
// How long the enabled screen stays up before the flow ends by itself.
constexpr double kEnabledScreenDuration = 3;

// The failure reported when the flow ends with the setting unchanged, such as after a cancelled
// confirmation or on a device without biometrics.
FlowResult updateReset() {
    return FlowResult::failure(std::make_shared<const UpdateUVError>());
}

// Copies the error into shared ownership, so the result stays valid after the callback's reference
// is gone.
FlowResult enrollmentFailure(const EnrollmentError& error) {
    return FlowResult::failure(std::make_shared<const EnrollmentError>(error));
}

}  // namespace

UpdateUVError::UpdateUVError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), "updateReset"), kind_(kind) {}

UpdateUVCoordinator::UpdateUVCoordinator(Services services, std::shared_ptr<VelkAccount> account)
    : services_(std::move(services)), account_(std::move(account)) {}

// Fills in the account and storages that every context here needs. A null baseContext begins a new
// chain, while the requests to enable or disable pass the context of the step before. The
// continuation is bound to this object weakly.
void UpdateUVCoordinator::makeContext(ScenarioName scenarioName, const Context* baseContext,
                                      std::function<void(UpdateUVCoordinator&, std::shared_ptr<Context>)> made) {
    account_flow::makeContext(scenarioName, baseContext, *account_, services_.orgStorage, services_.userDataStorage,
                              platform::bindToOwner(weak_from_this(), std::move(made)));
}

// Keeps the enrollment in a field, because the later requests and the key write dereference or
// pass it without looking it up again.
bool UpdateUVCoordinator::checkForEnrollment() {
    enrollment_ = services_.enrollmentManager->devicesSDK()->enrollment(account_->userId());
    if (enrollment_) return true;
    VELK_LOG_ERROR(services_.log, kUpdateEvent, "Could not retrieve enrollment info");
    return false;
}

// The tag doubles as the mark of a running flow: the first call clears it, so a second call
// neither pops views nor reports again. A missing result is reported as updateReset.
void UpdateUVCoordinator::finishFlow(std::optional<FlowResult> result, bool animated) {
    if (!contentViewTag_) return;
    if (auto* content = services_.mainWindow->windowContentView()) content->popToTag(*contentViewTag_, animated);
    // Cleared before the completion runs, so a completion that leads back here finds the flow
    // already ended.
    contentViewTag_.reset();
    if (completion_) completion_(result ? std::move(*result) : updateReset());
}

void UpdateUVCoordinator::start(FlowCompletion completion) {
    onMain_.check();
    if (!checkForEnrollment()) return;
    // Taken before this flow pushes a screen, so that finishing returns to the view the user
    // started from, however many screens were added.
    contentViewTag_ = services_.mainWindow->tagCurrentView();
    completion_ = std::move(completion);
    // The order matters. A reset enrollment is renewed even if the account still has a key;
    // without a key the flow enables; with a key it offers to disable, unless the organization
    // requires verification, in which case only a message appears.
    if (enrollment_->state() == velk::sdk::EnrollmentState::reset) {
        startReEnrollFlow();
    } else if (!account_->hasUserVerificationKey()) {
        startEnableUVFlow();
    } else if (!account_->isUVRequired()) {
        showDisableConfirmation();
    } else {
        account_flow::showMessage(services_.mainWindow, MessageStyle::error,
                                  localized("yourOrganizationRequiresTouchIDToRemainEnabled"));
    }
}

void UpdateUVCoordinator::startReEnrollFlow() {
    makeContext(ScenarioName::reEnroll, nullptr, [](UpdateUVCoordinator& self, std::shared_ptr<Context> context) {
        const auto orgURL = URLUtil::normalizeOrgURL(self.account_->orgHost());
        // Held in a field because the enrollment goes on after this callback returns.
        self.addAccountFlow_ =
            self.services_.coordinators->makeAddAccountFlowCoordinator(orgURL, EnrollmentOptions::REENROLL, context);
        if (!self.addAccountFlow_) return;
        // Set before either of the next steps starts the flow, so that even an immediate result is
        // received.
        self.addAccountFlow_->setCompletion(
            platform::bindToOwner(self.weak_from_this(), [](UpdateUVCoordinator& flow, AddAccountResult result) {
                flow.finishFlow(result ? FlowResult::success() : FlowResult::failure(result.error()), false);
            }));
        // With a known address the user skips the entry screen and the address is submitted
        // directly.
        if (const auto prefilled = self.addAccountFlow_->prefilledOrgURL()) {
            self.addAccountFlow_->submitOrgURL(*prefilled);
        } else {
            self.addAccountFlow_->showEnterOrgURL();
        }
    });
}

// Disabling.

void UpdateUVCoordinator::showDisableConfirmation() {
    // The snapshot is taken while the previous screen is still in front, since the dialog is
    // pushed only afterwards.
    auto viewModel = std::make_shared<ConfirmationDialogViewModel>(
        services_.mainWindow->snapshot(), localized("disableTouchIDForThisAccount"),
        QString::fromStdString(account_->userEmail()), localized("notNow"), localized("disable"));
    viewModel->handler =
        platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self, ConfirmationDialogAction action) {
            if (action == ConfirmationDialogAction::cancel) {
                // Cancelling is reported to the completion as a failure holding UpdateUVError, not
                // as success.
                self.finishFlow(updateReset(), false);
            } else {
                self.disableUVConfirmed();
            }
        });
    pushViewFromNib<ConfirmationDialog>(*services_.presenter, std::move(viewModel));
}

void UpdateUVCoordinator::disableUVConfirmed() {
    // Read only after the user confirms, so the decision rests on the hardware's state at that
    // moment, such as a lid closed while the dialog was open.
    services_.biometricsManager->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self, TouchIDState state) {
            self.disableUVConfirmed(state.value);
        }));
}

void UpdateUVCoordinator::disableUVConfirmed(TouchIDState::Case state) {
    // Only missing support ends the flow here. The other states, a missing fingerprint or keyboard
    // among them, do not prevent disabling.
    if (state == State::touchIDNotSupported) {
        VELK_LOG_INFO(services_.log, kUpdateEvent, "System does not support biometrics. Disabling extra verification option");
        finishFlow(updateReset(), false);
        return;
    }
    makeContext(ScenarioName::updateUV, nullptr, [state](UpdateUVCoordinator& self, std::shared_ptr<Context> context) {
        self.disableOrWaitForTheLid(state, std::move(context));
    });
}

void UpdateUVCoordinator::disableOrWaitForTheLid(TouchIDState::Case state, std::shared_ptr<Context> context) {
    // The sync and the disable request run side by side.
    services_.syncManager->syncUVSettingAndUpdateWarningSign(account_, [log = services_.log] {
        VELK_LOG_INFO(log, kDisableEvent, "Updated stored values for UV settings");
    });
    // Only a closed lid makes the user wait; in the other states the request goes out at once.
    if (state != State::touchIDNotAccessibleClamshell) {
        disableUV(std::move(context));
        return;
    }
    auto viewModel = std::make_shared<OpenLaptopLidViewModel>();
    viewModel->onVerifyWithoutTouchID =
        platform::bindToOwner(weak_from_this(), [context](UpdateUVCoordinator& self) {
            // Opening the lid and choosing to go on without it both lead to disableUV, so the lid
            // task is cancelled first to keep a later opening from sending a second request.
            if (self.lidOpenTask_) self.lidOpenTask_->onCancel();
            self.disableUV(context);
        });
    pushViewFromNib<OpenLaptopLidView>(*services_.presenter, std::move(viewModel));
    // Kept in a field so that the button's handler above can cancel it.
    lidOpenTask_ = account_flow::addLidOpenTask(
        services_.biometricsManager,
        platform::bindToOwner(weak_from_this(), [context](UpdateUVCoordinator& self) { self.disableUV(context); }));
}

void UpdateUVCoordinator::showDisablingScreen() {
    pushViewFromNib<AddingAccountView>(*services_.presenter,
                                       AddingAccountViewModel{localized("disablingTouchId"), &Palette::backgroundColor()});
}

void UpdateUVCoordinator::disableUV(std::shared_ptr<Context> baseContext) {
    // Pushed before the context is requested, so progress is visible during all the asynchronous
    // work that follows.
    showDisablingScreen();
    makeContext(ScenarioName::disableUserVerification, baseContext.get(),
                [](UpdateUVCoordinator& self, std::shared_ptr<Context> context) {
                    // The three callbacks are bound to the main queue, because they change views
                    // and fields that belong to the main thread.
                    const auto main = platform::DispatchQueue::main();
                    const auto weak = self.weak_from_this();
                    // The request takes the context as a raw pointer. The success callback
                    // captures the shared pointer too, which keeps the context alive for as long
                    // as that callback is held.
                    self.services_.enrollmentManager->disableUserVerificationForEnrollment(
                        self.account_->userEmail(), EnrollmentOptions::DISABLING_UV_FLOW, self.enrollment_,
                        context.get(),
                        platform::bindToOwner(weak, main,
                                              [context](UpdateUVCoordinator& flow) {
                                                  flow.handleDisableUVSuccess(context);
                                              }),
                        platform::bindToOwner(weak, main,
                                              [](UpdateUVCoordinator& flow, EnrollmentError error) {
                                                  flow.handleDisableUVFailure(error);
                                              }),
                        platform::bindToOwner(weak, main,
                                              [](UpdateUVCoordinator& flow) { flow.showCheckYourBrowser(); }));
                });
}

void UpdateUVCoordinator::handleDisableUVSuccess(const std::shared_ptr<Context>& baseContext) {
    services_.metricsLogger->trackEvent("updateUVSuccess", "info", {{"uvFactorStatus", "Disabling UV"}},
                                        baseContext.get());
    services_.application->activate(true);
    // The account's flag, the end of the flow and the message wait for the write, so the
    // completion does not report success before the stored value is updated.
    storeUserVerificationKey(false, baseContext, [](UpdateUVCoordinator& self) {
        // Taken from the enrollment instead of assuming false, so the account follows what the
        // enrollment now says.
        self.account_->setHasUserVerificationKey(self.enrollment_->userVerificationEnabled());
        self.finishFlow(FlowResult::success(), true);
        // The message comes after the animated return to the starting view. It is bound weakly, so
        // it is dropped if the coordinator is released during the delay.
        runAfterDelay(kDisabledMessageDelay,
                      platform::bindToOwner(self.weak_from_this(),
                                            [](UpdateUVCoordinator& flow) { flow.showUVDisabledMessage(); }));
    });
}

void UpdateUVCoordinator::showUVDisabledMessage() {
    account_flow::showMessage(services_.mainWindow, MessageStyle::success,
                              localized("touchIdHasBeenDisabledFor", QString::fromStdString(account_->userEmail())));
}

void UpdateUVCoordinator::handleDisableUVFailure(const EnrollmentError& error) {
    services_.application->activate(true);
    // Ends the flow first, so that an error message appears over the restored view and not over
    // the progress screen. The completion also gets the failure when the fingerprint prompt was
    // cancelled.
    finishFlow(enrollmentFailure(error), false);
    // A cancelled fingerprint prompt ends a disable request quietly.
    if (error.kind() == EnrollmentError::Kind::BIOMETRIC_USER_CANCELLED) return;
    reportFailure(error, kDisableEvent, "touchIdCouldntBeDisabledTryAgain");
}

void UpdateUVCoordinator::reportFailure(const EnrollmentError& error, const char* eventName,
                                        const char* tryAgainMessage) {
    // Three outcomes: a wrong account shows its own message without a log entry, a cancelled
    // sign-in is logged without a message, and the remaining kinds are logged and show the
    // caller's try-again text.
    switch (error.kind()) {
        case EnrollmentError::Kind::LOGIN_WITH_WRONG_ACCOUNT:
            account_flow::showMessage(
                services_.mainWindow, MessageStyle::error,
                localized("theAccountYouSignedInWithDoesNotMatchTheQuarnelAcountYouAreModifyingTryAgainWithMatchingCred"
                          "entials"));
            break;
        case EnrollmentError::Kind::OIDC_USER_CANCELLED:
            VELK_LOG_ERROR(services_.log, eventName,
                           std::string("User cancelled the flow. Error type:") + toString(error.kind()));
            break;
        default:
            VELK_LOG_ERROR(services_.log, eventName, toString(error.kind()));
            account_flow::showMessage(services_.mainWindow, MessageStyle::error, localized(tryAgainMessage));
    }
}

void UpdateUVCoordinator::showCheckYourBrowser() {
    account_flow::showCheckYourBrowser(
        *services_.presenter,
        platform::bindToOwner(weak_from_this(),
                              [](UpdateUVCoordinator& self) {
                                  // The notice is popped before the sign-in is cancelled. If the
                                  // cancellation were answered at once and ended the flow first,
                                  // this pop would take a screen off the view stack that had just
                                  // been restored.
                                  self.popContentView();
                                  self.services_.enrollmentManager->cancelBrowserSignIn();
                              }),
        platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self) { self.popContentView(); }));
}

// Enabling.

void UpdateUVCoordinator::startEnableUVFlow() {
    // Reads the state for the first pass; the fingerprint setup screen calls the other overload
    // directly with the state it has just read.
    services_.biometricsManager->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self, TouchIDState state) {
            self.startEnableUVFlow(state.value);
        }));
}

void UpdateUVCoordinator::startEnableUVFlow(TouchIDState::Case state) {
    // A device that cannot do biometrics ends the flow with only a log entry, while a missing
    // keyboard sensor, which the user can connect, also gets a message.
    if (state == State::touchIDNotSupported) {
        VELK_LOG_INFO(services_.log, kUpdateEvent, "System does not support biometrics. Disabling extra verification option");
        finishFlow(updateReset(), false);
        return;
    }
    if (state == State::touchIDNotAccessibleKeyboard) {
        // Finishes before showing the message, so the pop does not disturb it.
        finishFlow(updateReset(), false);
        account_flow::showMessage(
            services_.mainWindow, MessageStyle::error,
            localized("touchIdWasnTFoundOnYourDeviceConnectATouchIdDeviceSuchAsAMagicKeyboardWithTouchIdThenTryAgain"));
        return;
    }
    makeContext(ScenarioName::updateUV, nullptr, [state](UpdateUVCoordinator& self, std::shared_ptr<Context> context) {
        // Not waited for: the fingerprint check below goes on while the stored settings are being
        // synchronized.
        self.services_.syncManager->syncUVSettingAndUpdateWarningSign(self.account_, [log = self.services_.log] {
            VELK_LOG_INFO(log, kEnableEvent, "Updated stored values for UV settings");
        });
        // The context travels inside the continuation, so enableUV can derive its own context from
        // it.
        self.ensureFingerprintAdded(state, platform::bindToOwner(self.weak_from_this(),
                                                                 [context](UpdateUVCoordinator& flow) {
                                                                     flow.enableUV(context);
                                                                 }));
    });
}

void UpdateUVCoordinator::ensureFingerprintAdded(TouchIDState::Case state, std::function<void()> then) {
    // With a fingerprint present, then runs at once. Otherwise it is dropped: the setup screen
    // restarts the enable flow with a new state, which builds a new context and a new
    // continuation.
    if (state != State::touchIDNotAdded) {
        then();
        return;
    }
    auto viewModel = std::make_shared<SetupTouchIDViewModel>(QString::fromStdString(account_->userEmail()));
    viewModel->handler = platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self, SetupTouchIDResult result) {
        switch (result) {
            case SetupTouchIDResult::back:
                self.popContentView();
                break;
            case SetupTouchIDResult::checkFingerprint:
                self.services_.biometricsManager->readTouchIDState(
                    nullptr, platform::bindToOwner(self.weak_from_this(), [](UpdateUVCoordinator& flow,
                                                                             TouchIDState now) {
                        // For example, the first pass finds touchIDNotAdded and opens this screen;
                        // the user adds a finger and checks again; the new state closes the screen
                        // and the second pass goes straight to enableUV. A device that has become
                        // unavailable is caught by that second pass as well.
                        if (now.value != State::touchIDNotAdded) {
                            flow.popContentView();
                            flow.startEnableUVFlow(now.value);
                        } else {
                            // The setup screen stays open, so the user can add a fingerprint and
                            // check again.
                            account_flow::showMessage(flow.services_.mainWindow, MessageStyle::error,
                                                      localized("touchIdFingerprintNotFoundTryAddingAFingerprint"));
                        }
                    }));
                break;
            case SetupTouchIDResult::addFingerprint:
                // Only opens the system settings; the state is read again when the user asks for
                // the check.
                SystemPreferencePane::openTouchIDSettings();
                break;
        }
    });
    pushViewFromNib<SetupTouchIDView>(*services_.presenter, std::move(viewModel));
}

void UpdateUVCoordinator::enableUV(std::shared_ptr<Context> baseContext) {
    pushViewFromNib<AddingAccountView>(*services_.presenter,
                                       AddingAccountViewModel{localized("enablingTouchId"), &Palette::backgroundColor()});
    makeContext(
        ScenarioName::enableUserVerification, baseContext.get(),
        [](UpdateUVCoordinator& self, std::shared_ptr<Context> context) {
            const auto main = platform::DispatchQueue::main();
            const auto weak = self.weak_from_this();
            // As when disabling, the shared context captured by the success callback backs the raw
            // pointer, and the answers arrive on the main queue.
            self.services_.enrollmentManager->enableUserVerificationForEnrollment(
                self.account_->userEmail(), EnrollmentOptions::ENABLING_UV_FLOW, self.enrollment_, context.get(),
                platform::bindToOwner(weak, main,
                                      [context](UpdateUVCoordinator& flow,
                                                EnrollmentChangesProtocol::Enrollment updated) {
                                          flow.handleEnableUVSuccess(updated, context);
                                      }),
                platform::bindToOwner(weak, main,
                                      [](UpdateUVCoordinator& flow, EnrollmentError error) {
                                          flow.handleEnableUVFailure(error);
                                      }),
                platform::bindToOwner(weak, main, [](UpdateUVCoordinator& flow) { flow.showCheckYourBrowser(); }));
        });
}

void UpdateUVCoordinator::handleEnableUVSuccess(const EnrollmentChangesProtocol::Enrollment& updated,
                                                const std::shared_ptr<Context>& baseContext) {
    storeUserVerificationKey(true, baseContext, [updated](UpdateUVCoordinator& self) {
        // A null enrollment counts as not enabled, so the account's flag becomes true only when
        // the updated enrollment confirms it.
        self.account_->setHasUserVerificationKey(updated && updated->userVerificationEnabled());
        self.showUVEnabledScreen();
        // Brings the window up with the result, since signing in may have taken the user to a
        // browser.
        self.services_.mainWindow->showWindow();
    });
}

void UpdateUVCoordinator::showUVEnabledScreen() {
    pushViewFromNib<AccountAddedView>(
        *services_.presenter,
        AccountAddedViewModel(QString::fromStdString(account_->userEmail()), localized("touchIDEnabled"),
                              localized("yourAccountNowHasTouchIDEnabled"), true, false));
    // The tag stays set while the screen is up, so this one call removes the progress and success
    // screens together. If the flow ended earlier, the late call does nothing.
    runAfterDelay(kEnabledScreenDuration, platform::bindToOwner(weak_from_this(), [](UpdateUVCoordinator& self) {
                      self.finishFlow(FlowResult::success(), false);
                  }));
}

void UpdateUVCoordinator::handleEnableUVFailure(const EnrollmentError& error) {
    finishFlow(enrollmentFailure(error), false);
    // No kind is passed over here: a cancelled fingerprint prompt, which is quiet when disabling,
    // is logged and shows the try-again message.
    reportFailure(error, kUpdateEvent, "touchIdCouldntBeEnabledTryAgain");
}

void UpdateUVCoordinator::storeUserVerificationKey(bool hasKey, std::shared_ptr<const Context> context,
                                                   std::function<void(UpdateUVCoordinator&)> stored) {
    // Needs enrollment_ to be set, which start checks before any path begins. The continuation is
    // bound weakly and is where the callers update the account.
    services_.userDataStorage->writeUserVerificationKey(enrollment_->userId(), hasKey, std::move(context),
                                                        platform::bindToOwner(weak_from_this(), std::move(stored)));
}

void UpdateUVCoordinator::popContentView() {
    // Takes off just the top view and leaves the tag alone, so the flow goes on, unlike
    // finishFlow. Without a content view there is nothing to pop.
    if (auto* content = services_.mainWindow->windowContentView()) content->pop(false);
}

}  // namespace quarnel
