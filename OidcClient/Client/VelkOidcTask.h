#pragma once

#include <functional>
#include <memory>

#include "OidcClient/Client/VelkOidcConfig.h"
#include "OidcClient/Client/VelkOidcError.h"
#include "OidcClient/Client/VelkOidcRestApi.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "Platform/Result.h"

namespace velk::oidc {

// The base of the client's sign-in tasks: the configuration they work for, the HTTP layer they send through, and
// the download of the issuer's discovery document that every sign-in starts with.
class VelkOidcTask {
public:
    using ServiceConfigurationCallback =
        std::function<void(platform::Result<VLKServiceConfiguration, VelkOidcError> configuration)>;

    VelkOidcTask(std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI);
    virtual ~VelkOidcTask() = default;

    // GETs "<issuer>/.well-known/openid-configuration" (the issuer text and the suffix as they are). The callback
    // runs once on the main queue, always after this call has returned: noDiscoveryEndpoint when that text is no
    // URL, the HTTP layer's error unchanged, parseFailure for an answer that is not a valid discovery document.
    virtual void downloadServiceConfiguration(ServiceConfigurationCallback callback);

    const std::shared_ptr<VelkOidcConfig>& config() const { return config_; }
    const std::shared_ptr<VelkOidcHttpApiProtocol>& velkAPI() const { return velkAPI_; }

private:
    std::shared_ptr<VelkOidcConfig> config_;
    std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI_;
};

}  // namespace velk::oidc
