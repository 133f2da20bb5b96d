#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Authenticator/Manager/EnrollmentError.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/EnrollmentOptions.h"
#include "Authenticator/Manager/Metrics/Context.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicyProtocol.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Everything a new account shows and enrolls with, gathered from the org and the browser sign-in.
struct AccountInfo {
    platform::Url orgURL;
    platform::Url vanityURL;
    bool usesVanityURL = false;
    std::string accessToken;  // a secret: never logged
    platform::Bytes logoData;
    // The org text exactly as the user typed it, when that is a URL.
    std::optional<platform::Url> userEnrollmentURL;
    UserInfo userInfo;
};

// The device SDK answered the policy request with neither a policy nor an error. Domain
// "Quarnel.AccountInfoFetchError", code 0.
class AccountInfoFetchError : public platform::Error {
public:
    enum class Kind { invalidResponse };
    static constexpr const char* kDomain = "Quarnel.AccountInfoFetchError";

    explicit AccountInfoFetchError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Starts the account-information road for an org URL typed by the user, and then fetches the org's authenticator
// policy with the new access token.
class AccountInfoFetcher {
public:
    using InfoResult = platform::Result<AccountInfo, EnrollmentError>;
    using InfoCompletion = std::function<void(InfoResult)>;
    using PolicyPair = std::pair<AccountInfo, std::shared_ptr<velk::sdk::AuthenticatorPolicyProtocol>>;
    using PolicyPairResult = platform::Result<PolicyPair, EnrollmentError>;
    using PolicyResult =
        platform::Result<std::shared_ptr<velk::sdk::AuthenticatorPolicyProtocol>, velk::sdk::DeviceAuthenticatorError>;
    // Asks the org at orgHost for the metadata and policy of the application's authenticator, authorised by the
    // access token; the completion runs once, on the device SDK's thread.
    using PolicyFetch = std::function<void(const platform::Url& orgHost, const std::string& accessToken,
                                           std::function<void(PolicyResult)>)>;

    static constexpr const char* kAuthenticatorKey = "quarnel";

    // The policy request through the device SDK's facade, for the authenticator kAuthenticatorKey and no
    // activation token.
    static PolicyFetch fetchPolicyThroughFacade(std::shared_ptr<velk::sdk::VelkAuthenticator> facade);

    AccountInfoFetcher(std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log, EnrollmentOptions options,
                       PolicyFetch fetchPolicy);
    virtual ~AccountInfoFetcher() = default;

    // Returns at once. An org text that is no org URL completes with BAD_URL before this returns; otherwise the
    // enrollment manager's fetch runs on the global queue, calls inProgress when the browser sign-in starts, and
    // completes once, on its own thread, with the manager's failure or the account information.
    virtual void getInfo(const std::string& org, const Context* context, std::function<void()> inProgress,
                         InfoCompletion completion);
    // Passes a failure on; for account information, fetches the org's policy and completes with both. A policy
    // that cannot be fetched is logged and left absent: this never fails a successful getInfo.
    virtual void handleFetchResult(InfoResult result, std::function<void(PolicyPairResult)> completion);

    EnrollmentOptions options() const { return options_; }

private:
    const std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    const EnrollmentOptions options_;
    const PolicyFetch fetchPolicy_;
};

}  // namespace quarnel
