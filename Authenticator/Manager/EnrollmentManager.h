#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/ContextUtil.h"
#include "Authenticator/Manager/DevicesSDKWrapperProtocol.h"
#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/EnrollmentOptions.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/CrashReportingProtocol.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Platform/Bytes.h"
#include "Platform/Dispatch.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/UserVerificationPolicySetting.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// One account as the screens see it, joined from the device SDK's enrollment and the stored records.
class VelkAccount;
// The device SDK's facade stays out of this header: screens include it, and the SDK's headers name members that
// Qt's keywords would take.
class DeviceSDKFacadeProtocol;

// What an enrollment needs (below).
struct EnrollmentParameters;

// An account with the org and user records it was made from, as one read of the stores found them (either none when
// the lister keeps no records). Copies: the value may go from thread to thread.
struct AccountWithRecords {
    std::shared_ptr<VelkAccount> account;
    std::optional<Org> org;
    std::optional<User> user;
};

// The application's service between the account flows and the device SDK, as the services that only list
// accounts or start the add-account road hold it.
class EnrollmentManagerProtocol {
public:
    // The org's URL, its vanity URL, whether the account goes through the vanity URL, the sign-in's access token,
    // the org's logo and who signed in.
    using AccountInfoSuccess = std::function<void(platform::Url orgURL, platform::Url vanityURL, bool usesVanityURL,
                                                  std::string accessToken, platform::Bytes logoData,
                                                  UserInfo userInfo)>;

    virtual ~EnrollmentManagerProtocol() = default;

    // Every account on this device, in the order of the device SDK's stored enrollments; an enrollment whose org or
    // user record is missing gives none, and the list is empty while the SDK is not set up. Reads the stores (and
    // may wait on them): off the main queue. Not only a read: every user record whose enrollment URL is absent or
    // empty is stored again with its org's host (the vanity host for a vanity user) as that URL
    // (fillEnrollmentURL), while the account answered keeps the record as it was read.
    virtual std::vector<std::shared_ptr<VelkAccount>> getAccounts() = 0;
    // The same read for the main queue: it runs where it may wait, and its one answer comes on the main queue. An
    // implementation whose reads never wait (a test's) may keep this one, which reads and answers at once.
    virtual void readAccounts(std::function<void(std::vector<std::shared_ptr<VelkAccount>>)> completion);
    // The first account of the org (its org identifier, exact text) in getAccounts' order, with the records it was
    // made from; none when no account belongs to the org. Reads the stores, and fills in the account's enrollment
    // URL as getAccounts does: off the main queue. This one takes it from getAccounts and has no records to give.
    virtual std::optional<AccountWithRecords> firstAccountOf(const std::string& orgId);

    // The launch's check of the stored enrollments: every one whose user or org record is missing is reported,
    // and its missing records are made from what the device SDK kept (an enrollment whose process ended between
    // the org's answer and the records' write), so that no enrollment is left that the device does not show.
    virtual void reportAccountDataMismatches() = 0;

    // Everything an enrollment at the org needs: the org's documents and logo, and a browser sign-in (with the
    // login hint, when there is one). inProgress runs just before the browser opens; then exactly one of onFailure
    // and onSuccess runs, once. Every callback runs on the main queue.
    virtual void fetchAccountInfo(const platform::Url& orgURL, std::function<void(EnrollmentError)> onFailure,
                                  const std::optional<std::string>& loginHint,
                                  std::shared_ptr<const Context> baseContext, EnrollmentOptions options,
                                  AccountInfoSuccess onSuccess, std::function<void()> inProgress) = 0;

    // Enrolls the device with the parameters and stores the account's records. Exactly one callback runs, on the
    // main queue.
    virtual void enroll(const EnrollmentParameters& parameters,
                        std::function<void(std::shared_ptr<VelkAccount>)> onSuccess,
                        std::function<void(EnrollmentError)> onFailure) = 0;
};

// The enrollment manager as the flows that change an account hold it: user verification on and off, deletion at
// the org and on the device, and the browser sign-in they may leave open.
class EnrollmentChangesProtocol : public EnrollmentManagerProtocol {
public:
    using Enrollment = std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>;

