// The device-SDK wrapper on the SDK's facade, against the fake org.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Tests/Accounts/AccountsTestSupport.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/ScopedMainExecutor.h"
#include "Platform/Dispatch.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"

namespace quarnel {
namespace {

using quarnel::testsupport::CallRecorder;
using velk::logger::VelkLoggerLogLevel;
using velk::logger::testing::RecordingLogger;
using velk::sdk::DeviceAuthenticatorError;

// No plug-in configurations; counts how often they are read.
struct PluginConfigs {
    // The returned function keeps a pointer to this object, so the object must outlive whatever
    // holds the reader.
    DevicesSDkWrapper::PluginConfigReader reader() {
        return [this] {
            ++reads;
            return std::vector<platform::Bytes>{};
        };
    }
    int reads = 0;
};

bool logged(const RecordingLogger& log, const std::string& text) {
    return log.contains(VelkLoggerLogLevel::error, "Enrollment", text);
}

// Builds wrappers that are not set up yet, so that a test can call initializeSDK() itself and look
// at its result.
class WrapperSetUpTest : public velk::sdk::testing::FacadeTest {
protected:
    std::shared_ptr<DevicesSDkWrapper> makeWrapper(std::shared_ptr<velk::sdk::_VelkSharedStorageProtocol> storage) {
        // The wrapper starts with a throwaway logger instead of log_. Entries that turn up in log_
        // therefore prove that initializeSDK() switched the wrapper to the logger it was given.
        return std::make_shared<DevicesSDkWrapper>(std::make_shared<testing::InMemoryOrgStorage>(), facade_,
                                                   std::make_shared<RecordingLogger>(), config_.reader(),
                                                   [storage] { return storage; }, VelkHttpClientWrapper::make());
    }

    // Wrappers made here hold a pointer to this through the reader, so a test should keep its
    // wrapper no longer than the fixture lives.
    PluginConfigs config_;
    std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

TEST_F(WrapperSetUpTest, SetUpUsesTheNewLoggerAndHandsThePluginConfigurationsOn) {
    const auto wrapper = makeWrapper(std::make_shared<velk::sdk::testing::MemorySharedStorage>());
    // The result is an optional error, so false means that the set-up succeeded.
    EXPECT_FALSE(wrapper->initializeSDK(log_));
    EXPECT_TRUE(facade_->isInitialized());
    EXPECT_EQ(config_.reads, 1);
    EXPECT_EQ(wrapper->applicationConfig()->applicationInfo().applicationGroupId, platform::AppMetadata::keychainAccessGroup());

    // No enrollment for the user: the deletion answers false and the download is told so, both logged.
    EXPECT_FALSE(wrapper->deleteEnrollmentForUserId("00u-nobody"));
    CallRecorder<std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>, std::optional<DeviceAuthenticatorError>>
        downloads;
    wrapper->downloadOrgUVSettingWithUserId("00u-nobody", downloads.callback());
    // Waits until the callback has been let go before counting, so that the count of one is final
    // and a late second call cannot slip past.
    downloads.waitUntilReleased();
    ASSERT_EQ(downloads.count(), 1u);
    const auto [policy, error] = downloads.first();
    EXPECT_EQ(policy, nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DeviceAuthenticatorError::Kind::internalError);
    EXPECT_EQ(error->message(), "could not retrieve enrollment");
    // One entry comes from the refused deletion and one from the failed download, so the
    // successful set-up added no error of its own.
    EXPECT_EQ(log_->entries(VelkLoggerLogLevel::error).size(), 2u);
    EXPECT_TRUE(logged(*log_, "could not retrieve enrollment"));
}

// The storage throws on use, and initializeSDK() has to turn that into a returned error instead of
// letting the exception out. The plug-in configurations are read only after a successful set-up,
// hence the zero reads.
TEST_F(WrapperSetUpTest, AFailedSetUpIsLoggedAndReturnedAndLeavesThePluginsAlone) {
    auto storage = std::make_shared<velk::sdk::testing::InterceptingStorage>(
        std::make_shared<velk::sdk::testing::MemorySharedStorage>());
    // Throws for whatever operation reaches the hook, so the test does not depend on which storage
    // call the set-up makes first.
    storage->setHook([](auto, const std::string&) { throw platform::Error("test.storage", 1, "the disk is gone"); });
    const auto wrapper = makeWrapper(storage);

    const auto failure = wrapper->initializeSDK(log_);

    ASSERT_TRUE(failure);
    EXPECT_FALSE(facade_->isInitialized());
    EXPECT_EQ(config_.reads, 0);
    // Only the fixed start of the message is given here, because the rest depends on the error.
    EXPECT_TRUE(logged(*log_, "Device SDK set-up failed: "));
}

// Runs the wrapper against the fake org. These tests do not call initializeSDK() and rely on
// facade_ as the base fixture leaves it.
class WrapperOrgTest : public velk::sdk::testing::FakeOrgFacadeTest {
protected:
    // An enrollment made through the wrapper, with or without a user-verification key.
    std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> enrollThroughWrapper(bool userVerification) {
        CallRecorder<velk::sdk::VelkAuthenticator::EnrollmentResult> calls;
        // enroll() is static and takes the facade as its last argument, so wrapper_ plays no part
        // in enrolling. It finds the new enrollment later because it was built on the same facade.
        DevicesSDkWrapper::enroll(orgURL(), velk::sdk::testing::kAccessToken, userVerification, calls.callback(),
                                  facade_);
        auto [result] = calls.first();
        // A failed enrollment is thrown, which ends the test with the SDK's own description
        // instead of a null pointer further on.
        if (const auto* error = result.ifError()) throw std::runtime_error(error->debugDescription());
        return std::dynamic_pointer_cast<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>(result.value());
    }

