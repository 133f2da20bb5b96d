#pragma once
// Test support: an org whose users sign in at a real OpenID provider (npm oidc-provider) with Debian's Chromium, and
// whose authenticator endpoints are the fake org's (IntegrationTests/peers/fake_org.py). The provider issues JWT
// access tokens and serves the org's document and logo, so the address a user types is the provider's issuer; the
// document names the fake org as the organization, which takes the provider's access tokens (checked with PyJWT
// against the provider's key set) and enrolls the user they name.
//
// The browser sign-in of an add-account flow, of a user-verification change or of a removal all go through it:
// make the OIDC wrapper with oidcServices() and keep a signInWithBrowser() object alive while the application opens
// the browser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Authenticator/Manager/AccountInfoFetcher.h"
#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "Authenticator/Tests/Oidc/OidcTestSupport.h"
#include "Authenticator/Utils/Logger.h"
#include "OidcClient/Tests/Client/BrowserTestSupport.h"
#include "OidcClient/Tests/Core/AuthorizationTestSupport.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkJWT/Testing/ScopedURLSession.h"

namespace quarnel::testing {

class ProviderSignInOrg {
public:
    // The org's id, as the fake org and the provider's "idp" claim name it.
    static constexpr const char* kOrgId = "00o-acme";
    // The user every sign-in is ("sub"), and the email the application shows for it.
    static constexpr const char* kUserId = "ann";
    static constexpr const char* kUserEmail = "ann@acme.example";

    struct Options {
        // A loopback address (127.0.0.N) on which the fake org takes `orgPort` and is the org's address: what a
        // user types and what the org's challenges name. Its document sends the sign-in to the provider (the org's
        // alternate address) and it serves the logo. Without one the provider's issuer is the org's address.
        std::optional<std::string> orgHost;
        // The org's port on `orgHost`: 443 when none, 0 for a free one.
        std::optional<int> orgPort;
    };

    explicit ProviderSignInOrg(Options options = {})
        : orgHasOwnHost_(options.orgHost.has_value()),
          redirectPort_(velk::oidc::testing::freeLoopbackPort()),
          org_(velk::sdk::testing::FakeOrg::start(
              orgConfiguration(),
              options.orgHost ? velk::sdk::testing::FakeOrg::Listen{*options.orgHost, options.orgPort.value_or(443)}
                              : velk::sdk::testing::FakeOrg::Listen{})),
          providerIdentity_(authority_.issue("provider", "IP:127.0.0.1,DNS:localhost")),
          trustBoth_("SSL_CERT_FILE", trustedAuthorities().string()),
          provider_(providerOptions(redirectPort_, org_->base(), providerIdentity_)),
          session_(platform::HttpSession::create()) {
        // The org learns its sign-in service once both run: each names the other's address.
        control("POST", "/test/access-token-issuer",
                {{"issuer", provider_.issuer()},
                 {"jwksUri", provider_.issuer() + "/jwks"},
                 {"audience", accessTokenResource()},
                 {"caFile", authority_.certificate().string()}});
        if (options.orgHost) {
            control("POST", "/test/document",
                    {{"path", "/.well-known/velk-organization"},
                     {"status", 200},
                     {"json",
                      {{"id", kOrgId},
                       {"pipeline", "kpz"},
                       {"_links",
                        {{"organization", {{"href", org_->base()}}},
                         {"alternate", {{"href", provider_.issuer()}}}}}}}});
            control("POST", "/test/file",
                    {{"path", OrgImageFetcher::kLogoPath}, {"base64", platform::encoding::base64Encode(tinyPng())}});
        }
    }

    // What a user types to add the org: the provider's issuer, "https://127.0.0.1:<port>", or the fake org's
    // address when it has a host of its own.
    std::string orgURL() const { return orgHasOwnHost_ ? org_->base() : provider_.issuer(); }

    // A loopback address whose port 443 is free now (for Options::orgHost); none when the process may not take it.
    static std::optional<std::string> freeHostForDefaultPort() {
        for (int last = 2 + ::getpid() % 200, tries = 0; tries < 50; ++tries, last = 2 + (last + 7) % 250) {
            const std::string host = "127.0.0." + std::to_string(last);
            const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(443);
            ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            const bool free = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            const int failure = errno;
            ::close(probe);
            if (free) return host;
            if (failure == EACCES) return std::nullopt;
        }
        return std::nullopt;
    }

    // A sign-in challenge for this application minted and signed by the org: {"token", "claims"}.
    nlohmann::json mintChallenge(nlohmann::json claims = nlohmann::json::object()) const {
        claims["aud"] = platform::AppMetadata::publicClientIdentifier();
        return control("POST", "/test/challenges", {{"claims", claims}});
    }
    // The org's authenticator endpoints, "https://127.0.0.1:<port>" (trusted by sessions made while this lives).
    std::string orgBase() const { return org_->base(); }
    std::uint16_t redirectPort() const { return redirectPort_; }
    const velk::sdk::testing::FakeOrg& org() const { return *org_; }
    const velk::oidc::testing::OidcProvider& provider() const { return provider_; }

    // A request to one of the fake org's test routes; its JSON answer. It blocks, so it runs off the calling
    // thread, which may be the main queue's.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) const {
        return std::async(std::launch::async, [&] {
                   return velk::sdk::testing::controlFakeOrg(*session_, *org_, method, path, body);
               }).get();
    }