    virtual void enableUserVerificationForEnrollment(const std::string& email, EnrollmentOptions option,
                                                     const Enrollment& userEnrollment, const Context* baseContext,
                                                     std::function<void(Enrollment)> success,
                                                     std::function<void(EnrollmentError)> failure,
                                                     std::function<void()> updateAppView) = 0;
    virtual void disableUserVerificationForEnrollment(const std::string& email, EnrollmentOptions option,
                                                      const Enrollment& userEnrollment, const Context* baseContext,
                                                      std::function<void()> success,
                                                      std::function<void(EnrollmentError)> failure,
                                                      std::function<void()> updateAppView) = 0;
    virtual void deleteEnrollmentForAccount(const std::shared_ptr<VelkAccount>& account, const Context* baseContext,
                                            std::function<void()> onSuccess,
                                            std::function<void(bool deleteLocally)> onError,
                                            std::function<void()> onCancel, std::function<void()> updateAppView) = 0;
    // Removes the account from this device only. Writes the stores (and may wait on them): off the main queue.
    virtual void removeAccountFromDevice(const std::shared_ptr<VelkAccount>& account) = 0;
    // The same removal for the main queue: it runs where it may wait, and removed runs once, on the main queue. An
    // implementation whose removals never wait (a test's) may keep this one, which removes and answers at once.
    virtual void removeAccount(const std::shared_ptr<VelkAccount>& account, std::function<void()> removed);
    // Ends the browser sign-in that is waiting for the user, if one is. Main queue.
    virtual void cancelBrowserSignIn() = 0;
    virtual const std::shared_ptr<DevicesSDKWrapperProtocol>& devicesSDK() const = 0;
};

// What an enrollment needs, filled by the add-account flow from the account information.
struct EnrollmentParameters {
    platform::Url orgURL;
    platform::Url vanityURL;  // orgURL when the org has none
    bool usesVanityURL = false;
    platform::Bytes orgLogo;
    std::string accessToken;  // a secret: never logged
    UserInfo userInfo;
    bool enableUserVerification = false;
    // The user the new enrollment must belong to; empty skips the check.
    std::string userId;
    std::optional<velk::sdk::UserVerificationPolicySetting> uvSetting;
    std::optional<platform::Url> enrollmentURL;
};

