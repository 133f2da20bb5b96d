/*
 * Talks to an org's server to download authenticator metadata and to enroll or update an
 * authenticator, and turns the answers into models, factors or errors. Enroll and update differ in
 * how they find the URL and in HTTP method, but share the rest: build the body, send it with the
 * token, check the answer and make a summary from it. Results go to the caller's completion, which
 * may run before the call returns when a step fails early. The answer callbacks hold a shared
 * pointer to this object, so a std::shared_ptr must own it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/LegacyServerAPI.h"

#include <algorithm>
#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollAuthenticatorRequestModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

using server_api_support::apiErrorMessage;
using server_api_support::escapedForLog;
using server_api_support::kEnrollFunction;
using server_api_support::kUpdateFunction;
using server_api_support::loggableURL;
using server_api_support::parseJsonBody;

constexpr const char* kSummaryFunction = "createEnrollmentSummary(from:metadata:enrollingFactorsData:)";

// The method type as the printed value shows it: the case name, an unknown type with its text.
std::string printedMethodType(const AuthenticatorMethod& method) {
    switch (method.kind()) {
        case AuthenticatorMethod::Kind::totp:
            return "totp";
        case AuthenticatorMethod::Kind::push:
            return "push";
        case AuthenticatorMethod::Kind::signedNonce:
            return "signedNonce";
        case AuthenticatorMethod::Kind::unknown:
            return "unknown(\"" + method.rawValue() + "\")";
    }
    return "unknown";
}

// What the org enrolled, for a log line: each method's identifier and type, never its shared secret.
std::string enrolledMethodsForLog(const EnrolledAuthenticatorModel& model) {
    // A method with id m1 and raw type push gives "Enrolled methods: m1 (push)". The texts come
    // from the server and are not escaped here, so the caller escapes the whole line before
    // logging it.
    std::string text = "Enrolled methods:";
    if (!model.methods || model.methods->empty()) return text + " none";
    for (const auto& method : *model.methods) {
        text += " " + method.id + " (" + method.type.rawValue() + ")";
    }
    return text;
}

}  // namespace

LegacyServerAPI::LegacyServerAPI(std::shared_ptr<HTTPClientProtocol> client,
                                 std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                                 std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : client_(std::move(client)),
      crypto_(std::move(crypto)),
      logger_(std::move(logger)),
      httpAuthorizationHeaderName_("Authorization") {}

void LegacyServerAPI::downloadAuthenticatorMetadata(const platform::Url& orgHost, const std::string& authenticatorKey,
                                                    const std::optional<std::string>& oidcClientId,
                                                    const ServerAPIToken& token,
                                                    AuthenticatorMetadataCompletion completion) {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    std::vector<platform::UrlQueryItem> items{{"key", authenticatorKey}, {"expand", "methods"}};
    if (oidcClientId) items.push_back({"oauthClientId", *oidcClientId});
    auto url = server_api_support::metadataDownloadURL(orgHost, "/api/v1/authenticators", items, logger_);
    if (url.isFailure()) {
        completion(Outcome::failure(std::move(url).error()));
        return;
    }
    // By the shared request-building rules an empty JSON object means no body, and a time-out of 0
    // means the default of 60 seconds.
    auto request =
        client_->requestWithJsonBody(url.value(), VelkHTTPMethod::get, {}, nlohmann::ordered_json::object(), {}, 0);
    if (request.isFailure()) {
        completion(Outcome::failure(std::move(request).error()));
        return;
    }
    auto authorized = request.value()->addHeader(httpAuthorizationHeaderName_, token.authorizationHeaderValue());
    // The callback may run after the caller has let go of this object, so it holds a shared
    // pointer to keep it alive. shared_from_this throws std::bad_weak_ptr when no std::shared_ptr
    // owns the object.
    auto self = std::static_pointer_cast<const LegacyServerAPI>(shared_from_this());
    // completion is moved into the callback, so it must not be used in this method from here on.
    // url is copied because the handler needs it after the local is gone.
    authorized->response(
        [self, url = url.value(), completion = std::move(completion)](std::shared_ptr<const HTTPURLResult> result) {
            self->handleMetadataAnswer(result, url, completion);
        });
}

void LegacyServerAPI::handleMetadataAnswer(const std::shared_ptr<const HTTPURLResult>& result, const platform::Url& url,
                                           const AuthenticatorMetadataCompletion& completion) const {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    auto decoded =
        server_api_support::decodeMetadataAnswer(*this, result, url, AuthenticatorMetaDataModel::listFromJson);
    if (decoded.isFailure()) {
        completion(Outcome::failure(std::move(decoded).error()));
        return;
    }
    // A non-const reference, so that the chosen entry can be moved out below instead of copied.
    auto& authenticators = decoded.value();
    // The first active entry wins: for inactive A, active B, active C the caller gets B. An empty
    // list and a list with no active entry fail alike.
    const auto active = std::find_if(authenticators.begin(), authenticators.end(), [](const auto& authenticator) {
        return authenticator.status == AuthenticatorMetaDataModel::Status::active;
    });
    if (active == authenticators.end()) {
        completion(Outcome::failure(
            DeviceAuthenticatorError::internalError("Server replied with empty active authenticators array")));
        return;
    }
    completion(Outcome::success(std::move(*active)));
}

void LegacyServerAPI::enrollAuthenticatorRequest(const platform::Url& orgHost,
                                                 const AuthenticatorMetaDataModel& metadata,
                                                 const std::optional<DeviceSignalsModel>& deviceModel,
                                                 const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                                 const std::vector<EnrollingFactor>& enrollingFactors,
                                                 const ServerAPIToken& token, EnrollmentSummaryCompletion completion) {
    // When the body cannot be built, enrollmentRequestBody has already called completion with the
    // error, so returning quietly keeps it to one call.
    auto body =
        enrollmentRequestBody(Operation::enroll, metadata, deviceModel, appSignals, enrollingFactors, completion);
    if (!body) return;
    std::optional<platform::Url> url;
    // The link in the metadata comes first. The fixed path on the org host is used both when there
    // is no link and when the link does not parse.
    if (metadata._links.enroll) url = platform::Url::parse(metadata._links.enroll->href);
    if (!url) url = orgHost.appendingPathComponent("/idp/authenticators");
    VELK_SERVER_API_LOG(info, logger_, "Enrolling Authenticator", "URL: " + loggableURL(*url), kEnrollFunction);
    sendEnrollment(Operation::enroll, *url, std::move(*body), token, metadata, enrollingFactors, std::move(completion));
}

// Checks run in the order body, URL, token, and the first that fails decides the error the caller
// sees. The URL is made from the org host and the enrollment identifier, not from a link in the
// metadata.
void LegacyServerAPI::updateAuthenticatorRequest(const platform::Url& orgHost, const std::string& enrollmentId,
                                                 const AuthenticatorMetaDataModel& metadata,
                                                 const std::optional<DeviceSignalsModel>& deviceModel,
                                                 const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
                                                 const std::vector<EnrollingFactor>& enrollingFactors,
                                                 const ServerAPIToken& token, EnrollmentSummaryCompletion completion) {
    using Outcome = platform::Result<EnrollmentSummary, DeviceAuthenticatorError>;
    auto body =
        enrollmentRequestBody(Operation::update, metadata, deviceModel, appSignals, enrollingFactors, completion);
    if (!body) return;
    auto enrollmentURL = server_api_support::enrollmentURL(orgHost, enrollmentId);
    if (enrollmentURL.isFailure()) {
        VELK_SERVER_API_LOG(error, logger_, "API error", "Error: " + enrollmentURL.error().debugDescription(),
                            kUpdateFunction);
        completion(Outcome::failure(enrollmentURL.error()));
        return;
    }
    const auto& url = enrollmentURL.value();
    VELK_SERVER_API_LOG(info, logger_, "Updating Authenticator", "URL: " + loggableURL(url), kUpdateFunction);
    // Checked for updates alone: an enroll call hands its token on to sendEnrollment whatever its
    // kind.
    if (token.kind() == ServerAPIToken::Kind::none) {
        completion(Outcome::failure(
            DeviceAuthenticatorError::internalError("No token provided for update enrollment request")));
        return;
    }
    sendEnrollment(Operation::update, url, std::move(*body), token, metadata, enrollingFactors, std::move(completion));
}

// An empty return means the failure has already been reported to completion, so the caller must
// stop without calling it again. completion is taken by reference because on success the caller
// still needs it for sending.
std::optional<platform::Bytes> LegacyServerAPI::enrollmentRequestBody(
    Operation operation, const AuthenticatorMetaDataModel& metadata,
    const std::optional<DeviceSignalsModel>& deviceModel,
    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
    const std::vector<EnrollingFactor>& enrollingFactors, const EnrollmentSummaryCompletion& completion) const {
    const bool enroll = operation == Operation::enroll;
    const char* eventName = enroll ? "Enroll request" : "Update request";
    const char* funcName = enroll ? kEnrollFunction : kUpdateFunction;
    VELK_SERVER_API_LOG(info, logger_, eventName,
                        enroll ? "Building request json object" : "Building enrollment request", funcName);
    try {
        return createEnrollRequestBody(metadata, deviceModel, appSignals, enrollingFactors);
    } catch (const std::exception& encodingError) {
        auto error = DeviceAuthenticatorError::internalError(encodingError.what());
        VELK_SERVER_API_LOG(error, logger_, eventName, "Error: " + error.debugDescription(), funcName);
        completion(platform::Result<EnrollmentSummary, DeviceAuthenticatorError>::failure(std::move(error)));
        return std::nullopt;
    }
}

void LegacyServerAPI::sendEnrollment(Operation operation, const platform::Url& url, platform::Bytes body,
                                     const ServerAPIToken& token, const AuthenticatorMetaDataModel& metadata,
                                     const std::vector<EnrollingFactor>& enrollingFactors,
                                     EnrollmentSummaryCompletion completion) {
    using Outcome = platform::Result<EnrollmentSummary, DeviceAuthenticatorError>;
    const char* funcName = operation == Operation::enroll ? kEnrollFunction : kUpdateFunction;
    // The enroll link comes from the org's answer: a credential goes only where it cannot be read on the way.
    if (!server_api_support::mayCarryCredential(url)) {
        // The check covers both operations and the fallback path too. It stands before the token
        // is read, so nothing is sent when it fails.
        auto error = server_api_support::insecureCredentialURLError(url);
        VELK_SERVER_API_LOG(error, logger_, "API error", apiErrorMessage(error, url), funcName);
        completion(Outcome::failure(std::move(error)));
        return;
    }
    // POST asks for a new enrollment, PUT changes the one named in the URL.
    const auto method = operation == Operation::enroll ? VelkHTTPMethod::post : VelkHTTPMethod::put;
    // The body is already finished JSON bytes here, so the content type is stated by hand.
    auto request = client_->request(url, method, {}, std::move(body), {{"Content-Type", "application/json"}}, 0);
    request = request->addHeader("Authorization", token.authorizationHeaderValue());
    auto self = std::static_pointer_cast<LegacyServerAPI>(shared_from_this());
    // metadata and the factors are captured as copies, since the caller's references may be gone
    // when the answer comes.
    request->response([self, operation, url, metadata, enrollingFactors,
                       completion = std::move(completion)](std::shared_ptr<const HTTPURLResult> result) {
        self->handleEnrollmentAnswer(operation, result, url, metadata, enrollingFactors, completion);
    });
}

// Works in stages: transport error, validation, decoding, success. Each stage either calls
// completion once and returns, or passes on to the next.
void LegacyServerAPI::handleEnrollmentAnswer(Operation operation, const std::shared_ptr<const HTTPURLResult>& result,
                                             const platform::Url& url, const AuthenticatorMetaDataModel& metadata,
                                             const std::vector<EnrollingFactor>& enrollingFactors,
                                             const EnrollmentSummaryCompletion& completion) {
    using Outcome = platform::Result<EnrollmentSummary, DeviceAuthenticatorError>;
    const char* funcName = operation == Operation::enroll ? kEnrollFunction : kUpdateFunction;
    // A transport error is looked at first because such a result has no response or body to
    // validate.
    if (result->error) {
        auto error = DeviceAuthenticatorError::networkError(result->error);
        const std::string message = operation == Operation::enroll
                                        ? apiErrorMessage(error, url)
                                        : server_api_support::requestErrorMessage(error, url);
        VELK_SERVER_API_LOG(error, logger_, "API error", message, funcName);
        completion(Outcome::failure(std::move(error)));
        return;
    }
    auto validation = validateResult(result, url);
    if (validation.isFailure()) {
        completion(Outcome::failure(validation.error()));
        return;
    }
    // The summary is filled inside the try but delivered after it. If completion ran inside, an
    // exception it threw could be caught here and reported through a second call of completion.
    std::optional<EnrollmentSummary> summary;
    try {
        summary = createEnrollmentSummary(result, metadata, enrollingFactors);
    } catch (const DeviceAuthenticatorError& error) {
        // The errors that createEnrollmentSummary throws itself were logged there, so this branch
        // adds no log line.
        completion(Outcome::failure(error));
        return;
    } catch (const std::exception& decodingError) {
        auto error = DeviceAuthenticatorError::internalError(decodingError.what());
        VELK_SERVER_API_LOG(error, logger_, "API error", apiErrorMessage(error, url), funcName);
        completion(Outcome::failure(std::move(error)));
        return;
    }
    completion(Outcome::success(std::move(*summary)));
}

platform::Bytes LegacyServerAPI::createEnrollRequestBody(
    const AuthenticatorMetaDataModel& metadata, const std::optional<DeviceSignalsModel>& deviceModel,
    const std::optional<_VelkCodableArbitaryType::Dictionary>& appSignals,
    const std::vector<EnrollingFactor>& enrollingFactors) const {
    EnrollAuthenticatorRequestModel model{metadata.id, metadata.key, deviceModel, appSignals, {}};
    // One method entry per factor, in the given order. With no factors the methods list stays
    // empty and the request is still built.
    for (const auto& factor : enrollingFactors) {
        model.methods.push_back(EnrollAuthenticatorRequestModel::AuthenticatorMethods::forEnrollingMethod(
            factor.methodType, factor.pushToken, factor.apsEnvironment, factor.supportUserVerification,
            factor.isFipsCompliant, factor.keys, factor.transactionTypes));
    }
    return platform::bytesFromString(platform::json::write(model.toJson()));
}

// Reports failure by throwing, so it must be called inside a try, as handleEnrollmentAnswer does.
// A method that cannot become a factor is logged and skipped, and the enrollment as a whole fails
// if no factor is left. With one usable push method and one totp method, the summary holds the
// push factor alone.
EnrollmentSummary LegacyServerAPI::createEnrollmentSummary(const std::shared_ptr<const HTTPURLResult>& result,
                                                           const AuthenticatorMetaDataModel& metadata,
                                                           const std::vector<EnrollingFactor>& enrollingFactorsData) {
    if (!result || !result->data || result->data->empty()) {
        auto error = DeviceAuthenticatorError::internalError("Server replied with an empty data");
        VELK_SERVER_API_LOG(error, logger_, "Enroll request", "Download metadata error - " + error.debugDescription(),
                            kSummaryFunction);
        throw error;
    }
    const auto model = EnrolledAuthenticatorModel::fromJson(parseJsonBody(*result->data));
    std::vector<std::shared_ptr<VelkFactor>> factors;
    // A missing methods list is treated as an empty one and so reaches the check for no factors
    // below. value_or returns a copy, which the range-for keeps alive for the loop.
    for (const auto& method : model.methods.value_or(std::vector<EnrolledAuthenticatorModel::AuthenticatorMethods>{})) {
        if (auto factor = createFactorMetadataBasedOnServerResponse(method, metadata, enrollingFactorsData)) {
            VELK_SERVER_API_LOG(info, logger_, "Enroll request",
                                "Enrolled factor type: " + escapedForLog(method.type.rawValue()), kSummaryFunction);
            factors.push_back(std::move(factor));
        } else {
            VELK_SERVER_API_LOG(
                error, logger_, "Enroll request",
                "Failed to enroll server method with type: " + escapedForLog(printedMethodType(method.type)),
                kSummaryFunction);
        }
    }
    // Reached with no methods, with types other than push alone, or with a push method that has no
    // matching local factor or key tag.
    if (factors.empty()) {
        auto error = DeviceAuthenticatorError::internalError("Server replied with unexpected enrollment data");
        VELK_SERVER_API_LOG(error, logger_, "Enroll request",
                            error.debugDescription() + "\n" + escapedForLog(enrolledMethodsForLog(model)),
                            kSummaryFunction);
        throw error;
    }
    return EnrollmentSummary{model.id,
                             model.user.id,
                             model.user.username,
                             model.device.id,
                             model.device.clientInstanceId,
                             creationDateFromText(model.createdDate),
                             std::move(factors)};
}

std::shared_ptr<VelkFactor> LegacyServerAPI::createFactorMetadataBasedOnServerResponse(
    const EnrolledAuthenticatorModel::AuthenticatorMethods& method, const AuthenticatorMetaDataModel& /*metadata*/,
    const std::vector<EnrollingFactor>& enrollingFactorsData) {
    // Push is the one type turned into a factor. The others give null, which
    // createEnrollmentSummary logs as a failed method.
    if (method.type.kind() == AuthenticatorMethod::Kind::push) {
        return createEnrolledPushFactor(method, enrollingFactorsData);
    }
    return nullptr;
}

