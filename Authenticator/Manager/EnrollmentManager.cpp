/*
 * Builds accounts by pairing the device SDK's stored enrollments with the user and org records in
 * the stores, and carries out the changes to an enrollment that may need a browser sign-in. A
 * change or deletion is packed into a small value that is copied into the callbacks, so its
 * context and outcome callbacks travel with it from step to step. Turning user verification off
 * and deleting try the SDK without a token first, while turning it on goes straight to
 * reAuthenticate. After a sign-in, the user is compared with the enrollment's before the token
 * goes to the SDK. Records are removed only after the SDK has given up the enrollment, because the
 * later checks look at what is still stored.
 */
#include "Authenticator/Manager/EnrollmentManager.h"

#include <exception>
#include <string>
#include <utility>

#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/BoundCallback.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

// These three texts name the operation in the log lines. The usage events carry their own names
// and properties.
constexpr const char* kEnableEvent = "Enable User Verification";
constexpr const char* kDisableEvent = "Disable User Verification";
constexpr const char* kRemoveEvent = "Remove Account";

// The status says which change failed (kEnabling or kDisabling) and the reason says why, so both
// directions can share one event name.
EventProperties uvFailure(const char* status, const std::string& reason) {
    return {{"uvFactorStatus", status}, {"updateUVFailureReason", reason}};
}
constexpr const char* kEnabling = "Enabling UV";
constexpr const char* kDisabling = "Disabling UV";

EventProperties removalFailure(const std::string& reason) { return {{"accountRemovalFailureReason", reason}}; }

// The enrollment of an SDK answer, when it is one of the product's.
EnrollmentManager::Enrollment enrollmentOf(const velk::sdk::VelkAuthenticator::EnrollmentResult& result) {
    // A failed result and an enrollment of another type both come out as null. A caller that must
    // tell them apart has to look at the result's error first, as finishWithToken does.
    if (!result) return nullptr;
    return std::dynamic_pointer_cast<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>(result.value());
}

bool userCancelledTouchID(const velk::sdk::DeviceAuthenticatorError& error) {
    // The same test that sorts a deletion's answer.
    return DevicesSDkWrapper::deletionOutcome(error) == DevicesSDkWrapper::DeletionOutcome::cancelled;
}

// The work is queued and may run after the calling function has returned, so it must own what it
// captures. Callers copy or move their values in and capture no locals by reference.
void onMain(std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); }

}  // namespace

// The queue is made per manager and not handed in. readAccounts and removeAccount put their store
// work on it, so that work stays off the main queue.
EnrollmentManager::EnrollmentManager(std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                                     std::shared_ptr<CrashReportingProtocol> crashReportingManager,
                                     std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                                     std::shared_ptr<OidcSDKWrapperProtocol> oidcSDK,
                                     std::unique_ptr<OrgImageFetcherProtocol> orgImageFetcher,
                                     std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher,
                                     std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                                     std::shared_ptr<UserDataStorageProtocol> userStorageManager, Shared shared)
    : biometricsManager_(std::move(biometricsManager)),
      crashReportingManager_(std::move(crashReportingManager)),
      devicesSDK_(std::move(devicesSDK)),
      oidcSDK_(std::move(oidcSDK)),
      orgImageFetcher_(std::move(orgImageFetcher)),
      orgMetadataFetcher_(std::move(orgMetadataFetcher)),
      orgStorageManager_(std::move(orgStorageManager)),
      userStorageManager_(std::move(userStorageManager)),
      facade_(std::move(shared.facade)),
      metricsLogger_(std::move(shared.metricsLogger)),
      log_(std::move(shared.log)),
      accountsQueue_(platform::DispatchQueue::create("com.velk.quarnel.enrollment.accounts")) {}

// Defined here because the header only declares DeviceSDKFacadeProtocol, and the unique_ptr that
// owns the facade needs the complete type to delete it.
EnrollmentManager::~EnrollmentManager() = default;

// Accounts.

std::vector<EnrollmentManager::Enrollment> EnrollmentManager::storedEnrollments() const {
    // An SDK that is not set up looks the same as a device with no enrollments. A deletion asked
    // for at that time therefore ends with "User info not found for delete".
    if (!facade_->isInitialized()) return {};
    return facade_->storedEnrollments();
}