    // True if at least one entry under "methods" in the request carries a user-verification key. A
    // body without "methods" throws from at(), so a wrong exchange is not mistaken for one without
    // the key.
    static bool sentUserVerificationKey(const velk::sdk::testing::Exchange& exchange) {
        const auto request = nlohmann::json::parse(exchange.body);
        for (const auto& method : request.at("methods")) {
            // "keys" is checked first because the method is const here, and reading a missing key
            // with [] from a const JSON object is undefined.
            if (method.contains("keys") && method["keys"].contains("userVerification")) return true;
        }
        return false;
    }

    // Which of the three callbacks a deletion ran.
    std::vector<std::string> deleted(const std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>& enrollment) {
        CallRecorder<std::string> calls;
        auto record = calls.callback();
        wrapper_->deleteEnrollment(
            enrollment, velk::sdk::testing::kAccessToken, [record] { record("success"); },
            [record] { record("error"); }, [record] { record("cancel"); });
        // Drops this function's own copy of the callback. The wait below is for the callback to be
        // released, and a copy still held here would keep it from ending.
        record = nullptr;
        calls.waitUntilReleased();
        std::vector<std::string> ran;
        // No callback gives an empty list, one gives its name, and more give the first name
        // followed by "more than one". Comparing with a single name thus checks both which
        // callback ran and that it ran once.
        if (calls.count() > 0) ran.push_back(std::get<0>(calls.first()));
        if (calls.count() > 1) ran.push_back("more than one");
        return ran;
    }

    // Has to stay above wrapper_, whose initializer uses it, since members are initialised in the
    // order they are declared.
    std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<DevicesSDkWrapper> wrapper_ = std::make_shared<DevicesSDkWrapper>(
        std::make_shared<testing::InMemoryOrgStorage>(), facade_, log_, [] { return std::vector<platform::Bytes>{}; },
        [] { return std::make_shared<velk::sdk::testing::MemorySharedStorage>(); }, VelkHttpClientWrapper::make());
};

TEST_F(WrapperOrgTest, EnrollingAsksForTheUserVerificationKeyOnlyWhenTold) {
    const auto plain = enrollThroughWrapper(false);
    auto exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    // The enrollment request is the last exchange of the call, after whatever the SDK had to ask
    // first.
    EXPECT_FALSE(sentUserVerificationKey(exchanges.back()));
    EXPECT_FALSE(plain->userVerificationEnabled());

    const auto verified = enrollThroughWrapper(true);
    exchanges = newExchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_TRUE(sentUserVerificationKey(exchanges.back()));
    EXPECT_TRUE(verified->userVerificationEnabled());
}

TEST_F(WrapperOrgTest, TheUsersEnrollmentIsFoundByItsExactIdentifier) {
    const auto enrollment = enrollThroughWrapper(false);
    // Sets aside the traffic of the enrollment, so that the empty list at the end speaks only for
    // the lookups and deletions.
    newExchanges();
    ASSERT_EQ(enrollment->userId(), "00u-user");
    ASSERT_TRUE(wrapper_->enrollment("00u-user"));
    EXPECT_EQ(wrapper_->enrollment("00u-user")->enrollmentId(), enrollment->enrollmentId());
    // Differences in case, a trailing blank and an empty identifier must all miss, as the
    // comparison is exact.
    for (const std::string other : {"00U-USER", "00u-User", "00u-user ", ""}) {
        EXPECT_EQ(wrapper_->enrollment(other), nullptr) << other;
    }

    // Deleting from the device only: the org hears nothing.
    EXPECT_FALSE(wrapper_->deleteEnrollmentForUserId("00U-USER"));
    // This also shows that the refused deletion just before left the enrollment in place.
    EXPECT_TRUE(wrapper_->deleteEnrollmentForUserId("00u-user"));
    EXPECT_EQ(wrapper_->enrollment("00u-user"), nullptr);
    EXPECT_TRUE(newExchanges().empty());
}

TEST_F(WrapperOrgTest, TheMainQueuesReadOfAnEnrollmentAnswersOnceOnTheMainQueue) {
    const auto enrollment = enrollThroughWrapper(false);
    newExchanges();
    // Stands in for the main queue and runs work only when the test pumps it, which lets the test
    // check that nothing was answered before that.
    const auto mainLoop = std::make_shared<platform::RunLoopExecutor>();
    std::optional<quarnel::testsupport::ScopedMainExecutor> mainQueue(std::in_place, mainLoop);
    std::vector<std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol>> answers;
    for (const std::string user : {"00u-user", "00U-USER"}) {
        // The callback refers to the local list of answers. It needs no lock, because the answers
        // are delivered on the thread that pumps the loop.
        wrapper_->readEnrollment(user, [&](std::shared_ptr<velk::sdk::QuarnelAuthenticatorEnrollmentProtocol> found) {
            EXPECT_TRUE(platform::MainQueue::isMainThread());
            answers.push_back(std::move(found));
        });
    }
    EXPECT_TRUE(answers.empty()) << "nothing is read or answered on the calling thread";
    // Pumps until both answers are in or ten seconds have passed, so a lost answer fails the test
    // instead of hanging it.
    const bool answered = mainLoop->runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10));
    // Runs what is still queued. If a read answered twice, the extra answer would make the size
    // three and fail the check below.
    mainLoop->runPending();
    mainQueue.reset();

