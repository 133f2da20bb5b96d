#pragma once
// Doubles of the enrollment manager's collaborators that the account suites script: the device SDK's facade, the
// OIDC wrapper, the org's documents and logo, and a device-SDK wrapper over the scripted facade.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Platform/Json.h"

namespace quarnel::testing {

// Stored enrollments the test puts in; each operation records itself and answers the next scripted result at
// once, or, with holdAnswers, when the test runs it from held (an enrollment answer of null is "no enrollment").
class ScriptedFacade : public DeviceSDKFacadeProtocol {
public:
    using Answer = velk::sdk::VelkAuthenticator::EnrollmentResult;
    using DeleteAnswer = std::optional<velk::sdk::DeviceAuthenticatorError>;

    bool isInitialized() const override { return initialized; }
    std::vector<Enrollment> storedEnrollments() const override { return initialized ? enrollments : std::vector<Enrollment>{}; }
    void enroll(const platform::Url& orgURL, const std::string& accessToken, bool enableUserVerification,
                EnrollmentCompletion onCompletion) override {
        calls.push_back("enroll " + orgURL.string() + " " + accessToken + (enableUserVerification ? " uv" : ""));
        answer([onCompletion, result = next(enrollAnswers)] { onCompletion(result); });
    }
    void turnOnUserVerification(const Enrollment& enrollment, velk::sdk::BiometricEnrollmentSettings,
                                std::optional<std::string> accessToken, EnrollmentCompletion onCompletion) override {
        calls.push_back("on " + enrollment->userId() + " " + accessToken.value_or("-"));
        answer([onCompletion, result = next(updateAnswers)] { onCompletion(result); });
    }
    void turnOffUserVerification(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                 EnrollmentCompletion onCompletion) override {
        calls.push_back("off " + enrollment->userId() + " " + accessToken.value_or("-"));
        answer([onCompletion, result = next(updateAnswers)] { onCompletion(result); });
    }
    void removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                          DeleteCompletion onCompletion) override {
        calls.push_back("remove " + enrollment->userId() + " " + accessToken.value_or("-"));
        answer([this, enrollment, onCompletion, result = next(deleteAnswers)] {
            if (!result) std::erase(enrollments, enrollment);
            onCompletion(result);
        });
    }

