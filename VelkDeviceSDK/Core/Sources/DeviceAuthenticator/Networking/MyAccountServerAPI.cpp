#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MyAccountServerAPI.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/PolicyAPIResponseModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPISupport.h"

namespace velk::sdk {

namespace {

using server_api_support::loggableURL;

constexpr const char* kDownloadFunction =
    "downloadAuthenticatorMetadata(orgHost:authenticatorKey:oidcClientId:token:completion:)";
constexpr const char* kEnrollFunction =
    "enrollAuthenticatorRequest(orgHost:metadata:deviceModel:appSignals:enrollingFactors:token:completion:)";
constexpr const char* kUpdateFunction =
    "updateAuthenticatorRequest(orgHost:enrollmentId:metadata:deviceModel:appSignals:enrollingFactors:token:"
    "completion:)";

AuthenticatorMetaDataModel metadataFromConfiguration(PolicyAPIResponseModel configuration,
                                                     const std::optional<std::string>& oidcClientId) {
    AuthenticatorSettingsModel settings;
    if (configuration.settings) settings.userVerification = configuration.settings->userVerification;
    settings.oauthClientId = oidcClientId;
    AuthenticatorMetaDataModel metadata;
    metadata.id = std::move(configuration.authenticatorId);
    metadata.key = std::move(configuration.key);
    metadata.type = "app";
    metadata.name = std::move(configuration.name);
    metadata.settings = std::move(settings);
    metadata._links.enroll =
        AuthenticatorMetaDataModel::Links::EnrollLink{std::move(configuration.app_authenticator_enroll_endpoint)};
    metadata._embedded.methods = std::move(configuration.supportedMethods);
    return metadata;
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

void MyAccountServerAPI::downloadAuthenticatorMetadata(const platform::Url& orgHost,
                                                       const std::string& /*authenticatorKey*/,
                                                       const std::optional<std::string>& oidcClientId,
                                                       const ServerAPIToken& token,
                                                       AuthenticatorMetadataCompletion completion) {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    platform::UrlComponents components(orgHost.appendingPathComponent("/.well-known/app-authenticator-configuration"));
    std::vector<platform::UrlQueryItem> items;
    if (oidcClientId) items.push_back({"oauthClientId", *oidcClientId});
    components.setQueryItems(items);
    const auto url = components.url();
    if (!url) {
        VELK_SERVER_API_LOG(error, logger_, "Invalid URL provided", std::nullopt, kDownloadFunction);
        completion(Outcome::failure(DeviceAuthenticatorError::internalError("Invalid URL")));
        return;
    }
    if (!server_api_support::mayCarryCredential(*url)) {
        auto error = server_api_support::insecureCredentialURLError(*url);
        VELK_SERVER_API_LOG(error, logger_, "API error",
                            "error: " + error.debugDescription() + " for request at URL: " + loggableURL(*url),
                            kDownloadFunction);
        completion(Outcome::failure(std::move(error)));
        return;
    }
    VELK_SERVER_API_LOG(info, logger_, "Downloading Authenticator Metadata", "URL: " + loggableURL(*url),
                        kDownloadFunction);
    auto request = client_->request(*url, VelkHTTPMethod::get, {}, std::nullopt, {}, 0);
    request = request->addHeader("Authorization", token.authorizationHeaderValue());
    request = request->addHeader("Accept", acceptHeaderValue_);
    auto self = std::static_pointer_cast<const MyAccountServerAPI>(shared_from_this());
    request->response([self, url = *url, oidcClientId,
                       completion = std::move(completion)](std::shared_ptr<const HTTPURLResult> result) {
        self->handleConfigurationAnswer(result, url, oidcClientId, completion);
    });
}

void MyAccountServerAPI::handleConfigurationAnswer(const std::shared_ptr<const HTTPURLResult>& result,
                                                   const platform::Url& url,
                                                   const std::optional<std::string>& oidcClientId,
                                                   const AuthenticatorMetadataCompletion& completion) const {
    using Outcome = platform::Result<AuthenticatorMetaDataModel, DeviceAuthenticatorError>;
    auto validation = validateResult(result, url);
    if (validation.isFailure()) {
        completion(Outcome::failure(validation.error()));
        return;
    }
    const auto fail = [&](DeviceAuthenticatorError error) {
        VELK_SERVER_API_LOG(error, logger_, "Policy request", "Download metadata error - " + error.debugDescription(),
                            kDownloadFunction);
        completion(Outcome::failure(std::move(error)));
    };
    if (!result->data) return fail(DeviceAuthenticatorError::internalError("Server replied with an empty data"));
    std::optional<PolicyAPIResponseModel> configuration;
    try {
        const auto& body = *result->data;
        configuration = PolicyAPIResponseModel::fromJson(
            platform::json::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    } catch (const platform::json::DecodingError& error) {
        return fail(DeviceAuthenticatorError::internalError(error.what()));
    }
    completion(Outcome::success(metadataFromConfiguration(std::move(*configuration), oidcClientId)));
}

void MyAccountServerAPI::enrollAuthenticatorRequest(const platform::Url& /*orgHost*/,
                                                    const AuthenticatorMetaDataModel& /*metadata*/,
                                                    const std::optional<DeviceSignalsJson>& /*deviceModel*/,
                                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                                    const std::vector<EnrollingFactor>& /*enrollingFactors*/,
                                                    const ServerAPIToken& /*token*/,
                                                    EnrollmentSummaryCompletion completion) {
    // A caller waits for exactly one completion; this server API has no enroll request to send.
    auto error = DeviceAuthenticatorError::internalError("Enroll request is not supported by this server API");
    VELK_SERVER_API_LOG(error, logger_, "Enroll request", error.debugDescription(), kEnrollFunction);
    completion(platform::Result<EnrollmentSummary, DeviceAuthenticatorError>::failure(std::move(error)));
}

void MyAccountServerAPI::updateAuthenticatorRequest(const platform::Url& /*orgHost*/,
                                                    const std::string& /*enrollmentId*/,
                                                    const AuthenticatorMetaDataModel& /*metadata*/,
                                                    const std::optional<DeviceSignalsJson>& /*deviceModel*/,
                                                    const std::optional<_VelkCodableArbitaryType::Dictionary>&,
                                                    const std::vector<EnrollingFactor>& /*enrollingFactors*/,
                                                    const ServerAPIToken& /*token*/,
                                                    EnrollmentSummaryCompletion completion) {
    auto error = DeviceAuthenticatorError::internalError("Update request is not supported by this server API");
    VELK_SERVER_API_LOG(error, logger_, "Update request", error.debugDescription(), kUpdateFunction);
    completion(platform::Result<EnrollmentSummary, DeviceAuthenticatorError>::failure(std::move(error)));
}

}  // namespace velk::sdk