std::vector<std::shared_ptr<VelkAccount>> EnrollmentManager::getAccounts() {
    std::vector<std::shared_ptr<VelkAccount>> accounts;
    for (const auto& enrollment : storedEnrollments()) {
        // An enrollment without both records is skipped and leaves no null entry. With three
        // enrollments, the second lacking its user record, the list holds the first and third
        // accounts in that order.
        if (auto found = account(enrollment)) accounts.push_back(std::move(found));
    }
    return accounts;
}

void EnrollmentManagerProtocol::readAccounts(
    std::function<void(std::vector<std::shared_ptr<VelkAccount>>)> completion) {
    completion(getAccounts());
}

// shared_from_this needs a manager that a shared_ptr already owns and throws std::bad_weak_ptr
// otherwise, so this cannot be called from the constructor or on a manager on the stack.
void EnrollmentManager::readAccounts(std::function<void(std::vector<std::shared_ptr<VelkAccount>>)> completion) {
    // A read of the stores, bounded and never waiting on the outside: the item keeps the manager until it has run.
    accountsQueue_->async([self = shared_from_this(),
                           answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(completion))] {
        answer(self->getAccounts());
    });
}

std::optional<AccountWithRecords> EnrollmentManagerProtocol::firstAccountOf(const std::string& orgId) {
    for (auto& account : getAccounts()) {
        if (account && account->orgId() == orgId) return AccountWithRecords{std::move(account), {}, {}};
    }
    return std::nullopt;
}

// Walks the enrollments directly and does not build all accounts first, so records of other orgs
// are not read. If the org has two enrollments and the first has no user record, the second one
// gives the answer.
std::optional<AccountWithRecords> EnrollmentManager::firstAccountOf(const std::string& orgId) {
    std::optional<Org> org;  // the org's record, read at its first enrollment
    for (const auto& enrollment : storedEnrollments()) {
        // The records are kept under the org's identifier, which an account names as its own.
        if (enrollment->organization().id != orgId) continue;
        // A missing org record ends the whole search, since later enrollments of the org would
        // look up the same identifier. A missing user record below only skips its own enrollment.
        if (!org) {
            org = orgStorageManager_->getOrg(orgId);
            if (!org || org->orgId != orgId) return std::nullopt;
        }
        auto user = userStorageManager_->getUser(enrollment->userId());
        if (!user) continue;
        fillEnrollmentURL(*user, *org);
        // The account must be made before the return statement moves org and user into the answer.
        auto account = std::make_shared<VelkAccount>(*org, *user);
        return AccountWithRecords{std::move(account), std::move(org), std::move(user)};
    }
    return std::nullopt;
}

// Both records are required, and the account is built from them as they were read. A URL filled in
// on the way shows up in accounts made by a later read.
std::shared_ptr<VelkAccount> EnrollmentManager::account(const Enrollment& enrollment) {
    const auto org = orgStorageManager_->getOrg(enrollment->organization().id);
    const auto user = userStorageManager_->getUser(enrollment->userId());
    if (!org || !user) return nullptr;
    fillEnrollmentURL(*user, *org);
    return std::make_shared<VelkAccount>(*org, *user);
}

// Answers with the identifier written in the org record, not the one the enrollment carries. The
// user record is checked for presence only, and unlike account() this writes nothing to the
// stores.
std::optional<std::string> EnrollmentManager::accountOrgId(
    const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) {
    const auto org = orgStorageManager_->getOrg(enrollment.organization().id);
    if (!org || !userStorageManager_->getUser(enrollment.userId())) return std::nullopt;
    return org->orgId;
}

void EnrollmentManager::fillEnrollmentURL(const User& user, const Org& org) {
    // A URL that is already set is kept, so repeated reads do not overwrite the one an enrollment
    // was given. An empty text counts as not set.
    if (user.enrollmentURL && !user.enrollmentURL->empty()) return;
    User filled = user;
    // The host field is stored just as the org record has it. signInURL normalizes the value
    // before parsing it, so the stored text need not be a full URL.
    filled.enrollmentURL = user.usesVanityOrg ? org.vanityOrgHost : org.orgHost;
    userStorageManager_->storeUser(user.userId, filled, nullptr);
}