    ASSERT_TRUE(answered);
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_TRUE(answers[0]);
    // The answers are expected in the order of the requests: the exact identifier first, then the
    // one in other case, which finds nothing and still gets its answer.
    EXPECT_EQ(answers[0]->enrollmentId(), enrollment->enrollmentId());
    EXPECT_EQ(answers[1], nullptr);
}

TEST_F(WrapperOrgTest, TheOrgsPolicyArrivesForTheUsersEnrollment) {
    (void)enrollThroughWrapper(false);
    CallRecorder<std::shared_ptr<velk::sdk::QuarnelAuthenticatorPolicyProtocol>, std::optional<DeviceAuthenticatorError>>
        downloads;
    wrapper_->downloadOrgUVSettingWithUserId("00u-user", downloads.callback());
    const auto [policy, error] = downloads.first();
    // The error is checked first, so that a failed download reports its description instead of
    // only a null policy.
    ASSERT_FALSE(error) << error->debugDescription();
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->userVerification().kind(), velk::sdk::UserVerificationPolicySetting::Kind::preferred);
}

TEST_F(WrapperOrgTest, ADeletionRunsExactlyOneOfItsCallbacks) {
    EXPECT_EQ(deleted(enrollThroughWrapper(false)), std::vector<std::string>{"success"});
    EXPECT_EQ(log_->count(), 0u);

    const auto refused = enrollThroughWrapper(false);
    newExchanges();
    // Set after enrolling, so that the deletion is the request that meets the refusal.
    refuseNext("DELETE", "/idp/authenticators/", 500, std::nullopt);
    EXPECT_EQ(deleted(refused), std::vector<std::string>{"error"});
    EXPECT_TRUE(logged(*log_, "serverAPIError"));
}

// Checks the mapping directly, with no org or facade. The cancelled and the "bad key" rows are
// both security errors, so the kind of error is not enough: only the cancelled local
// authentication inside it counts as a cancel, and other errors mean failure.
TEST(DevicesSDkWrapperTest, OnlyACancelledLocalAuthenticationCancelsADeletion) {
    using Outcome = DevicesSDkWrapper::DeletionOutcome;
    using velk::sdk::SecurityError;
    const auto userCancel = std::make_shared<platform::Error>(platform::kLAErrorDomain, platform::LAErrorUserCancel);
    const struct {
        const char* name;
        std::optional<DeviceAuthenticatorError> error;
        Outcome expected;
    } cases[] = {
        {"no error", std::nullopt, Outcome::succeeded},
        {"cancelled", DeviceAuthenticatorError::securityError(SecurityError::localAuthenticationCancelled(userCancel)),
         Outcome::cancelled},
        {"another key failure", DeviceAuthenticatorError::securityError(SecurityError::jwtError("bad key")),
         Outcome::failed},
        {"org refused", DeviceAuthenticatorError::genericError("refused"), Outcome::failed},
    };
    for (const auto& c : cases) EXPECT_EQ(DevicesSDkWrapper::deletionOutcome(c.error), c.expected) << c.name;
}

}  // namespace
}  // namespace quarnel
