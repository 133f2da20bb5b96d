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

// A real OpenID provider (npm oidc-provider) on loopback; options as oidc_provider_peer.mjs takes them.
class OidcProvider {
public:
    explicit OidcProvider(const std::optional<Json>& options = std::nullopt) {
        using namespace quarnel::testsupport;
        const auto script = peerScript("oidc_provider_peer.mjs");
        if (!std::filesystem::exists(script.parent_path() / "node_modules" / "oidc-provider")) {
            throw std::runtime_error("the npm peers are not installed: run scripts/install-deps");
        }
        node_ = findProgram("node").value_or("/usr/bin/node").string();
        const std::string keySet = (keys_.path() / "keyset.json").string();
        if (!runCommand({node_, script.string(), "genkeys", keySet},
                        CommandOptions(ErrorOutput::merge).workingIn(script.parent_path()))
                 .succeeded()) {
            throw std::runtime_error("the provider's keys could not be made");
        }
        PeerProcess::Options peer;
        peer.arguments = {node_, script.string(), "serve", keySet};
        if (options) peer.arguments.push_back(options->dump());
        peer.workingDirectory = script.parent_path();
        process_ = PeerProcess::start(peer);
        issuer_ = "http://127.0.0.1:" + std::to_string(process_->port());
    }

    const std::string& issuer() const { return issuer_; }
    const std::string& node() const { return node_; }

private:
    quarnel::testsupport::TemporaryDirectory keys_{"oidc-provider-keys"};
    std::string node_;
    std::unique_ptr<quarnel::testsupport::PeerProcess> process_;
    std::string issuer_;
};

}  // namespace velk::oidc::testing