bool EnrollmentManager::accountExists(const std::string& orgURL) {
    // The view points into orgURL and copies nothing, so it must not outlive the call.
    std::string_view host = orgURL;
    // The counts 8 and 7 are the lengths of the two prefixes, and at most one is removed. The rest
    // stays as it is: a trailing slash or a path remains in the text and keeps it from equalling a
    // bare host, and letter case matters.
    if (host.starts_with("https://")) {
        host.remove_prefix(8);
    } else if (host.starts_with("http://")) {
        host.remove_prefix(7);
    }
    for (const auto& account : getAccounts()) {
        const auto org = orgStorageManager_->getOrg(account->orgId());
        if (!org) continue;
        if (org->orgHost == host || (!org->vanityOrgHost.empty() && org->vanityOrgHost == host)) return true;
    }
    return false;
}

// Asking has a side effect: each call that finds a record missing sends the event again. signInURL
// goes through here too, so a sign-in for such an enrollment is also reported.
bool EnrollmentManager::hasAccountDataMismatch(const Enrollment& enrollment) {
    if (orgStorageManager_->getOrg(enrollment->organization().id) &&
        userStorageManager_->getUser(enrollment->userId())) {
        return false;
    }
    trackEvent(UsageEventName::accountDataMismatch, "error", {{"orgHost", enrollment->orgURL().string()}}, nullptr);
    return true;
}

void EnrollmentManager::reportAccountDataMismatches() {
    for (const auto& enrollment : storedEnrollments()) {
        // Completing comes after the check, so the event is sent even when the missing records are
        // then made.
        if (hasAccountDataMismatch(enrollment)) completeAccountRecords(*enrollment);
    }
}

// The SDK's org URL is the fallback at each step: when a record is missing, when the user has no
// enrollment URL, when that URL cannot be normalized, and when the normalized text does not parse.
platform::Url EnrollmentManager::signInURL(const Enrollment& enrollment) {
    const auto orgURL = enrollment->orgURL();
    if (hasAccountDataMismatch(enrollment)) {
        VELK_LOG_INFO(log_, kEnableEvent, "OIDC initialization using organization URL");
        return orgURL;
    }
    const auto user = userStorageManager_->getUser(enrollment->userId());
    if (!user || !user->enrollmentURL) return orgURL;
    const auto normalized = URLUtil::normalizeOrgURL(*user->enrollmentURL);
    if (!normalized) return orgURL;
    return platform::Url::parse(*normalized).value_or(orgURL);
}

// Lets a caller ask whether there is more than one account by passing 2: three accounts of the org
// give 2, and one gives 1. The limit shortens the counting only, since getAccounts has already
// read all the records by then.
int EnrollmentManager::countAccountsOfOrg(const std::string& orgId, int limit) {
    int count = 0;
    for (const auto& account : getAccounts()) {
        // The count goes up only when the org matches, because && skips the right side otherwise.
        // Accounts of other orgs therefore never bring it to the limit.
        if (account->orgId() == orgId && ++count == limit) break;
    }
    return count;
}

void EnrollmentManager::trackEvent(UsageEventName name, const char* type, const EventProperties& properties,
                                   const Context* context) {
    metricsLogger_->trackEvent(name, type, properties, context);
}

std::shared_ptr<Context> EnrollmentManager::operationContext(ScenarioName scenario, const Context* baseContext,
                                                             const std::string& orgId, const std::string& userId) {
    auto context = std::make_shared<Context>(scenario, baseContext);
    // The flows hand a base that names the account already, its records read off the main queue; only a base that
    // names none, or another account, has them read here.
    const bool named = context->org() && context->org()->orgId == orgId && context->user() &&
                       context->user()->userId == userId;
    if (!named) {
        // Both records are replaced even when only one of them differed, so the context cannot
        // pair one account's user with another account's org. A record that is not stored is set
        // as none.
        context->setOrg(orgStorageManager_->getOrg(orgId));
        context->setUser(userStorageManager_->getUser(userId));
    }
    return context;
}

// The browser sign-in shared by the operations that change an enrollment at the org.

