// Adding an account: the org's documents, logo and browser sign-in, then the enrollment and its records.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/BoundCallback.h"
#include "Platform/Date.h"
#include "Platform/Dispatch.h"

namespace quarnel {

namespace {

constexpr const char* kEnrollmentEvent = "Enrollment";

// How records write a URL: without a leading "https://"; any other scheme stays.
std::string hostText(const platform::Url& url) {
    std::string_view text = url.string();
    if (text.starts_with("https://")) text.remove_prefix(8);
    return std::string(text);
}

// For the test of an enrollment whose process is killed between the org's answer (which the device SDK has stored)
// and the write of the records: QUARNEL_TEST_KILL_BEFORE_ENROLLMENT_RECORDS=1 ends the process there with
// SIGKILL. Off unless set; read once.
void killHereWhenATestAsks() {
    static const bool asked = [] {
        const char* value = std::getenv("QUARNEL_TEST_KILL_BEFORE_ENROLLMENT_RECORDS");
        return value != nullptr && std::string_view(value) == "1";
    }();
    if (asked) ::kill(::getpid(), SIGKILL);
}

}  // namespace

// One run of the account-information road: what the caller handed in and what the steps found so far.
struct EnrollmentManager::AccountInfoRoad {
    platform::Url enteredURL;
    std::function<void(EnrollmentError)> onFailure;
    std::string loginHint;
    std::shared_ptr<const Context> baseContext;
    EnrollmentOptions options;
    AccountInfoSuccess onSuccess;
    std::function<void()> inProgress;

    OrgProperties document;
    platform::Url orgURL;
    platform::Url vanityURL;
    platform::Url signInURL;
    platform::Bytes logo;
    bool needReAuth = false;

