#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OidcClient/Client/VelkOidcTask.h"
#include "OidcClient/Core/VLKAuthState.h"
#include "OidcClient/Core/VLKIDToken.h"
#include "Platform/Result.h"

namespace velk::oidc {

// A sign-in with a session token from an earlier primary authentication, without a browser: the token goes as the
// parameter "sessionToken" of a PKCE authorization request that the task GETs itself; the server's 302 carries the
// code in its "Location", which is exchanged for tokens. Nothing follows the redirect, and no state is compared
// (no listener receives it); the ID token and its nonce are checked by the token request.
class VelkOidcAuthenticateTask : public VelkOidcTask, public std::enable_shared_from_this<VelkOidcAuthenticateTask> {
public:
    using AuthenticateResult = platform::Result<std::shared_ptr<VLKAuthState>, VelkOidcError>;
    using AuthenticateCallback = std::function<void(AuthenticateResult)>;
    using ServiceConfigurationResult = platform::Result<VLKServiceConfiguration, VelkOidcError>;

    [[nodiscard]] static std::shared_ptr<VelkOidcAuthenticateTask> create(
        std::shared_ptr<VelkOidcConfig> config, std::shared_ptr<VelkOidcHttpApiProtocol> velkAPI);

    // Given the result of the download the caller started on this task. The callback runs exactly once, on the main
    // queue. The cookies of the server's 302 go to the process's cookie storage, whatever happens after.
    void authenticate(ServiceConfigurationResult configuration, const std::string& sessionToken,
                      std::shared_ptr<VelkNetworkRequestCustomizationDelegate> delegate,
                      std::shared_ptr<const VLKTokenValidator> validator, AuthenticateCallback callback);

private:
    using VelkOidcTask::VelkOidcTask;
};

}  // namespace velk::oidc