bool EnrollmentManager::reAuthenticate(const Enrollment& enrollment, const std::string& loginHint,
                                       const char* eventName, const std::string& initErrorSuffix,
                                       const std::shared_ptr<Context>& context,
                                       OidcSDKWrapperProtocol::OnAuthSuccess onSuccess,
                                       OidcSDKWrapperProtocol::OnError onError, std::function<void()> updateAppView) {
    // The enrollment's own org identifier is used for both the record lookup and the count. One
    // account of the org gives needReAuth false, and two or more give true.
    const auto orgId = enrollment->organization().id;
    // With a second account of the org on the device, the org must ask who is signing in.
    const bool needReAuth = orgStorageManager_->getOrg(orgId) && countAccountsOfOrg(orgId, 2) == 2;
    std::optional<EnrollmentError> initFailure;
    // The error callback writes to a local variable by reference, so this step relies on
    // initialize reporting its error before it returns.
    oidcSDK_->initialize(signInURL(enrollment), loginHint, needReAuth,
                         [&initFailure](EnrollmentError error) { initFailure = error; });
    if (initFailure) {
        const auto text = initFailure->description();
        // The suffix tells which operation hit the error. An empty one, as the disabling flow
        // passes, logs the error's text alone.
        VELK_LOG_ERROR(log_, eventName, initErrorSuffix.empty() ? text : text + " " + initErrorSuffix);
        // A client kept from an earlier sign-in belongs to another org: no browser opens.
        return false;
    }
    // The context goes in as a raw pointer. The callbacks both callers pass hold their operation's
    // value, whose shared_ptr keeps the context alive for as long as those callbacks exist.
    oidcSDK_->signInWithBrowser(context.get(), std::move(onSuccess), std::move(onError), std::move(updateAppView));
    // True means only that the sign-in was handed over. The outcome comes through onSuccess or
    // onError, so a caller must not report anything itself after a true answer.
    return true;
}

// User verification.

// One change of an enrollment's user verification: where it logs, what its usage events say, and whom it tells.
struct EnrollmentManager::UserVerificationChange {
    // Chooses the log name, the status text and which SDK call is made, so one set of steps serves
    // both directions.
    bool turnOn;
    Enrollment enrollment;
    std::shared_ptr<Context> context;
    // Copied with the change into the callbacks. The steps end after calling it, and a new branch
    // must do the same or the caller would be answered twice.
    std::function<void(EnrollmentError)> failure;

    const char* eventName() const { return turnOn ? kEnableEvent : kDisableEvent; }
    const char* status() const { return turnOn ? kEnabling : kDisabling; }  // "uvFactorStatus"
    // Takes two texts because the log and the usage event are worded separately. The callback runs
    // last, after the failure is recorded, since it hands control back to the caller. A Touch ID
    // cancel and a failed OIDC setup do not come through here and call failure directly.
    void fail(EnrollmentManager& manager, const std::string& logText, const std::string& reason,
              EnrollmentError error) const {
        VELK_LOG_ERROR(manager.log_, eventName(), logText);
        manager.trackEvent(UsageEventName::updatedUVFailure, "error", uvFailure(status(), reason), context.get());
        failure(error);
    }
    // What the caller hears when the manager has gone before the change ends.
    std::function<void()> abandoned() const {
        // Captures a copy of the callback and not this, because the change it came from may be
        // gone when the answer is needed.
        return [failure = failure] { failure(kAbandoned); };
    }
};

// True means the caller has already been told of the failure, so the code that asked must stop at
// once.
bool EnrollmentManager::rejectsOtherUser(const UserVerificationChange& change, const UserInfo& signedIn) {
    if (signedIn.userId == change.enrollment->userId()) return false;
    change.fail(*this, "login with wrong account", "Login with wrong account",
                EnrollmentError::Kind::LOGIN_WITH_WRONG_ACCOUNT);
    return true;
}

