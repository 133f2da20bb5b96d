#pragma once

#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/HttpSession.h"
#include "VelkJWT/Testing/ScopedURLSession.h"

// The fake org (IntegrationTests/peers/fake_org.py) as the device SDK's suites start and read it.
namespace velk::sdk::testing {

// One exchange as the fake recorded it.
struct Exchange {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;
    std::string answer;

    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [field, value] : headers) {
            if (strcasecmp(field.c_str(), name.c_str()) == 0) found.push_back(value);
        }
        return found;
    }
    std::optional<std::string> header(const std::string& name) const {
        auto found = values(name);
        if (found.empty()) return std::nullopt;
        EXPECT_EQ(found.size(), 1u) << name << " sent more than once";
        return found.front();
    }
};

// The fake org over TLS with a certificate of the test's own authority, serving the given configuration (see the
// peer for its form) and recording every exchange.
struct FakeOrg {
    quarnel::testsupport::TemporaryDirectory directory;
    // Sessions made from here on trust the test's authority only.
    std::unique_ptr<quarnel::testsupport::ScopedEnvironment> trustedAuthority;
    // The token library checks the org's tokens through a session that trusts it, while the org runs.
    std::unique_ptr<velk::jwt::testing::ScopedURLSession> tokenSession;
    std::unique_ptr<quarnel::testsupport::PeerProcess> peer;

    // Where the org listens: 127.0.0.1 and a free port, or another loopback address and a port of the test's.
    struct Listen {
        std::string host = "127.0.0.1";
        int port = 0;
    };

    static std::unique_ptr<FakeOrg> start(const std::string& configuration) { return start(configuration, Listen{}); }
    static std::unique_ptr<FakeOrg> start(const std::string& configuration, const Listen& listen) {
        using namespace quarnel::testsupport;
        auto org = std::make_unique<FakeOrg>();
        org->host = listen.host;
        const std::filesystem::path dir = org->directory.path();
        const TestCertificateAuthority authority(dir, "Fake Org Test CA", TestCertificateAuthority::KeyType::p256);
        const auto server = authority.issue("server", "IP:" + listen.host + ",IP:127.0.0.1,DNS:localhost");
        writeTextFile(dir / "org.json", configuration);
        org->trustedAuthority = std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", authority.certificate().string());
        org->tokenSession = std::make_unique<velk::jwt::testing::ScopedURLSession>(platform::HttpSession::create());
        std::vector<std::string> arguments{"--cert",   server.certificate.string(), "--key",
                                           server.privateKey.string(), "--config", (dir / "org.json").string(),
                                           "--record", (dir / "records.jsonl").string()};
        if (listen.port != 0) {
            arguments.insert(arguments.end(), {"--listen", listen.host + ":" + std::to_string(listen.port)});
        }
        org->peer = startPythonPeer(peerScript("fake_org.py"), arguments);
        return org;
    }

    // The org's own address, "https://127.0.0.1:<port>" ("https://<host>" on port 443).
    std::string base() const {
        if (peer->port() == 443) return "https://" + host;
        return "https://" + host + ":" + std::to_string(peer->port());
    }

    std::string host = "127.0.0.1";

    // Every exchange recorded so far, in order.
    std::vector<Exchange> records() const {
        std::vector<Exchange> exchanges;
        std::ifstream in(directory.path() / "records.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            const auto record = nlohmann::json::parse(line);
            Exchange exchange{record["method"], record["target"], {},
                              record["body"],   record["status"], record["answer"]};
            for (const auto& field : record["headers"]) exchange.headers.emplace_back(field[0], field[1]);
            exchanges.push_back(std::move(exchange));
        }
        return exchanges;
    }
};

// A request to one of the fake org's test routes through the session (a JSON body when one is given); its JSON
// answer. Throws when the org does not answer 200.
inline nlohmann::json controlFakeOrg(platform::HttpSession& session, const FakeOrg& org, const std::string& method,
                                     const std::string& path, const nlohmann::json& body = nullptr) {
    platform::HttpRequest request(*platform::Url::parse(org.base() + path));
    request.httpMethod = method;
    if (!body.is_null()) {
        request.headers.set("Content-Type", "application/json");
        request.httpBody = platform::bytesFromString(body.dump());
    }
    auto result = session.sendSynchronously(request);
    if (result.isFailure() || result.value().statusCode != 200) throw std::runtime_error("org control failed");
    return nlohmann::json::parse(platform::stringFromBytes(result.value().body));
}

}  // namespace velk::sdk::testing
