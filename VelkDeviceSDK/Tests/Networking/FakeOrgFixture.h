#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

// What a fixture that talks to the fake org holds for each test: a session and the SDK's HTTP client of its own,
// and the exchanges the org recorded since the test began. Mixed into a GoogleTest fixture beside its base.
namespace velk::sdk::testing {

class FakeOrgClient {
protected:
    // Call from SetUp with the suite's org (see SuiteResource: one that cannot start fails the test).
    void connectTo(FakeOrg& org, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger) {
        connectedOrg_ = &org;
        session_ = platform::HttpSession::create();
        client_ = std::make_shared<VelkHTTPClient>(session_, std::move(logger), VelkDeviceUserAgent::sdkUserAgent());
        recordsBefore_ = org.records().size();
    }

    // The exchanges recorded since the last call (or the test's start).
    std::vector<Exchange> newExchanges() {
        auto all = connectedOrg_->records();
        std::vector<Exchange> fresh(all.begin() + static_cast<std::ptrdiff_t>(recordsBefore_), all.end());
        recordsBefore_ = all.size();
        return fresh;
    }

    // How many exchanges the org had recorded at the last call of newExchanges (or the test's start).
    std::size_t recordsSeen() const { return recordsBefore_; }

    // Fails the test for every log line that carries one of the credentials, or a token ("eyJ"). The texts in
    // allowed may stand in the log (a binding event logs the org's challenge as it arrives): they are taken out of
    // each line before it is checked.
    static void expectNoCredentialLogged(const velk::logger::testing::RecordingLogger& logger,
                                         const std::vector<std::string>& credentials,
                                         const std::vector<std::string>& allowed = {}) {
        for (const auto& entry : logger.entries()) {
            std::string text = entry.eventName + " " + entry.message.value_or("");
            for (const auto& permitted : allowed) {
                if (permitted.empty()) continue;
                for (auto at = text.find(permitted); at != std::string::npos; at = text.find(permitted)) {
                    text.erase(at, permitted.size());
                }
            }
            for (const auto& credential : credentials) {
                EXPECT_EQ(text.find(credential), std::string::npos) << text;
            }
            EXPECT_EQ(text.find("eyJ"), std::string::npos) << "a token in the log: " << text;
        }
    }

    std::shared_ptr<platform::HttpSession> session_;
    std::shared_ptr<VelkHTTPClient> client_;

private:
    FakeOrg* connectedOrg_ = nullptr;
    std::size_t recordsBefore_ = 0;
};

}  // namespace velk::sdk::testing