void EnrollmentManager::finishWithToken(const UserVerificationChange& change, const UserInfo& signedIn,
                                        const velk::sdk::VelkAuthenticator::EnrollmentResult& result,
                                        const std::function<void(Enrollment)>& updated) {
    // The error is looked at before the enrollment, so an SDK failure keeps its own description in
    // the log and event and is not reported as a missing enrollment.
    if (const auto* error = result.ifError()) {
        return change.fail(*this, error->debugDescription() + " error updating uv for enrollment",
                           error->debugDescription(), EnrollmentError::Kind::GENERIC_ENROLLMENT_ERROR);
    }
    const auto enrollment = enrollmentOf(result);
    if (!enrollment) {
        return change.fail(*this, "unable to retrieve enrollment", "Unable to retrieve enrollment",
                           EnrollmentError::Kind::GENERIC_ENROLLMENT_ERROR);
    }
    // Refreshes the record before updated runs, so a caller that reads the stores in its callback
    // finds the new user details. The identifier is the same as the signed-in user's, as
    // rejectsOtherUser has made sure.
    userStorageManager_->updateUser(change.enrollment->userId(), signedIn, change.context.get());
    // Only turning user verification on is counted as a success.
    if (change.turnOn) {
        trackEvent(UsageEventName::updatedUVSuccess, "info", {{"uvFactorStatus", kEnabling}}, change.context.get());
    }
    updated(enrollment);
}

void EnrollmentManager::changeWithToken(const UserVerificationChange& change, const UserInfo& signedIn,
                                        std::string accessToken, std::function<void(Enrollment)> updated) {
    // Comes before the SDK is asked, so a token that belongs to another user is never used on this
    // enrollment.
    if (rejectsOtherUser(change, signedIn)) return;
    auto completion = [manager = weak_from_this(), change, signedIn,
                       updated](velk::sdk::VelkAuthenticator::EnrollmentResult result) {
        // The answer is moved to the main queue before anything is done with it. The manager goes
        // along as a weak pointer, so waiting for the SDK does not keep it alive.
        onMain(platform::bindToOwnerOr(
            manager,
            [change, signedIn, updated, result = std::move(result)](EnrollmentManager& self) {
                self.finishWithToken(change, signedIn, result, updated);
            },
            change.abandoned()));
    };
    // The token and the completion are moved in both branches, which works because just one of
    // them runs.
    if (change.turnOn) {
        facade_->turnOnUserVerification(change.enrollment, velk::sdk::BiometricEnrollmentSettings{},
                                        std::move(accessToken), std::move(completion));
    } else {
        facade_->turnOffUserVerification(change.enrollment, std::move(accessToken), std::move(completion));
    }
}

void EnrollmentManager::changeWithBrowser(const UserVerificationChange& change, const char* initErrorSuffix,
                                          std::function<void(Enrollment)> updated,
                                          std::function<void()> updateAppView) {
    // Runs when the browser sign-in gives a token. It shares the change with signInFailed below,
    // and the sign-in ends in one or the other.
    const auto signedIn = platform::bindToOwnerOr(
        weak_from_this(),
        [change, updated](EnrollmentManager& self, std::string accessToken, UserInfo userInfo) {
            self.changeWithToken(change, userInfo, std::move(accessToken), updated);
        },
        change.abandoned());
    const auto signInFailed = platform::bindToOwnerOr(
        weak_from_this(),
        [change](EnrollmentManager& self, EnrollmentError error) {
            change.fail(self, "OIDC error during authentication", "Oidc authentication error", error);
        },
        change.abandoned());
    // A user without a name gives an empty login hint. On a false answer no sign-in was started,
    // so neither callback above will run and failure has to be called here.
    if (!reAuthenticate(change.enrollment, change.enrollment->userName().value_or(""), change.eventName(),
                        initErrorSuffix, change.context, signedIn, signInFailed, std::move(updateAppView))) {
        change.failure(EnrollmentError::Kind::OIDC_SDK_CANNOT_INITIALIZE);
    }
}

void EnrollmentManager::enableUserVerificationForEnrollment(const std::string&, EnrollmentOptions,
                                                            const Enrollment& userEnrollment,
                                                            const Context* baseContext,
                                                            std::function<void(Enrollment)> success,
                                                            std::function<void(EnrollmentError)> failure,
                                                            std::function<void()> updateAppView) {
    // The context is built now, from the base pointer, so the callbacks that run later need not
    // touch a base they do not own.
    const UserVerificationChange change{
        true, userEnrollment,
        operationContext(ScenarioName::updateUV, baseContext, userEnrollment->organization().id,
                         userEnrollment->userId()),
        std::move(failure)};
    // When the OIDC client cannot be set up, failure runs before this call returns, so the caller
    // must be ready for an answer by then.
    changeWithBrowser(change, "OIDC initialization error while enabling enrollment", std::move(success),
                      std::move(updateAppView));
}

