#pragma once

// What the tests of the authorization flow share: a main queue the test pumps, configurations, requests, and an
// agent whose answers the test decides.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "OidcClient/Core/VLKAuthorizationRequest.h"
#include "OidcClient/Core/VLKExternalUserAgent.h"
#include "OidcClient/Core/VLKServiceConfiguration.h"
#include "Platform/Dispatch.h"
#include "Platform/Workspace.h"

namespace velk::oidc::testing {

inline platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

inline VLKServiceConfiguration configuration(const std::string& base = "https://org.example") {
    return VLKServiceConfiguration(url(base + "/oauth2/v1/authorize"), url(base + "/oauth2/v1/token"), url(base),
                                   std::nullopt, url(base + "/oauth2/v1/logout"));
}

// The claims with each change applied: a null value removes the member, any other sets it.
inline Json changed(Json claims, const Json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            claims.erase(key);
        } else {
            claims[key] = value;
        }
    }
    return claims;
}

// ID tokens signed by PyJWT (HS256; the signature is not what the core checks), one per claim set.
inline std::vector<std::string> pyjwtTokens(const Json& claimSets) {
    using namespace quarnel::testsupport;
    const auto result = runCommand({VELK_PYTHON, "-c",
                                    "import json, sys, jwt\n"
                                    "print(json.dumps([jwt.encode(c, 'k' * 32, algorithm='HS256')"
                                    " for c in json.loads(sys.argv[1])]))",
                                    claimSets.dump()},
                                   ErrorOutput::merge);
    if (!result.succeeded()) throw std::runtime_error("PyJWT failed: " + result.output);
    return Json::parse(result.output).get<std::vector<std::string>>();
}

inline constexpr const char* kRedirect = "http://localhost:65112/";

inline VLKAuthorizationRequest signInRequest(VLKServiceConfiguration config = configuration(),
                                             std::optional<std::map<std::string, std::string>> extra = std::nullopt) {
    return *VLKAuthorizationRequest::withGeneratedValues({
        .configuration = std::move(config),
        .clientID = "client-1",
        .scopes = {"openid", "profile"},
        .redirectURL = url(kRedirect),
        .responseType = "code",
        .additionalParameters = std::move(extra),
    });
}

// Installs a run loop as the main queue for the length of a test, and an opener that records what it was asked
// to open (and answers what the test says), so no test starts a browser by accident. The opener runs on the
// workspace's queue: read opened_ after settleOpens().
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::setExecutor(runLoop_);
        previousOpener_ = platform::Workspace::setOpener([this](const platform::Url& opened) {
            std::function<bool(const platform::Url&)> answer;
            {
                std::lock_guard hold(openerMutex_);
                opened_.push_back(opened.string());
                answer = openerAnswer_;
            }
            return answer ? answer(opened) : true;
        });
    }
    void TearDown() override {
        // An open still on the workspace's queue would record into this test after it has gone.
        settleOpens();
        platform::Workspace::setOpener(previousOpener_);
        runLoop_->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // Runs main-queue items until the condition holds (bounded).
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return runLoop_->runUntil(condition, timeout);
    }

    // Runs the main queue until every URL handed to the workspace so far has been opened and its outcome has come
    // back: the workspace opens one URL at a time, in order, and answers on the main queue in that order. Bounded
    // beyond the browser runs some openers make.
    void settleOpens() {
        bool settled = false;
        platform::Workspace::open(
            *platform::Url::parse("https://settled.invalid/"), [](const platform::Url&) { return true; },
            [&](bool) { settled = true; });
        ASSERT_TRUE(runUntil([&] { return settled; }, std::chrono::seconds(180)));
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::mutex openerMutex_;
    std::vector<std::string> opened_;                          // guarded by openerMutex_ while opens run
    std::function<bool(const platform::Url&)> openerAnswer_;  // the same

private:
    platform::Workspace::Opener previousOpener_;
};

struct EndpointPeer {
    quarnel::testsupport::TemporaryDirectory folder{"oauth-endpoint"};
    std::unique_ptr<quarnel::testsupport::PeerProcess> process;
};

// Runs a Python endpoint (IntegrationTests/peers/oauth_endpoint_peer.py) for the suite; each test sets its routes
// and reads the requests it received.
class EndpointTest : public MainQueueTest {
protected:
    static void TearDownTestSuite() { peer().reset(); }

    void SetUp() override {
        MainQueueTest::SetUp();
        auto& running = peer().get();
        folder_ = running.folder.path();
        base_ = "http://127.0.0.1:" + std::to_string(running.process->port());
        std::filesystem::remove(folder_ / "routes.json");
        std::filesystem::remove(folder_ / "requests.jsonl");
    }

    void route(const std::string& path, Json answer) {
        Json routes = Json::object();
        if (std::filesystem::exists(folder_ / "routes.json")) {
            routes = Json::parse(std::ifstream(folder_ / "routes.json"));
        }
        routes[path] = std::move(answer);
        std::ofstream(folder_ / "routes.json") << routes.dump();
    }

    std::vector<Json> takeRequests() {
        std::vector<Json> requests;
        std::ifstream in(folder_ / "requests.jsonl");
        for (std::string line; std::getline(in, line);) requests.push_back(Json::parse(line));
        std::filesystem::remove(folder_ / "requests.jsonl");
        return requests;
    }

    // Runs the operation and pumps the main queue until its callback, which must run there once.
    template <class T>
    platform::Result<T> await(const std::function<void(std::function<void(platform::Result<T>)>)>& operation) {
        std::vector<platform::Result<T>> results;
        operation([&](platform::Result<T> result) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            results.push_back(std::move(result));
        });
        EXPECT_TRUE(runUntil([&] { return !results.empty(); }));
        runLoop_->runPending();
        if (results.size() != 1)
            throw std::runtime_error("expected one callback, got " + std::to_string(results.size()));
        return std::move(results.front());
    }

    static quarnel::testsupport::SuiteResource<EndpointPeer>& peer() {
        static quarnel::testsupport::SuiteResource<EndpointPeer> resource([] {
            auto made = std::make_unique<EndpointPeer>();
            made->process = quarnel::testsupport::startPythonPeer(
                quarnel::testsupport::peerScript("oauth_endpoint_peer.py"), {made->folder.path().string()});
            return made;
        });
        return resource;
    }

    std::filesystem::path folder_;
    std::string base_;
};

// A real OpenID provider (npm oidc-provider) on loopback; options as oidc_provider_peer.mjs takes them (with "tls"
// it serves HTTPS).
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
        const bool secure = options && options->contains("tls");
        issuer_ = (secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(process_->port());
    }

    const std::string& issuer() const { return issuer_; }
    const std::string& node() const { return node_; }
    // The provider's signing keys (private JWKs), as the peer's "sign" command takes them.
    std::filesystem::path keySet() const { return keys_.path() / "keyset.json"; }

private:
    quarnel::testsupport::TemporaryDirectory keys_{"oidc-provider-keys"};
    std::string node_;
    std::unique_ptr<quarnel::testsupport::PeerProcess> process_;
    std::string issuer_;
};

}  // namespace velk::oidc::testing
