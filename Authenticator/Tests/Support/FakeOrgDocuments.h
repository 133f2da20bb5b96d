#pragma once
// Test support: the fake org (IntegrationTests/peers/fake_org.py) as the sign-in intake's suites use it: its
// discovery document and key set, the two ".well-known" documents each test sets, and challenge tokens signed with
// the org's key.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"

namespace quarnel::testing {

inline constexpr const char* kOrganizationDocumentPath = "/.well-known/velk-organization";
inline constexpr const char* kConfigurationDocumentPath = "/.well-known/qn-configurations";

class FakeOrgDocuments {
public:
    FakeOrgDocuments()
        : org_(velk::sdk::testing::FakeOrg::start(R"({"orgId": "00o-fake", "authenticators": {}, "tokens": {}})")),
          session_(platform::HttpSession::create()) {}

    // "https://127.0.0.1:<port>"; its certificate is trusted by sessions made while this object lives.
    std::string base() const { return org_->base(); }
    platform::Url baseURL() const { return *platform::Url::parse(base()); }
    const velk::sdk::testing::FakeOrg& org() const { return *org_; }

    // What GET <path> answers from now on: a JSON value ...
    void setDocument(const std::string& path, int status, const nlohmann::json& json) {
        post("/test/document", {{"path", path}, {"status", status}, {"json", json}});
    }
    // ... a text ...
    void setTextDocument(const std::string& path, int status, const std::string& text) {
        post("/test/document", {{"path", path}, {"status", status}, {"text", text}});
    }
    // ... or a JSON document of exactly size bytes.
    void setSizedDocument(const std::string& path, int status, std::size_t size) {
        post("/test/document", {{"path", path}, {"status", status}, {"size", size}});
    }

    // The claims signed RS256 with the org's published key ("kid" and "typ" velk-devicebind+jwt unless headers
    // say otherwise).
    std::string mintChallenge(const nlohmann::json& claims, const nlohmann::json& headers = nlohmann::json::object()) {
        return post("/test/challenge", {{"claims", claims}, {"headers", headers}})["token"];
    }

    // The org's signing key as its key set publishes it.
    nlohmann::json signingKey() { return request("GET", "/oauth2/v1/keys", std::nullopt)["keys"][0]; }

private:
    nlohmann::json post(const std::string& path, const nlohmann::json& body) { return request("POST", path, body); }

    nlohmann::json request(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body) {
        platform::HttpRequest request(*platform::Url::parse(base() + path));
        request.httpMethod = method;
        if (body) {
            request.headers.set("Content-Type", "application/json");
            request.httpBody = platform::bytesFromString(body->dump());
        }
        auto result = session_->sendSynchronously(std::move(request));
        if (result.isFailure() || result.value().statusCode != 200) {
            throw std::runtime_error("the fake org refused " + method + " " + path);
        }
        return nlohmann::json::parse(platform::stringFromBytes(result.value().body));
    }

    std::unique_ptr<velk::sdk::testing::FakeOrg> org_;
    std::shared_ptr<platform::HttpSession> session_;
};

}  // namespace quarnel::testing
