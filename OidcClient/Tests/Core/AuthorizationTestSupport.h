#pragma once

// What the tests of the authorization flow share: a main queue the test pumps, configurations, requests, and an
// agent whose answers the test decides.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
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
// to open (and answers what the test says), so no test starts a browser by accident.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::setExecutor(runLoop_);
        previousOpener_ = platform::Workspace::setOpener([this](const platform::Url& opened) {
            opened_.push_back(opened.string());
            return openerAnswer_ ? openerAnswer_(opened) : true;
        });
    }
    void TearDown() override {
        platform::Workspace::setOpener(previousOpener_);
        runLoop_->runPending();
        platform::MainQueue::setExecutor(nullptr);
    }

    // Runs main-queue items until the condition holds (bounded).
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return runLoop_->runUntil(condition, timeout);
    }

    std::shared_ptr<platform::RunLoopExecutor> runLoop_ = std::make_shared<platform::RunLoopExecutor>();
    std::vector<std::string> opened_;
    std::function<bool(const platform::Url&)> openerAnswer_;

private:
    platform::Workspace::Opener previousOpener_;
};

}  // namespace velk::oidc::testing