// Joins the device SDK's enrollments with the stored user and org records into accounts, and carries out the
// account operations that need the org: enrolling, turning user verification on or off, and deleting, each with
// a fresh browser sign-in of the account's user where the org asks for one. It keeps no state between calls:
// records are read anew each time.
//
// Call the operations on the main queue. Every operation calls exactly one of its outcome callbacks, once, on the
// main queue; the waits (the org, the device SDK, the stores) are the manager's own, off the main queue. An
// operation in flight holds the manager weakly, so its owner decides when it goes; one that outlives the manager
// is answered as called off (see kAbandoned). Identity class: make with std::make_shared.
class EnrollmentManager : public EnrollmentChangesProtocol,
                          public EnrollmentAccountLookupProtocol,
                          public std::enable_shared_from_this<EnrollmentManager> {
public:
    using AccountResult = platform::Result<std::shared_ptr<VelkAccount>, EnrollmentError>;

    // Handed in by the composition root (tests hand their own): the manager's own facade over the device SDK, and
    // the process-wide collector and logger.
    struct Shared {
        std::unique_ptr<DeviceSDKFacadeProtocol> facade;
        std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
        std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    };

    EnrollmentManager(std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                      std::shared_ptr<CrashReportingProtocol> crashReportingManager,
                      std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                      std::shared_ptr<OidcSDKWrapperProtocol> oidcSDK,
                      std::unique_ptr<OrgImageFetcherProtocol> orgImageFetcher,
                      std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher,
                      std::shared_ptr<OrgStorageProtocol> orgStorageManager,
                      std::shared_ptr<UserDataStorageProtocol> userStorageManager, Shared shared);
    ~EnrollmentManager() override;

    // Accounts.

    std::vector<std::shared_ptr<VelkAccount>> getAccounts() override;
    // getAccounts on the manager's own queue ("com.velk.quarnel.enrollment.accounts"), answered on the main queue.
    void readAccounts(std::function<void(std::vector<std::shared_ptr<VelkAccount>>)> completion) override;
    // Reads the records of the org's enrollments only, each once, up to the first that has both.
    std::optional<AccountWithRecords> firstAccountOf(const std::string& orgId) override;
    // The enrollment's account; none when its user or org record is missing.
    std::shared_ptr<VelkAccount> account(const Enrollment& enrollment);
    std::optional<std::string> accountOrgId(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) override;
    // Stores the org's host (the vanity host for a vanity user) as the user's enrollment URL when it has none.
    // The caller's copy is left as it was.
    void fillEnrollmentURL(const User& user, const Org& org);
    // Whether an account's org record names this host: the text without a leading "https://" (or "http://"),
    // compared exactly with the org's host and its vanity host.
    bool accountExists(const std::string& orgURL);
    // True, and "accountDataMismatch" sent, when the enrollment's org or user record is missing.
    bool hasAccountDataMismatch(const Enrollment& enrollment);
    // Reports every stored enrollment whose records are missing.
    void reportAccountDataMismatches() override;
    // The URL the enrollment's user signs in with again: the user's enrollment URL when it is one, else the org's.
    platform::Url signInURL(const Enrollment& enrollment);

    // User verification. Exactly one of success and failure runs, on the main queue; updateAppView runs, on the
    // main queue, just before a browser sign-in opens. email and option do not change what happens.

    // Always signs the user in first; the SDK is asked only with that sign-in's access token.
    void enableUserVerificationForEnrollment(const std::string& email, EnrollmentOptions option,
                                             const Enrollment& userEnrollment, const Context* baseContext,
                                             std::function<void(Enrollment)> success,
                                             std::function<void(EnrollmentError)> failure,
                                             std::function<void()> updateAppView) override;
    // Tries without the browser first; signs the user in only when that fails for another reason than the user
    // cancelling Touch ID.
    void disableUserVerificationForEnrollment(const std::string& email, EnrollmentOptions option,
                                              const Enrollment& userEnrollment, const Context* baseContext,
                                              std::function<void()> success,
                                              std::function<void(EnrollmentError)> failure,
                                              std::function<void()> updateAppView) override;

    // Deletes the account's enrollment at the org and on the device, then its records. Exactly one of onSuccess,
    // onError (with whether the caller may still remove the account from the device) and onCancel (the user
    // cancelled Touch ID) runs, on the main queue.
    void deleteEnrollmentForAccount(const std::shared_ptr<VelkAccount>& account, const Context* baseContext,
                                    std::function<void()> onSuccess, std::function<void(bool deleteLocally)> onError,
                                    std::function<void()> onCancel, std::function<void()> updateAppView) override;
    // Removes the account from this device only: its enrollment, its records, and its place as the org's default.
    void removeAccountFromDevice(const std::shared_ptr<VelkAccount>& account) override;
    void removeAccount(const std::shared_ptr<VelkAccount>& account, std::function<void()> removed) override;
    void cancelBrowserSignIn() override;
    // Deletes the user record, and the org record once no enrollment and no other account belongs to the org.
    void removeAccountRecords(const std::shared_ptr<VelkAccount>& account);

    // Enrolling.

    // The org's documents, logo and a browser sign-in. Every callback runs on the main queue, whichever step
    // answers; inProgress runs only when a browser opens.
    void fetchAccountInfo(const platform::Url& orgURL, std::function<void(EnrollmentError)> onFailure,
                          const std::optional<std::string>& loginHint, std::shared_ptr<const Context> baseContext,
                          EnrollmentOptions options, AccountInfoSuccess onSuccess,
                          std::function<void()> inProgress) override;
    // Enrolls with the parameters and stores the account's records (where the SDK completes). Exactly one callback
    // runs, on the main queue.
    void enroll(const EnrollmentParameters& parameters, std::function<void(std::shared_ptr<VelkAccount>)> onSuccess,
                std::function<void(EnrollmentError)> onFailure) override;
    // How the SDK's answer to an enrollment ends it; stores the records on success.
    AccountResult processResult(const EnrollmentParameters& parameters, const Enrollment& enrollment,
                                const std::optional<velk::sdk::DeviceAuthenticatorError>& error);

    const std::shared_ptr<BiometricManagerProtocol>& biometricsManager() const { return biometricsManager_; }
    const std::shared_ptr<CrashReportingProtocol>& crashReportingManager() const { return crashReportingManager_; }
    const std::shared_ptr<DevicesSDKWrapperProtocol>& devicesSDK() const override { return devicesSDK_; }

private:
    struct UserVerificationChange;
    struct Deletion;
    struct AccountInfoRoad;

    // What the caller of an operation that waits on the org, the browser or the device SDK hears when the manager
    // has gone before the operation ends (its owner let it go): the operation was called off, as a sign-in the user
    // ended, and nothing more is done. A deletion answers onCancel instead.
    static constexpr EnrollmentError::Kind kAbandoned = EnrollmentError::Kind::OIDC_USER_CANCELLED;

    std::vector<Enrollment> storedEnrollments() const;
    // Accounts of the org, counted up to limit.
    int countAccountsOfOrg(const std::string& orgId, int limit);
    // The operation's usage context over the base, naming the org and the user by their records: the base's when it
    // names this org and user, else read from the stores.
    std::shared_ptr<Context> operationContext(ScenarioName scenario, const Context* baseContext,
                                              const std::string& orgId, const std::string& userId);
    // The browser sign-in of the enrollment's user; false, and nothing started, when the OIDC client cannot be
    // set up.
    bool reAuthenticate(const Enrollment& enrollment, const std::string& loginHint, const char* eventName,
                        const std::string& initErrorSuffix, const std::shared_ptr<Context>& context,
                        OidcSDKWrapperProtocol::OnAuthSuccess onSuccess, OidcSDKWrapperProtocol::OnError onError,
                        std::function<void()> updateAppView);
    void trackEvent(UsageEventName name, const char* type, const EventProperties& properties, const Context* context);
    // Logs, reports and fails a sign-in as another user than the enrollment's.
    bool rejectsOtherUser(const UserVerificationChange& change, const UserInfo& signedIn);
    // The change through a browser sign-in of the enrollment's user; updated runs once the SDK has made it.
    void changeWithBrowser(const UserVerificationChange& change, const char* initErrorSuffix,
                           std::function<void(Enrollment)> updated, std::function<void()> updateAppView);
    // Asks the SDK for the change with the sign-in's token, unless another user signed in.
    void changeWithToken(const UserVerificationChange& change, const UserInfo& signedIn, std::string accessToken,
                         std::function<void(Enrollment)> updated);
    // The SDK's answer to a change made with the sign-in's token; updated runs after the user record is refreshed.
    void finishWithToken(const UserVerificationChange& change, const UserInfo& signedIn,
                         const platform::Result<std::shared_ptr<velk::sdk::AuthenticatorEnrollmentProtocol>,
                                                velk::sdk::DeviceAuthenticatorError>& result,
                         const std::function<void(Enrollment)>& updated);
    void deleteWithBrowser(const Deletion& deletion, std::function<void()> updateAppView);
    std::shared_ptr<VelkAccount> storeAccount(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                              const EnrollmentParameters& parameters);
    User storeUserRecord(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                         const EnrollmentParameters& parameters);
    // The org record that is stored, or a new one made from the parameters when there is none.
    Org storeOrgRecordIfMissing(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment,
                                const EnrollmentParameters& parameters);
    // Makes the missing user and org records of an enrollment from what the device SDK kept of it.
    void completeAccountRecords(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment);
    void fail(const std::shared_ptr<AccountInfoRoad>& road, EnrollmentError error);
    // Steps of the account-information road. The stores are read on the accounts' queue (whether the org has an
    // account here, before the sign-in; the duplicate check, after it), the OIDC client is driven on the main queue.
    void checkOrgDocument(const std::shared_ptr<AccountInfoRoad>& road, OrgProperties document);
    void fetchLogo(const std::shared_ptr<AccountInfoRoad>& road);
    void startBrowserSignIn(const std::shared_ptr<AccountInfoRoad>& road);
    void finishAccountInfo(const std::shared_ptr<AccountInfoRoad>& road, std::string accessToken, UserInfo userInfo);

    const std::shared_ptr<BiometricManagerProtocol> biometricsManager_;
    const std::shared_ptr<CrashReportingProtocol> crashReportingManager_;
    const std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK_;
    const std::shared_ptr<OidcSDKWrapperProtocol> oidcSDK_;
    const std::unique_ptr<OrgImageFetcherProtocol> orgImageFetcher_;
    const std::shared_ptr<OrgMetadataFetcherProtocol> orgMetadataFetcher_;
    const std::shared_ptr<OrgStorageProtocol> orgStorageManager_;
    const std::shared_ptr<UserDataStorageProtocol> userStorageManager_;
    const std::unique_ptr<DeviceSDKFacadeProtocol> facade_;
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const std::shared_ptr<platform::DispatchQueue> accountsQueue_;
};

}  // namespace quarnel