    // The OIDC wrapper's services for this org: the provider's redirect port and a client of its own.
    OidcSDKWrapper::Services oidcServices() const {
        auto services = OidcSDKWrapper::Services::standard(Logger::shared(), MetricsCollector::shared());
        services.sharedClient = std::make_shared<OidcClientHolder>();
        services.redirectPort = redirectPort_;
        return services;
    }

    // An enrollment manager that adds accounts of this org the application's way: the org's document and logo,
    // the browser sign-in at the provider, then the enrollment at the fake org through the given device SDK.
    std::shared_ptr<EnrollmentManager> makeEnrollmentManager(std::shared_ptr<BiometricManagerProtocol> biometrics,
                                                             std::shared_ptr<DevicesSDKWrapperProtocol> devicesSDK,
                                                             std::shared_ptr<OrgStorageProtocol> orgs,
                                                             std::shared_ptr<UserDataStorageProtocol> users) const {
        const auto log = Logger::shared();
        return std::make_shared<EnrollmentManager>(
            std::move(biometrics), nullptr, std::move(devicesSDK), std::make_shared<OidcSDKWrapper>(oidcServices()),
            std::make_unique<OrgImageFetcher>(OrgImageFetcher::kLogoPath, platform::HttpSession::create(),
                                              std::make_shared<PngHeaderDecoder>()),
            std::make_shared<OrgMetadataFetcher>(
                std::make_shared<VelkHttpClientWrapper>(platform::HttpSession::create(), log, "Tests/1"), log),
            std::move(orgs), std::move(users),
            EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(velk::sdk::VelkAuthenticator::shared()),
                                      MetricsCollector::shared(), log});
    }

    // While the answer lives, every page the application opens in the browser is signed in on by Chromium (login
    // "ann", consent) until it reaches the sign-in's success page. One sign-in per object.
    std::unique_ptr<BrowserOpener> signInWithBrowser() const {
        return std::make_unique<BrowserOpener>(provider_.issuer() + OidcSDKWrapper::kSuccessPath);
    }

    // The resource the provider's access tokens are for: their "aud".
    static std::string accessTokenResource() { return "urn:quarnel-test:org-api"; }

private:
    static std::string orgConfiguration() {
        const nlohmann::json authenticator = {
            {"id", "aut1"},
            {"key", AccountInfoFetcher::kAuthenticatorKey},
            {"type", "app"},
            {"status", "ACTIVE"},
            {"name", "Quarnel"},
            {"settings",
             {{"userVerification", "preferred"}, {"oauthClientId", platform::AppMetadata::publicClientIdentifier()}}},
            {"_links", {{"enroll", {{"href", "${BASE}/idp/authenticators"}}}}},
            {"_embedded",
             {{"methods",
               {{{"type", "push"}, {"status", "ACTIVE"}}, {{"type", "signed_nonce"}, {"status", "ACTIVE"}}}}}}};
        // No token of its own: only the provider's access tokens and the device's own tokens are taken.
        return nlohmann::json{{"orgId", kOrgId},
                              {"tokens", nlohmann::json::object()},
                              {"authenticators", {{AccountInfoFetcher::kAuthenticatorKey, {authenticator}}}},
                              {"appAuthenticatorConfiguration", nlohmann::json::object()}}
            .dump();
    }

    // The fake org's authority and the provider's, for the sessions made while this lives.
    std::filesystem::path trustedAuthorities() const {
        const auto bundle = tls_.path() / "trusted.pem";
        using quarnel::testsupport::readTextFile;
        quarnel::testsupport::writeTextFile(
            bundle, readTextFile(org_->directory.path() / "ca.pem") + readTextFile(authority_.certificate()));
        return bundle;
    }

    static platform::json::Json providerOptions(
        std::uint16_t redirectPort, const std::string& orgBase,
        const quarnel::testsupport::TestCertificateAuthority::Identity& identity) {
        auto options = applicationProviderOptions(redirectPort);
        // Served over HTTPS: the application takes an org's address as https whatever the user types.
        options["tls"] = {{"cert", identity.certificate.string()}, {"key", identity.privateKey.string()}};
        options["accessTokenResource"] = accessTokenResource();
        options["documents"] = {
            {"/.well-known/velk-organization",
             {{"id", kOrgId}, {"pipeline", "kpz"}, {"_links", {{"organization", {{"href", orgBase}}}}}}}};
        options["files"] = {{OrgImageFetcher::kLogoPath,
                             {{"contentType", "image/png"}, {"base64", platform::encoding::base64Encode(tinyPng())}}}};
        return options;
    }

    bool orgHasOwnHost_;
    std::uint16_t redirectPort_;
    std::unique_ptr<velk::sdk::testing::FakeOrg> org_;
    quarnel::testsupport::TemporaryDirectory tls_{"provider-tls"};
    quarnel::testsupport::TestCertificateAuthority authority_{
        tls_.path(), "Sign-in Test CA", quarnel::testsupport::TestCertificateAuthority::KeyType::p256};
    quarnel::testsupport::TestCertificateAuthority::Identity providerIdentity_;
    quarnel::testsupport::ScopedEnvironment trustBoth_;
    velk::oidc::testing::OidcProvider provider_;
    std::shared_ptr<platform::HttpSession> session_;
    // The token library checks the provider's tokens as well as the org's.
    velk::jwt::testing::ScopedURLSession tokenSession_{platform::HttpSession::create()};
};

}  // namespace quarnel::testing
