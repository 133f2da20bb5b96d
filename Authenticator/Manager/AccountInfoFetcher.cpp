/*
 * Turns the org text a user typed into account information, and then into that information paired
 * with the org's authenticator policy. getInfo checks the text and leaves the fetching to the
 * enrollment manager on the global queue. handleFetchResult takes such a result and asks for the
 * policy through the injected fetchPolicy_, which fetchPolicyThroughFacade can build over the
 * device SDK. Neither method calls the other: the caller carries the result across, and failures
 * travel in the results passed to the completions.
 */
#include "Authenticator/Manager/AccountInfoFetcher.h"

#include <utility>

#include "Authenticator/Utils/URLUtil.h"
#include "Platform/Dispatch.h"

namespace quarnel {

// The kind's numeric value becomes the error code, so a kind inserted before invalidResponse would
// change the code it reports.
AccountInfoFetchError::AccountInfoFetchError(Kind kind)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), "invalidResponse"), kind_(kind) {}

AccountInfoFetcher::AccountInfoFetcher(std::shared_ptr<EnrollmentManagerProtocol> enrollmentManager,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log, EnrollmentOptions options,
                                       PolicyFetch fetchPolicy)
    : enrollmentManager_(std::move(enrollmentManager)),
      log_(std::move(log)),
      options_(options),
      fetchPolicy_(std::move(fetchPolicy)) {}

AccountInfoFetcher::PolicyFetch AccountInfoFetcher::fetchPolicyThroughFacade(
    std::shared_ptr<velk::sdk::VelkAuthenticator> facade) {
    // The closure shares ownership of the facade, which therefore lives at least as long as any
    // copy of the returned function.
    return [facade = std::move(facade)](const platform::Url& orgHost, const std::string& accessToken,
                                        std::function<void(PolicyResult)> completion) {
        facade->fetchMetadata(orgHost, kAuthenticatorKey, accessToken, std::nullopt, std::move(completion));
    };
}

void AccountInfoFetcher::getInfo(const std::string& org, const Context* context, std::function<void()> inProgress,
                                 InfoCompletion completion) {
    auto userEnrollmentURL = platform::Url::parse(org);
    // Built before the hop, so the queued block carries this shared context and not the caller's
    // raw pointer.
    auto enrollContext = std::make_shared<const Context>(ScenarioName::enroll, context);
    const auto orgURL = URLUtil::parseOrgURL(org, *log_);
    if (!orgURL) {
        completion(InfoResult::failure(EnrollmentError::Kind::BAD_URL));
        return;
    }
    // The block captures the members it needs instead of this, so the fetcher may be destroyed
    // while the fetch is pending. Both callbacks below hold their own copy of completion, since
    // either may be the one that answers.
    platform::DispatchQueue::global()->async([manager = enrollmentManager_, options = options_, orgURL = *orgURL,
                                              userEnrollmentURL = std::move(userEnrollmentURL),
                                              enrollContext = std::move(enrollContext),
                                              inProgress = std::move(inProgress),
                                              completion = std::move(completion)] {
        manager->fetchAccountInfo(
            orgURL, [completion](EnrollmentError error) { completion(InfoResult::failure(std::move(error))); },
            std::nullopt, enrollContext, options,
            [completion, userEnrollmentURL](platform::Url fetchedOrgURL, platform::Url vanityURL, bool usesVanityURL,
                                            std::string accessToken, platform::Bytes logoData, UserInfo userInfo) {
                completion(InfoResult::success(AccountInfo{std::move(fetchedOrgURL), std::move(vanityURL),
                                                           usesVanityURL, std::move(accessToken), std::move(logoData),
                                                           userEnrollmentURL, std::move(userInfo)}));
            },
            inProgress);
    });
}

void AccountInfoFetcher::handleFetchResult(InfoResult result, std::function<void(PolicyPairResult)> completion) {
    if (result.isFailure()) {
        completion(PolicyPairResult::failure(std::move(result).error()));
        return;
    }
    auto info = std::move(result).value();
    // The URL and the token are copied because info is moved into the callback within the same
    // call that passes them; references into info could be read after it was emptied.
    const auto orgURL = info.orgURL;
    const auto accessToken = info.accessToken;
    fetchPolicy_(orgURL, accessToken,
                 [log = log_, info = std::move(info), completion = std::move(completion)](PolicyResult policy) mutable {
                     // Filled for an SDK error and also for a success that holds a null policy;
                     // the latter logs the invalidResponse description and completes with the
                     // account information and nullptr.
                     std::optional<std::string> failure;
                     if (const auto* error = policy.ifError()) {
                         failure = toString(EnrollmentError::fromDeviceAuthenticatorError(*error, log).kind());
                     } else if (!policy.value()) {
                         failure = AccountInfoFetchError(AccountInfoFetchError::Kind::invalidResponse).description();
                     }
                     if (failure) {
                         VELK_LOG_ERROR(log, "Enrollment", "Fail to download org metadata, error: " + *failure);
                         completion(PolicyPairResult::success(PolicyPair(std::move(info), nullptr)));
                         // Going on from here would complete a second time, with an info already
                         // moved out.
                         return;
                     }
                     completion(PolicyPairResult::success(PolicyPair(std::move(info), std::move(policy).value())));
                 });
}

}  // namespace quarnel
