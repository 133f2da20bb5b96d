/*
 * Builds the discovery address from the configured issuer, fetches it through the HTTP layer and
 * turns the JSON answer into a service configuration, with each outcome reported through the one
 * callback.
 */
#include "OidcClient/Client/VelkOidcTask.h"

#include "Platform/Dispatch.h"

namespace velk::oidc {

// Neither pointer may be null, because the download uses both without a check.
VelkOidcTask::VelkOidcTask(std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI)
    : config_(std::move(config)), velkAPI_(std::move(velkAPI)) {}

void VelkOidcTask::downloadServiceConfiguration(ServiceConfigurationCallback callback) {
    using Outcome = platform::Result<VLKServiceConfiguration, VelkOidcError>;
    const auto discoveryURL = platform::Url::parse(config_->issuer() + "/.well-known/openid-configuration");
    if (!discoveryURL) {
        // Queued rather than called directly, so that the caller sees the same order of events
        // here as with a real request.
        platform::DispatchQueue::main()->async([callback = std::move(callback)] {
            callback(Outcome::failure(VelkOidcError(VelkOidcError::Kind::noDiscoveryEndpoint)));
        });
        return;
    }
    // Either handler may run, never both: each holds its own copy of the callback.
    velkAPI_->get(
        *discoveryURL, std::nullopt,
        [callback](std::optional<platform::json::Json> object) {
            // A missing object and a document that fromDictionary rejects give the same error, so
            // callers cannot tell the two apart.
            if (!object) return callback(Outcome::failure(VelkOidcError(VelkOidcError::Kind::parseFailure)));
            auto discovery = VLKServiceDiscovery::fromDictionary(*object);
            if (!discovery) return callback(Outcome::failure(VelkOidcError(VelkOidcError::Kind::parseFailure)));
            callback(Outcome::success(VLKServiceConfiguration(std::move(discovery).value())));
        },
        [callback](VelkOidcError error) { callback(Outcome::failure(std::move(error))); });
}

}  // namespace velk::oidc
