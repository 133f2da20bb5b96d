/*
 * Fetches the org's app-authenticator configuration over HTTP and reshapes it into authenticator
 * metadata. The download builds the URL, sends one GET and returns; the answer arrives later in
 * handleConfigurationAnswer, which decodes it and passes it through metadataFromConfiguration.
 * Enroll and update share one helper that logs and fails. The completion runs before the method
 * returns when the URL cannot be built or the operation is unsupported, otherwise from the HTTP
 * answer. The members are const after construction, so overlapping calls change no state of this
 * class.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MyAccountServerAPI.h"

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/PolicyAPIResponseModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

using server_api_support::kEnrollFunction;
using server_api_support::kUpdateFunction;

// Takes the configuration by value so that its texts and method list can be moved out instead of
// copied. Metadata members not set here keep their defaults.
AuthenticatorMetaDataModel metadataFromConfiguration(PolicyAPIResponseModel configuration,
                                                     const std::optional<std::string>& oidcClientId) {
    AuthenticatorSettingsModel settings;
    // A configuration without settings leaves userVerification at its default; the settings record
    // is still made, because the client id has to go into it.
    if (configuration.settings) settings.userVerification = configuration.settings->userVerification;
    // The client id comes from the caller's request, not from the org's answer, so a download made
    // without one gives metadata without one.
    settings.oauthClientId = oidcClientId;
    AuthenticatorMetaDataModel metadata;
    metadata.id = std::move(configuration.authenticatorId);
    metadata.key = std::move(configuration.key);
    metadata.type = "app";
    metadata.name = std::move(configuration.name);
    metadata.settings = std::move(settings);
    // The enroll endpoint from the configuration becomes the metadata's enroll link, so code that
    // enrolls from metadata finds the URL in its usual place.
    metadata._links.enroll =
        AuthenticatorMetaDataModel::Links::EnrollLink{std::move(configuration.app_authenticator_enroll_endpoint)};
    metadata._embedded.methods = std::move(configuration.supportedMethods);
    return metadata;
}

// A caller waits for exactly one completion; this server API has no enroll or update request to send.
void completeUnsupported(const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger, const char* eventName,
                         const char* text, const char* funcName, const EnrollmentSummaryCompletion& completion) {
    auto error = DeviceAuthenticatorError::internalError(text);
    // The error is described for the log before it is moved into the result below; in the other
    // order the log would read a moved-from object.
    VELK_SERVER_API_LOG(error, logger, eventName, error.debugDescription(), funcName);
    completion(platform::Result<EnrollmentSummary, DeviceAuthenticatorError>::failure(std::move(error)));
}

}  // namespace

MyAccountServerAPI::MyAccountServerAPI(std::shared_ptr<HTTPClientProtocol> client,
                                       std::shared_ptr<VelkSharedCryptoProtocol> crypto,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> logger,
                                       std::string currentProtocolVersion, std::string acceptHeaderValue)
    : client_(std::move(client)),
      crypto_(std::move(crypto)),
      logger_(std::move(logger)),
      currentProtocolVersion_(std::move(currentProtocolVersion)),
      acceptHeaderValue_(std::move(acceptHeaderValue)) {}

// Starts the download and returns without waiting for the answer. The client is used without a
// null check, so the constructor must have been given one.
void MyAccountServerAPI::downloadAuthenticatorMetadata(const platform::Url& orgHost,
                                                       const std::string& /*authenticatorKey*/,
                                                       const std::optional<std::string>& oidcClientId,
                                                       const ServerAPIToken& token,
                                                       AuthenticatorMetadataCompletion completion) {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    std::vector<platform::UrlQueryItem> items;
    // With the client id "abc" the query is oauthClientId=abc; without one the item list stays
    // empty.
    if (oidcClientId) items.push_back({"oauthClientId", *oidcClientId});
    auto url = server_api_support::metadataDownloadURL(orgHost, "/.well-known/app-authenticator-configuration", items,
                                                       logger_);
    // With no usable URL nothing is sent, and the caller gets the failure before this method
    // returns.
    if (url.isFailure()) {
        completion(Outcome::failure(std::move(url).error()));
        return;
    }
    auto request = client_->request(url.value(), VelkHTTPMethod::get, {}, std::nullopt, {}, 0);
    // addHeader hands back the request to go on with, so its result has to be assigned each time.
    request = request->addHeader("Authorization", token.authorizationHeaderValue());
    request = request->addHeader("Accept", acceptHeaderValue_);
    // The strong reference captured below keeps this object alive until the answer arrives, even
    // if the caller drops its own. It needs an object already owned by a shared_ptr; otherwise
    // shared_from_this throws std::bad_weak_ptr.
    auto self = std::static_pointer_cast<const MyAccountServerAPI>(shared_from_this());
    // The URL and client id are captured as copies because the caller's references may be gone
    // when the answer arrives. The completion is moved in, so it must not be used in this method
    // after this point.
    request->response([self, url = url.value(), oidcClientId,
                       completion = std::move(completion)](std::shared_ptr<const HTTPURLResult> result) {
        self->handleConfigurationAnswer(result, url, oidcClientId, completion);
    });
}

// Runs once the HTTP answer is there. A failure from decoding is passed on unchanged and returns
// early, so the completion is called once on either path.
void MyAccountServerAPI::handleConfigurationAnswer(const std::shared_ptr<const HTTPURLResult>& result,
                                                   const platform::Url& url,
                                                   const std::optional<std::string>& oidcClientId,
                                                   const AuthenticatorMetadataCompletion& completion) const {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    auto configuration = server_api_support::decodeMetadataAnswer(*this, result, url, PolicyAPIResponseModel::fromJson);
    if (configuration.isFailure()) {
        completion(Outcome::failure(std::move(configuration).error()));
        return;
    }
    completion(Outcome::success(metadataFromConfiguration(std::move(configuration).value(), oidcClientId)));
}

// The completion has already run when this returns, on the caller's own thread, so the caller must
// not hold a lock that its completion also takes.
void MyAccountServerAPI::enrollAuthenticatorRequest(const platform::Url& /*orgHost*/,
                                                    const AuthenticatorMetaDataModel& /*metadata*/,
                                                    const std::optional<DeviceSignalsModel>& /*deviceModel*/,
                                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                                    const std::vector<EnrollingFactor>& /*enrollingFactors*/,
                                                    const ServerAPIToken& /*token*/,
                                                    EnrollmentSummaryCompletion completion) {
    completeUnsupported(logger_, "Enroll request", "Enroll request is not supported by this server API",
                        kEnrollFunction, completion);
}

void MyAccountServerAPI::updateAuthenticatorRequest(const platform::Url& /*orgHost*/,
                                                    const std::string& /*enrollmentId*/,
                                                    const AuthenticatorMetaDataModel& /*metadata*/,
                                                    const std::optional<DeviceSignalsModel>& /*deviceModel*/,
                                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                                    const std::vector<EnrollingFactor>& /*enrollingFactors*/,
                                                    const ServerAPIToken& /*token*/,
                                                    EnrollmentSummaryCompletion completion) {
    // Same immediate failure as for enrolling; only the event name, the text and the function name
    // given to the log differ.
    completeUnsupported(logger_, "Update request", "Update request is not supported by this server API",
                        kUpdateFunction, completion);
}

}  // namespace velk::sdk