void EnrollmentManager::disableUserVerificationForEnrollment(const std::string&, EnrollmentOptions,
                                                             const Enrollment& userEnrollment,
                                                             const Context* baseContext,
                                                             std::function<void()> success,
                                                             std::function<void(EnrollmentError)> failure,
                                                             std::function<void()> updateAppView) {
    const UserVerificationChange change{
        false, userEnrollment,
        operationContext(ScenarioName::updateUV, baseContext, userEnrollment->organization().id,
                         userEnrollment->userId()),
        std::move(failure)};
    // First without the browser: the device key's own credentials may be enough.
    facade_->turnOffUserVerification(
        userEnrollment, std::nullopt,
        [manager = weak_from_this(), change, success,
         updateAppView](velk::sdk::VelkAuthenticator::EnrollmentResult result) {
            onMain(platform::bindToOwnerOr(
                manager,
                [change, success, updateAppView, result = std::move(result)](EnrollmentManager& self) {
                    // Three answers are told apart. A Touch ID cancel ends the change, another
                    // error or a missing enrollment is logged and goes on to the browser, and an
                    // enrollment ends it with success.
                    if (const auto* error = result.ifError()) {
                        // Checked before other errors because a user who has just called the
                        // change off must not be shown a browser.
                        if (userCancelledTouchID(*error)) {
                            self.trackEvent(UsageEventName::updatedUVFailure, "error",
                                            uvFailure(kDisabling, "Biometric user cancelled"), change.context.get());
                            return change.failure(EnrollmentError::Kind::BIOMETRIC_USER_CANCELLED);
                        }
                        // Logged without a failure event or a callback, since the browser attempt
                        // may still succeed. That attempt reports its own failure.
                        VELK_LOG_ERROR(self.log_, kDisableEvent,
                                       error->debugDescription() + " error disabling uv for enrollment with uv");
                    } else if (!enrollmentOf(result)) {
                        VELK_LOG_ERROR(self.log_, kDisableEvent, "unable to retrieve enrollment with uv");
                    } else {
                        // No sign-in took place on this path, so there are no new user details and
                        // the user record is left as it is.
                        return success();
                    }
                    // Reached only after an error other than a cancel, or an answer without an
                    // enrollment. The enrollment that the browser path gives is dropped, as
                    // success takes no argument.
                    self.changeWithBrowser(change, "", [success](Enrollment) { success(); }, updateAppView);
                },
                change.abandoned()));
        });
}

// Deletion.

// One deletion of an account's enrollment: what it deletes, and whom it tells.
struct EnrollmentManager::Deletion {
    std::shared_ptr<VelkAccount> account;
    // Null until deleteEnrollmentForAccount has found the stored enrollment. The later steps pass
    // it to the SDK unchecked, so they must not be started before that.
    Enrollment enrollment;
    std::shared_ptr<Context> context;
    std::function<void()> onSuccess;
    // False is sent when the user cancelled the sign-in or the OIDC client could not be set up.
    // True is sent when no enrollment was found, another user signed in, the sign-in failed in
    // another way, or the SDK failed with the token.
    std::function<void(bool deleteLocally)> onError;
    std::function<void()> onCancel;

    // What the caller hears when the manager has gone before the deletion ends: it was called off, as when the
    // user cancels Touch ID, and the account's records stay.
    const std::function<void()>& abandoned() const { return onCancel; }
    // Ends the deletion when the SDK deleted the enrollment (then the records go too) or the user cancelled Touch
    // ID; false when the SDK failed.
    bool ends(EnrollmentManager& manager, const std::optional<velk::sdk::DeviceAuthenticatorError>& error) const {
        switch (DevicesSDkWrapper::deletionOutcome(error)) {
            case DevicesSDkWrapper::DeletionOutcome::succeeded:
                // The records go before the caller is told, so an account list read in answer to
                // onSuccess no longer has the account.
                manager.removeAccountRecords(account);
                onSuccess();
                return true;
            case DevicesSDkWrapper::DeletionOutcome::cancelled:
                onCancel();
                return true;
            case DevicesSDkWrapper::DeletionOutcome::failed:
                break;
        }
        return false;
    }
};

