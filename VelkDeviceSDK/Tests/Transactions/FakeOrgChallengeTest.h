#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "IntegrationTests/Support/SuiteResource.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkDeviceSDK/Tests/Transactions/ChallengeTestSupport.h"

namespace velk::sdk::testing {

// A challenge-transaction suite against the fake org: the org is started once per suite with the suite's
// configuration (Suite::kOrgConfiguration), each test gets its own session and server API, and the device's
// enrollment at the org is stored. Tests read the exchanges recorded since they began.
template <class Suite>
class FakeOrgChallengeTest : public ChallengeTransactionTest {
protected:
    static constexpr const char* kFakeOrgId = "00o-fake-org";

    static void TearDownTestSuite() { org_.reset(); }

    void SetUp() override {
        org_.get();  // started by the first test: one that cannot start fails the test
        session_ = platform::HttpSession::create();
        api_ = std::make_shared<QuarnelServerAPI>(
            std::make_shared<VelkHTTPClient>(session_, logger_, VelkDeviceUserAgent::sdkUserAgent()), crypto_, logger_);
        storage_->storeDeviceEnrollment(
            VelkDeviceEnrollment("guo-device", std::nullopt, kFakeOrgId, "cli-instance", "cli-tag"), kFakeOrgId);
    }

    // From here on the test's own exchanges are counted.
    void startRecording() { recordsBefore_ = org_->records().size(); }

    // Each test's keys have tags of their own, so the org's registry finds this test's keys first.
    static std::string tagSuffix() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) const {
        return controlFakeOrg(*session_, *org_, method, path, body);
    }

    // The exchanges whose target starts with the prefix, since the test began recording.
    std::vector<Exchange> exchangesFrom(const std::string& prefix) const {
        std::vector<Exchange> found;
        const auto all = org_->records();
        for (auto it = all.begin() + static_cast<std::ptrdiff_t>(recordsBefore_); it != all.end(); ++it) {
            if (it->target.rfind(prefix, 0) == 0) found.push_back(*it);
        }
        return found;
    }

    // What the org concluded of the last answer it verified.
    nlohmann::json lastVerification() const { return control("GET", "/test/verifications").back(); }

    static inline quarnel::testsupport::SuiteResource<FakeOrg> org_{
        [] { return FakeOrg::start(Suite::kOrgConfiguration); }};

    std::shared_ptr<platform::HttpSession> session_;
    std::shared_ptr<QuarnelServerAPI> api_;
    std::size_t recordsBefore_ = 0;
};

}  // namespace velk::sdk::testing