    // What the caller hears when the manager has gone before the road ends.
    std::function<void()> abandoned() const {
        return [onFailure = onFailure] { onFailure(kAbandoned); };
    }
};

void EnrollmentManager::fail(const std::shared_ptr<AccountInfoRoad>& road, EnrollmentError error) {
    road->onFailure(error);
}

void EnrollmentManager::fetchAccountInfo(const platform::Url& orgURL, std::function<void(EnrollmentError)> onFailure,
                                         const std::optional<std::string>& loginHint,
                                         std::shared_ptr<const Context> baseContext, EnrollmentOptions options,
                                         AccountInfoSuccess onSuccess, std::function<void()> inProgress) {
    // Every answer goes to the main queue, whichever step gives it.
    const auto main = platform::DispatchQueue::main();
    auto road = std::make_shared<AccountInfoRoad>(AccountInfoRoad{
        orgURL, platform::deliverOn(main, std::move(onFailure)), loginHint.value_or(""), std::move(baseContext),
        options, platform::deliverOn(main, std::move(onSuccess)), platform::deliverOn(main, std::move(inProgress)), {},
        orgURL, orgURL, orgURL, {}, false});
    orgMetadataFetcher_->fetchOrgMetadata(
        orgURL, platform::bindToOwnerOr(
                    weak_from_this(),
                    [road](EnrollmentManager& self, OrgMetadataFetcherProtocol::OrgMetadataResult result) {
                        if (!result) return self.fail(road, EnrollmentError::Kind::URL_PARSE_ERROR);
                        self.checkOrgDocument(road, std::move(result).value());
                    },
                    road->abandoned()));
}

void EnrollmentManager::checkOrgDocument(const std::shared_ptr<AccountInfoRoad>& road, OrgProperties document) {
    if (!document.usesKpzPipeline()) return fail(road, EnrollmentError::Kind::KPZ_PIPELINE_NOT_ENABLED);
    const auto orgURL = document.orgURL();
    const auto vanityURL = document.vanityURL();
    if (!orgURL || !vanityURL) return fail(road, EnrollmentError::Kind::DATA_DECODE_ERROR);
    road->orgURL = *orgURL;
    road->vanityURL = *vanityURL;
    road->signInURL = document.usesVanity() ? *vanityURL : road->enteredURL;
    road->document = std::move(document);
    if (road->signInURL.string() == road->enteredURL.string()) return fetchLogo(road);

    // The browser is about to sign in somewhere else than the address the user typed, and the org's access token
    // will go to the document's organization URL. Only an address that serves the same org's document may take
    // the user there; a look-alike naming the real org as its alternate is refused here.
    orgMetadataFetcher_->fetchOrgMetadata(
        road->signInURL,
        platform::bindToOwnerOr(
            weak_from_this(),
            [road](EnrollmentManager& self, OrgMetadataFetcherProtocol::OrgMetadataResult vouching) {
                const auto& first = road->document;
                if (!vouching || vouching.value().id != first.id || !vouching.value().orgURL() ||
                    vouching.value().orgURL()->string() != road->orgURL.string()) {
                    VELK_LOG_ERROR(self.log_, kEnrollmentEvent, "The sign-in URL does not serve the org's document");
                    return self.fail(road, EnrollmentError::Kind::URL_PARSE_ERROR);
                }
                self.fetchLogo(road);
            },
            road->abandoned()));
}

void EnrollmentManager::fetchLogo(const std::shared_ptr<AccountInfoRoad>& road) {
    orgImageFetcher_->fetchLogo(
        road->enteredURL,
        [manager = weak_from_this(), accounts = accountsQueue_, road](Image, platform::Bytes logo) {
            road->logo = std::move(logo);
            // Whether the org has an account here is read from the stores on the accounts' queue; the OIDC client
            // lives on the main queue.
            accounts->async(platform::bindToOwnerOr(
                manager,
                [road](EnrollmentManager& self) {
                    road->needReAuth = self.accountExists(road->signInURL.string());
                    platform::DispatchQueue::main()->async(platform::bindToOwnerOr(
                        self.weak_from_this(), [road](EnrollmentManager& owner) { owner.startBrowserSignIn(road); },
                        road->abandoned()));
                },
                road->abandoned()));
        },
        [road](bool) { road->onFailure(EnrollmentError::Kind::URL_PARSE_ERROR); });
}

void EnrollmentManager::startBrowserSignIn(const std::shared_ptr<AccountInfoRoad>& road) {
    bool initialized = true;
    oidcSDK_->initialize(road->signInURL, road->loginHint, road->needReAuth,
                         [&initialized, road](EnrollmentError error) {
                             initialized = false;
                             road->onFailure(error);
                         });
    // A failed set-up was reported and no browser opens, so nothing may say that one did.
    if (!initialized) return;
    oidcSDK_->signInWithBrowser(
        road->baseContext.get(),
        platform::bindToOwnerOr(
            weak_from_this(),
            [road](EnrollmentManager& self, std::string accessToken, UserInfo userInfo) {
                // The checks read the stores: on the accounts' queue. The road answers on the main queue.
                self.accountsQueue_->async(platform::bindToOwnerOr(
                    self.weak_from_this(),
                    [road, accessToken = std::move(accessToken), userInfo = std::move(userInfo)](
                        EnrollmentManager& owner) { owner.finishAccountInfo(road, accessToken, userInfo); },
                    road->abandoned()));
            },
            road->abandoned()),
        [road](EnrollmentError error) { road->onFailure(error); }, road->inProgress);
}

void EnrollmentManager::finishAccountInfo(const std::shared_ptr<AccountInfoRoad>& road, std::string accessToken,
                                          UserInfo userInfo) {
    const auto accounts = getAccounts();
    if (road->options != EnrollmentOptions::REENROLL) {
        for (const auto& account : accounts) {
            if (account->userId() == userInfo.userId) return fail(road, EnrollmentError::Kind::DUPLICATE_USER);
        }
    }
    const bool orgHasTwoAccounts =
        orgStorageManager_->getOrg(userInfo.orgId) && countAccountsOfOrg(userInfo.orgId, 2) == 2;
    if (!orgHasTwoAccounts && road->needReAuth) {
        trackEvent(UsageEventName::userAddingMultipleAccounts, "info", {}, road->baseContext.get());
    }
    road->onSuccess(road->orgURL, road->vanityURL, road->document.usesVanity(), std::move(accessToken),
                    std::move(road->logo), std::move(userInfo));
}

void EnrollmentManager::enroll(const EnrollmentParameters& parameters,
                               std::function<void(std::shared_ptr<VelkAccount>)> onSuccess,
                               std::function<void(EnrollmentError)> onFailure) {
    // The records are stored where the SDK completes; the answer goes to the main queue.
    const auto main = platform::DispatchQueue::main();
    onSuccess = platform::deliverOn(main, std::move(onSuccess));
    onFailure = platform::deliverOn(main, std::move(onFailure));
    facade_->enroll(
        parameters.orgURL, parameters.accessToken, parameters.enableUserVerification,
        platform::bindToOwnerOr(
            weak_from_this(),
            [parameters, onSuccess, onFailure](EnrollmentManager& self,
                                               velk::sdk::VelkAuthenticator::EnrollmentResult result) {
                killHereWhenATestAsks();
                std::optional<velk::sdk::DeviceAuthenticatorError> error;
                Enrollment enrollment;
                if (const auto* failure = result.ifError()) {
                    error = *failure;
                } else {
                    enrollment =
                        std::dynamic_pointer_cast<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>(result.value());
                }
                auto outcome = self.processResult(parameters, enrollment, error);
                if (const auto* failure = outcome.ifError()) return onFailure(*failure);
                onSuccess(std::move(outcome).value());
            },
            // The SDK may have enrolled the device; with its records unstored, the launch reports the mismatch.
            [onFailure] { onFailure(kAbandoned); }));
}

EnrollmentManager::AccountResult EnrollmentManager::processResult(
    const EnrollmentParameters& parameters, const Enrollment& enrollment,
    const std::optional<velk::sdk::DeviceAuthenticatorError>& error) {
    if (error) return AccountResult::failure(EnrollmentError::fromDeviceAuthenticatorError(*error, log_));
    if (!enrollment) {
        VELK_LOG_ERROR(log_, kEnrollmentEvent, "unable to retrieve authenticator");
        return AccountResult::failure(EnrollmentError::Kind::GENERIC_ENROLLMENT_ERROR);
    }
    if (!parameters.userId.empty() && parameters.userId != enrollment->userId()) {
        // The SDK has stored its enrollment already; the start-up mismatch report shows it.
        VELK_LOG_ERROR(log_, kEnrollmentEvent, "Attempted user verification update with different user");
        return AccountResult::failure(EnrollmentError::Kind::UV_UPDATE_WITH_WRONG_USER);
    }
    return AccountResult::success(storeAccount(*enrollment, parameters));
}

std::shared_ptr<VelkAccount> EnrollmentManager::storeAccount(
    const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment, const EnrollmentParameters& parameters) {
    const User user = storeUserRecord(enrollment, parameters);
    return std::make_shared<VelkAccount>(storeOrgRecordIfMissing(enrollment, parameters), user);
}

void EnrollmentManager::completeAccountRecords(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) {
    // What the device SDK kept of the enrollment: the org's URL and the user's name, which is their e-mail
    // address. The logo, a vanity URL and the org's user-verification setting are not there: the org record goes
    // without them, and the setting is fetched when it is next needed.
    const std::string userName = enrollment.userName().value_or("");
    const EnrollmentParameters kept{.orgURL = enrollment.orgURL(),
                                    .vanityURL = enrollment.orgURL(),
                                    .orgLogo = {},
                                    .accessToken = {},
                                    .userInfo = UserInfo{userName, userName, "", enrollment.userId()},
                                    .userId = enrollment.userId(),
                                    .uvSetting = std::nullopt,
                                    .enrollmentURL = enrollment.orgURL()};
    if (!userStorageManager_->getUser(enrollment.userId())) (void)storeUserRecord(enrollment, kept);
    (void)storeOrgRecordIfMissing(enrollment, kept);
    VELK_LOG_INFO(log_, kEnrollmentEvent,
                  "The records of an enrollment that ended before they were stored were made from the device SDK's");
}

User EnrollmentManager::storeUserRecord(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                        const EnrollmentParameters& parameters) {
    User user;
    user.isEncrypted = true;
    user.version = 1;
    user.userId = enrollment.userId();
    user.userName = parameters.userInfo.name;
    user.userEmail = parameters.userInfo.email;
    user.usesVanityOrg = parameters.usesVanityURL;
    user.hasUserVerificationKey = enrollment.userVerificationEnabled();
    user.currentWarningSigns = std::vector<WarningSign>{};
    user.ignoredWarningSigns = std::vector<WarningSign>{};
    user.enrollmentURL = parameters.enrollmentURL ? hostText(*parameters.enrollmentURL) : std::string();
    const Context userContext(ScenarioName::enroll, nullptr);
    userStorageManager_->storeUser(user.userId, user, &userContext);
    return user;
}

Org EnrollmentManager::storeOrgRecordIfMissing(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                               const EnrollmentParameters& parameters) {
    const auto orgId = enrollment.organization().id;
    auto org = orgStorageManager_->getOrg(orgId);
    // An org's logo, vanity host and setting come from its first account and are not refreshed by later ones.
    if (!org) {
        org.emplace();
        org->isEncrypted = true;
        org->version = 1;
        org->orgId = orgId;
        org->orgHost = hostText(parameters.orgURL);
        org->orgLogo = parameters.orgLogo;
        org->vanityOrgHost = hostText(parameters.vanityURL);
        org->uvSetting = parameters.uvSetting;
        org->uvSettingLastFetchTime = platform::Date::now();
        org->defaultAccountUserId.reset();
        const Context orgContext(ScenarioName::enroll, nullptr);
        orgStorageManager_->storeOrg(orgId, *org, &orgContext);
    }
    return *org;
}

}  // namespace quarnel