void EnrollmentManager::deleteEnrollmentForAccount(const std::shared_ptr<VelkAccount>& account,
                                                   const Context* baseContext, std::function<void()> onSuccess,
                                                   std::function<void(bool)> onError, std::function<void()> onCancel,
                                                   std::function<void()> updateAppView) {
    // Every answer goes to the main queue, whichever step gives it.
    const auto main = platform::DispatchQueue::main();
    // The three callbacks are wrapped for the main queue once, when the value is made. The steps
    // below can then call them from whichever thread the SDK answers on.
    Deletion deletion{
        account, nullptr,
        operationContext(ScenarioName::deleteEnrollmentForAccount, baseContext, account->orgId(), account->userId()),
        platform::deliverOn(main, std::move(onSuccess)), platform::deliverOn(main, std::move(onError)),
        platform::deliverOn(main, std::move(onCancel))};
    for (const auto& stored : storedEnrollments()) {
        // Matched by user identifier alone, and the first match is taken.
        if (stored->userId() == account->userId()) {
            deletion.enrollment = stored;
            break;
        }
    }
    // Also the way out when the SDK is not set up, because the list of enrollments is empty then.
    if (!deletion.enrollment) {
        VELK_LOG_ERROR(log_, kRemoveEvent, "User info not found for delete");
        return deletion.onError(true);
    }
    // First with the enrollment's own credentials, without the browser.
    facade_->removeEnrollment(
        deletion.enrollment, std::nullopt,
        platform::bindToOwnerOr(
            weak_from_this(),
            [deletion, updateAppView](EnrollmentManager& self,
                                      std::optional<velk::sdk::DeviceAuthenticatorError> error) {
                // Handled where the SDK answers, without a hop to the main queue. Only the browser
                // step needs that queue and is sent there below.
                if (deletion.ends(self, error)) return;
                // Reading through error relies on the outcome "failed" being given only when there
                // is an error. A success without one has already ended the deletion above.
                VELK_LOG_ERROR(self.log_, kRemoveEvent, error->debugDescription());
                onMain(platform::bindToOwnerOr(
                    self.weak_from_this(),
                    [deletion, updateAppView](EnrollmentManager& manager) {
                        manager.deleteWithBrowser(deletion, updateAppView);
                    },
                    deletion.abandoned()));
            },
            deletion.abandoned()));
}

void EnrollmentManager::deleteWithBrowser(const Deletion& deletion, std::function<void()> updateAppView) {
    const auto signedIn = platform::bindToOwnerOr(
        weak_from_this(),
        [deletion](EnrollmentManager& self, std::string accessToken, UserInfo userInfo) {
            // The user is compared before the token is used, so signing in with a different
            // account cannot delete this enrollment.
            if (userInfo.userId != deletion.account->userId()) {
                VELK_LOG_ERROR(self.log_, kRemoveEvent, "Error OIDC sign in: other user logged in.");
                self.trackEvent(UsageEventName::accountRemovalFailure, "error",
                                removalFailure("Login with wrong account"), deletion.context.get());
                return deletion.onError(true);
            }
            // The second attempt, for the same enrollment but with the new sign-in's token. There
            // is no third: a failure here ends the deletion.
            self.facade_->removeEnrollment(
                deletion.enrollment, std::move(accessToken),
                platform::bindToOwnerOr(
                    self.weak_from_this(),
                    [deletion](EnrollmentManager& manager, std::optional<velk::sdk::DeviceAuthenticatorError> error) {
                        // The remove flow waits for an answer: a cancel here ends it like the first attempt's.
                        if (deletion.ends(manager, error)) return;
                        // One text serves the log and the usage event, so the two can be matched.
                        constexpr const char* kReason = "Error deleting enrollment with access token in sdk";
                        VELK_LOG_ERROR(manager.log_, kRemoveEvent, kReason);
                        manager.trackEvent(UsageEventName::accountRemovalFailure, "error", removalFailure(kReason),
                                           deletion.context.get());
                        deletion.onError(true);
                    },
                    deletion.abandoned()));
        },
        deletion.abandoned());
    const auto signInFailed = platform::bindToOwnerOr(
        weak_from_this(),
        [deletion](EnrollmentManager& self, EnrollmentError error) {
            // The cancel decides both the reported reason and the answer: a cancelled sign-in
            // gives onError(false), and another authentication error gives onError(true).
            const bool cancelled = error.kind() == EnrollmentError::Kind::OIDC_USER_CANCELLED;
            self.trackEvent(UsageEventName::accountRemovalFailure, "error",
                            removalFailure(cancelled ? "Oidc user cancelled" : "Oidc authentication error"),
                            deletion.context.get());
            VELK_LOG_ERROR(self.log_, kRemoveEvent, "OIDC error during authentication");
            deletion.onError(!cancelled);
        },
        deletion.abandoned());
    if (!reAuthenticate(deletion.enrollment, deletion.account->userEmail(), kRemoveEvent,
                        "OIDC initialization error while deleting enrollment", deletion.context, signedIn,
                        signInFailed, std::move(updateAppView))) {
        // Nothing was asked of the org: the account stays until the user tries again.
        deletion.onError(false);
    }
}