std::shared_ptr<VelkFactorPush> LegacyServerAPI::createEnrolledPushFactor(
    const EnrolledAuthenticatorModel::AuthenticatorMethods& method,
    const std::vector<EnrollingFactor>& enrollingFactorsData) {
    // Matching goes by type, not by identifier, so the first push entry is taken; with two push
    // entries the second is not used here.
    const auto factor = std::find_if(enrollingFactorsData.begin(), enrollingFactorsData.end(), [](const auto& entry) {
        return entry.methodType.kind() == AuthenticatorMethod::Kind::push;
    });
    // A proof-of-possession key tag is required to make the factor, whereas the user verification
    // tag is passed on as it stands.
    if (factor == enrollingFactorsData.end() || !factor->proofOfPossessionKeyTag) return nullptr;
    // The pending link stays unset when the server sends none, and the factor is made all the
    // same.
    VelkFactorMetadataPush::Links links;
    if (method.links && method.links->pending) links.pendingLink = method.links->pending->href;
    // Joins both sides: the identifier comes from the server's answer, the key tags and
    // transaction types from the local enrolling data.
    auto factorData = std::make_shared<VelkFactorMetadataPush>(
        method.id, *factor->proofOfPossessionKeyTag, factor->userVerificationKeyTag, links, factor->transactionTypes);
    return std::make_shared<VelkFactorPush>(std::move(factorData), crypto_, shared_from_this(), logger_);
}

}  // namespace velk::sdk
