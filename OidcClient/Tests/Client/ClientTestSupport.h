#pragma once

// What the client layer's tests share on top of the core's: a main queue the test pumps and the Python endpoint.

#include <mutex>

#include "../Core/AuthorizationTestSupport.h"
#include "OidcClient/Client/VelkOidcConfig.h"

namespace velk::oidc::testing {

inline const VelkOidcConfig::Parameters& requiredKeys() {
    static const VelkOidcConfig::Parameters keys = {{"clientId", "client-1"},
                                                    {"issuer", "https://org.example"},
                                                    {"scopes", "openid profile"},
                                                    {"redirectUri", "http://localhost:65112/login/callback"}};
    return keys;
}

inline VelkOidcConfig::Parameters withChanges(VelkOidcConfig::Parameters parameters,
                                              const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [key, value] : changes) {
        if (value) {
            parameters[key] = *value;
        } else {
            parameters.erase(key);
        }
    }
    return parameters;
}

inline std::shared_ptr<VelkOidcConfig> makeConfig(const VelkOidcConfig::Parameters& parameters = requiredKeys()) {
    auto made = VelkOidcConfig::initWith(parameters);
    if (!made) throw std::runtime_error("configuration refused: " + made.error().description());
    return made.value();
}

// Changes each request as the test says (none: sends it unchanged) and records every answer it is handed.
class RecordingDelegate : public VelkNetworkRequestCustomizationDelegate {
public:
    std::function<std::optional<platform::HttpRequest>(const platform::HttpRequest&)> change;

    std::optional<platform::HttpRequest> customizableURLRequest(const platform::HttpRequest& request) override {
        return change ? change(request) : std::nullopt;
    }
    void didReceiveResponse(const std::optional<platform::HttpResponse>& response) override {
        std::lock_guard hold(mutex_);
        statuses_.push_back(response ? response->statusCode : -1);
    }
    std::vector<int> statuses() const {
        std::lock_guard hold(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
};

// The members every discovery document must have, on the Python endpoint.
inline Json discoveryDocument() {
    return {{"issuer", "{base}"},
            {"authorization_endpoint", "{base}/authorize"},
            {"token_endpoint", "{base}/token"},
            {"jwks_uri", "{base}/keys"},
            {"response_types_supported", {"code"}},
            {"subject_types_supported", {"public"}},
            {"id_token_signing_alg_values_supported", {"RS256"}}};
}

}  // namespace velk::oidc::testing