void EnrollmentManager::removeAccountRecords(const std::shared_ptr<VelkAccount>& account) {
    // Must run after the SDK has dropped the enrollment, since the loop below reads what is still
    // stored. With two enrollments of the org, removing the first finds the second and keeps the
    // org record; removing the second finds none and deletes it.
    userStorageManager_->deleteUser(account->userId());
    // The org record goes with the org's last enrollment on the device. Accounts are built from the stored
    // enrollments, so one that remains keeps its enrollment here too; host texts are not compared, as an
    // account may name its org by a vanity host or an enrollment URL.
    for (const auto& enrollment : storedEnrollments()) {
        if (enrollment->organization().id == account->orgId()) return;
    }
    orgStorageManager_->deleteOrg(account->orgId());
}

void EnrollmentManager::cancelBrowserSignIn() { oidcSDK_->cancelBrowserSignIn(); }

void EnrollmentChangesProtocol::removeAccount(const std::shared_ptr<VelkAccount>& account,
                                             std::function<void()> removed) {
    removeAccountFromDevice(account);
    // Runs on the caller's thread once the removal has returned, so an exception from the removal
    // would skip it.
    removed();
}

void EnrollmentManager::removeAccount(const std::shared_ptr<VelkAccount>& account, std::function<void()> removed) {
    accountsQueue_->async([self = shared_from_this(), account,
                           answer = platform::deliverOn(platform::DispatchQueue::main(), std::move(removed))] {
        // An exception derived from std::exception is stopped here, so it neither leaves the
        // queue's work item nor skips the answer below.
        try {
            self->removeAccountFromDevice(account);
        } catch (const std::exception& error) {
            // The flow still ends: the account stays listed as long as its enrollment does.
            VELK_LOG_ERROR(self->log_, kRemoveEvent, std::string("Removing the account failed: ") + error.what());
        }
        // Says that the removal has ended, not that it worked. It also runs after a caught error
        // and when the SDK refused to delete the enrollment.
        answer();
    });
}

void EnrollmentManager::removeAccountFromDevice(const std::shared_ptr<VelkAccount>& account) {
    // When the SDK keeps the enrollment, the records must stay as well. Without them the
    // enrollment would remain on the device but no longer show as an account.
    if (!devicesSDK_->deleteEnrollmentForUserId(account->userId())) return;
    removeAccountRecords(account);
    // Read after the records are removed, because that step may have deleted the org record. If it
    // has, there is no default left to clear.
    const auto org = orgStorageManager_->getOrg(account->orgId());
    if (!org) return;
    // The count covers the accounts that remain. With A, B and C at the org and C as default,
    // removing A leaves two and keeps the default, and then removing B leaves one and clears it
    // although it names C. If the removed account is the default, the count is not needed.
    if (org->defaultAccountUserId == account->userId() || countAccountsOfOrg(account->orgId(), 2) < 2) {
        // A second read gives a copy that can be changed, as org above is const. It is checked
        // again because the record may have gone since the first read.
        auto cleared = orgStorageManager_->getOrg(account->orgId());
        if (!cleared) return;
        // Only this field changes, and the whole record is then stored back under the same
        // identifier.
        cleared->defaultAccountUserId.reset();
        orgStorageManager_->storeOrg(account->orgId(), *cleared, nullptr);
    }
}

}  // namespace quarnel
