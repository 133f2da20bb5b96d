#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/HttpSession.h"
#include "Platform/Keychain.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"

namespace velk::jwt::testing {

using Json = nlohmann::json;

inline platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

// The discovery-and-key-set peer (IntegrationTests/peers/jwks_peer.py), driven over its control routes.
class JwksPeer {
public:
    JwksPeer()
        : process_(quarnel::testsupport::startPythonPeer(quarnel::testsupport::peerScript("jwks_peer.py"))),
          base_("http://127.0.0.1:" + std::to_string(process_->port())) {}

    const std::string& base() const { return base_; }
    int port() const { return process_->port(); }

    // A new RSA key known to the peer as name; answers its public JWK (with "x5c" and "key_ops").
    Json makeKey(const std::string& name, const std::string& kid, int bits = 2048, int exponent = 65537) {
        return control("key", {{"name", name}, {"kid", kid}, {"x5c", true}, {"bits", bits}, {"exponent", exponent}});
    }
    // A token that verifies with the modulus (base64url) and exponent 1, signed by nobody.
    std::string forge(const std::string& modulus, const Json& claims, const Json& headers) {
        return control("forge", {{"n", modulus}, {"claims", claims}, {"headers", headers}})["token"];
    }
    // A token signed by the peer (PyJWT) with the named key; headers holds the extra header members.
    std::string sign(const std::string& key, const Json& claims, const Json& headers = Json::object(),
                     const std::string& algorithm = "RS256") {
        return control("sign", {{"key", key}, {"claims", claims}, {"headers", headers}, {"alg", algorithm}})["token"];
    }
    void route(const std::string& path, Json spec) {
        spec["path"] = path;
        control("route", spec);
    }
    void serveJson(const std::string& path, const Json& document) { route(path, {{"json", document}}); }
    // The issuer base + "/" + name: its discovery document (issuer and jwks_uri) and its key set.
    std::string serveIssuer(const std::string& name, const std::vector<Json>& keys) {
        serveJson("/" + name + "/.well-known/openid-configuration",
                  {{"issuer", "{base}/" + name},
                   {"jwks_uri", "{base}/" + name + "/jwks"},
                   {"response_types_supported", Json::array({"code"})},
                   {"id_token_signing_alg_values_supported", Json::array({"RS256"})}});
        serveJson("/" + name + "/jwks", {{"keys", keys}});
        return base_ + "/" + name;
    }
    // The GET requests served since the last call: {"path", "userAgent", "headers"} each.
    std::vector<Json> takeRequests() { return control("requests", Json::object()).get<std::vector<Json>>(); }
    std::vector<std::string> takeRequestPaths() {
        std::vector<std::string> paths;
        for (const auto& request : takeRequests()) paths.push_back(request["path"]);
        return paths;
    }
    void reset() { control("reset", Json::object()); }

private:
    Json control(const std::string& command, const Json& body) {
        platform::HttpRequest request(url(base_ + "/_control/" + command));
        request.httpMethod = "POST";
        request.headers.set("Content-Type", "application/json");
        request.httpBody = platform::bytesFromString(body.dump());
        request.timeoutInterval = std::chrono::seconds(30);
        auto result = session_->sendSynchronously(request);
        if (result.isFailure()) throw std::runtime_error("peer control failed: " + result.error().description());
        if (result.value().statusCode != 200) throw std::runtime_error("peer refused " + command);
        return Json::parse(platform::stringFromBytes(result.value().body));
    }

    std::unique_ptr<quarnel::testsupport::PeerProcess> process_;
    std::string base_;
    std::shared_ptr<platform::HttpSession> session_ = platform::HttpSession::create();
};

// A key store in memory. Reading an identifier with nothing under it fails, as the key stores of the system
// do; failDeletes makes every delete fail.
class MemoryKeyStore : public PublicKeyStorageProtocol {
public:
    void save(const platform::Bytes& data, const std::string& identifier) override {
        std::lock_guard lock(mutex_);
        entries_[identifier] = data;
    }
    platform::Bytes data(const std::string& identifier) override {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(identifier);
        if (it == entries_.end()) throw platform::Error("test.keystore", 1, "nothing stored under " + identifier);
        return it->second;
    }
    void deleteWith(const std::string& identifier) override {
        std::lock_guard lock(mutex_);
        if (failDeletes) throw platform::Error("test.keystore", 2, "the store is read-only");
        entries_.erase(identifier);
    }

    std::map<std::string, platform::Bytes> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::optional<std::string> text(const std::string& identifier) const {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(identifier);
        if (it == entries_.end()) return std::nullopt;
        return platform::stringFromBytes(it->second);
    }

    bool failDeletes = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, platform::Bytes> entries_;
};

// A keychain in memory, installed as the standard one for the test's length.
class InMemoryKeychain {
public:
    InMemoryKeychain()
        : keychain_(std::make_shared<platform::Keychain>(platform::makeInMemoryKeychainStore(),
                                                         platform::AppMetadata::entitledKeychainAccessGroups())),
          scope_(keychain_) {}
    platform::Keychain& operator*() const { return *keychain_; }
    platform::Keychain* operator->() const { return keychain_.get(); }

private:
    std::shared_ptr<platform::Keychain> keychain_;
    platform::ScopedStandardKeychain scope_;
};

// A compact token made here, for checks that come before the signature (any "alg", any signature text).
inline std::string compactToken(const Json& header, const Json& payload, const std::string& signature = "c2ln") {
    return platform::encoding::base64UrlEncode(platform::bytesFromString(header.dump())) + "." +
           platform::encoding::base64UrlEncode(platform::bytesFromString(payload.dump())) + "." + signature;
}

}  // namespace velk::jwt::testing