    bool initialized = true;
    std::vector<Enrollment> enrollments;
    std::deque<Answer> enrollAnswers;
    std::deque<Answer> updateAnswers;
    std::deque<DeleteAnswer> deleteAnswers;
    std::vector<std::string> calls;
    bool holdAnswers = false;
    std::vector<std::function<void()>> held;

private:
    void answer(std::function<void()> completion) {
        if (holdAnswers) return held.push_back(std::move(completion));
        completion();
    }
    template <class T>
    static T next(std::deque<T>& answers) {
        if (answers.empty()) throw std::logic_error("no scripted answer left");
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

// Deletes from the scripted facade's list on the device only.
class FacadeWrapper : public StoredEnrollmentsWrapper {
public:
    explicit FacadeWrapper(std::shared_ptr<ScriptedFacade> facade) : facade_(std::move(facade)) {}
    bool deleteEnrollmentForUserId(const std::string& userId) override {
        const auto before = facade_->enrollments.size();
        std::erase_if(facade_->enrollments, [&](const auto& stored) { return stored->userId() == userId; });
        return facade_->enrollments.size() != before;
    }

private:
    std::shared_ptr<ScriptedFacade> facade_;
};

// The enrollment manager's own facade over the scripted one, which stands for the process's device SDK: the test
// and the device-SDK wrapper keep the scripted facade, and its answers may come after the manager has gone.
class ForwardingFacade : public DeviceSDKFacadeProtocol {
public:
    explicit ForwardingFacade(std::shared_ptr<ScriptedFacade> facade) : facade_(std::move(facade)) {}

    bool isInitialized() const override { return facade_->isInitialized(); }
    std::vector<Enrollment> storedEnrollments() const override { return facade_->storedEnrollments(); }
    void enroll(const platform::Url& orgURL, const std::string& accessToken, bool enableUserVerification,
                EnrollmentCompletion onCompletion) override {
        facade_->enroll(orgURL, accessToken, enableUserVerification, std::move(onCompletion));
    }
    void turnOnUserVerification(const Enrollment& enrollment, velk::sdk::BiometricEnrollmentSettings biometrics,
                                std::optional<std::string> accessToken, EnrollmentCompletion onCompletion) override {
        facade_->turnOnUserVerification(enrollment, std::move(biometrics), std::move(accessToken),
                                        std::move(onCompletion));
    }
    void turnOffUserVerification(const Enrollment& enrollment, std::optional<std::string> accessToken,
                                 EnrollmentCompletion onCompletion) override {
        facade_->turnOffUserVerification(enrollment, std::move(accessToken), std::move(onCompletion));
    }
    void removeEnrollment(const Enrollment& enrollment, std::optional<std::string> accessToken,
                          DeleteCompletion onCompletion) override {
        facade_->removeEnrollment(enrollment, std::move(accessToken), std::move(onCompletion));
    }

private:
    const std::shared_ptr<ScriptedFacade> facade_;
};

// Records initialisations and sign-ins; a sign-in answers the scripted outcome at once, or, when there is none,
// keeps its callbacks for the test (pendingSuccess, pendingError).
class ScriptedOidc : public OidcSDKWrapperProtocol {
public:
    struct Initialization {
        std::string url;
        std::string loginHint;
        bool needReAuth;
    };
    struct SignedIn {
        std::string accessToken;
        UserInfo userInfo;
    };

    void initialize(const platform::Url& issuerURL, const std::string& loginHint, bool needReAuth,
                    OnError onError) override {
        initializations.push_back({issuerURL.string(), loginHint, needReAuth});
        if (failInitialization) onError(EnrollmentError::Kind::OIDC_SDK_CANNOT_INITIALIZE);
    }
    void signInWithBrowser(const Context*, OnAuthSuccess onAuthSuccess, OnError onAuthError,
                           std::function<void()> updateAppView) override {
        ++browserSignIns;
        updateAppView();
        if (signInError) return onAuthError(*signInError);
        if (signedIn) return onAuthSuccess(signedIn->accessToken, signedIn->userInfo);
        pendingSuccess = std::move(onAuthSuccess);
        pendingError = std::move(onAuthError);
    }
    void cancelBrowserSignIn() override {}

    bool failInitialization = false;
    std::optional<EnrollmentError> signInError;
    std::optional<SignedIn> signedIn;
    std::vector<Initialization> initializations;
    int browserSignIns = 0;
    OnAuthSuccess pendingSuccess;
    OnError pendingError;
};

// The organization documents the test sets, by URL text; any other URL fails as an API error.
class ScriptedMetadata : public OrgMetadataFetcherProtocol {
public:
    void fetchOrgMetadata(const platform::Url& orgURL, OrgMetadataCompletion completion) override {
        requested.push_back(orgURL.string());
        const auto found = documents.find(orgURL.string());
        if (found == documents.end()) {
            return completion(OrgMetadataResult::failure(OrgMetadataFetcherError(OrgMetadataFetcherError::Code::apiError)));
        }
        completion(OrgMetadataResult::success(OrgProperties::decode(found->second)));
    }
    void fetchOrgQNConfigurations(const platform::Url&, QNConfigurationsCompletion) override {}
    void fetchFirstAvailableOrgQNConfigurations(const std::vector<std::shared_ptr<VelkAccount>>&,
                                                QNConfigurationsCompletion) override {}

    // An organization document of the pipeline, with an alternate link when one is given.
    static platform::json::Json document(const std::string& id, const std::string& orgURL,
                                         const std::optional<std::string>& alternate = std::nullopt,
                                         const std::optional<std::string>& pipeline = "kpz") {
        platform::json::Json links = {{"organization", {{"href", orgURL}}}};
        if (alternate) links["alternate"] = {{"href", *alternate}};
        platform::json::Json body = {{"id", id}, {"_links", links}};
        if (pipeline) body["pipeline"] = *pipeline;
        return body;
    }

    std::map<std::string, platform::json::Json> documents;
    std::vector<std::string> requested;
};

// Answers the logo, or that nothing could be loaded.
class ScriptedLogo : public OrgImageFetcherProtocol {
public:
    void fetchLogo(const platform::Url& orgURL, OnSuccess onSuccess, OnFailure onFailure) override {
        requested.push_back(orgURL.string());
        if (!logo) return onFailure(false);
        onSuccess(Image(), *logo);
    }

    std::optional<platform::Bytes> logo = tinyPng();
    std::vector<std::string> requested;
};

// Keeps what updateUser was given.
class RecordingUserStorage : public InMemoryUserStorage {
public:
    void updateUser(const std::string& userId, const UserInfo& userInfo, const Context*) override {
        updates.emplace_back(userId, userInfo);
    }
    std::vector<std::pair<std::string, UserInfo>> updates;
};

}  // namespace quarnel::testing
