// The road of one browser request through Gatewick in this process: a frame the fake org's challenge rides in is
// written to the host's input, and the real host, request handler, authentication manager and device SDK answer it
// over an account enrolled at the fake org (EnrolledHome), while each station of the road marks itself with the road
// probe. A change of thread or of queue between two stations in a row is one hop. The stores' reads of the account's
// records and the handler's validations of the token are counted on the way; the org checks the signed answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Gatewick/NativeMessagingHost.h"
#include "Authenticator/Gatewick/Tests/Host/HandlerTestSupport.h"
#include "Authenticator/Gatewick/Tests/Host/HostTestSupport.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Tests/Support/ApplicationDevicesSDK.h"
#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "Authenticator/Tests/Support/QuarnelCoreTestSupport.h"
#include "IntegrationTests/Support/RoadRecording.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel {
namespace {

using Json = nlohmann::json;
using testsupport::RoadRecording;
using namespace quarnel::testing;

constexpr const char* kBrowserOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr const char* kOrgVerifyPath = "/idp/authenticators/challenge/verify";
constexpr const char* kUserId = "00u-user";  // EnrolledHome's

// The application group's suite, counting the reads of each encrypted entry (each one a decryption).
class CountingSuite : public UserDefaultsManagerProtocol {
public:
    explicit CountingSuite(std::shared_ptr<UserDefaultsManagerProtocol> suite) : suite_(std::move(suite)) {}

    std::vector<std::string> keys(const std::string& withPrefix) override { return suite_->keys(withPrefix); }
    std::shared_ptr<platform::UserDefaults> initializeUserDefaults() override {
        return suite_->initializeUserDefaults();
    }
    bool cleanupUserDefaults() override { return suite_->cleanupUserDefaults(); }
    void save(const platform::Bytes& data, const std::string& with, bool encryptData) override {
        suite_->save(data, with, encryptData);
    }
    platform::Bytes data(const std::string& with, bool readUnencrypted, bool forbidCleanup) override {
        if (!readUnencrypted) {
            const std::lock_guard lock(mutex_);
            ++decryptedReads_[with];
        }
        return suite_->data(with, readUnencrypted, forbidCleanup);
    }

    int decryptedReads(const std::string& key) const {
        const std::lock_guard lock(mutex_);
        const auto found = decryptedReads_.find(key);
        return found == decryptedReads_.end() ? 0 : found->second;
    }
    void forget() {
        const std::lock_guard lock(mutex_);
        decryptedReads_.clear();
    }

private:
    const std::shared_ptr<UserDefaultsManagerProtocol> suite_;
    mutable std::mutex mutex_;
    std::map<std::string, int> decryptedReads_;
};

// Gatewick's services as its composition makes them, over the enrolled home's stores read through a counting suite;
// the fingerprint reader is scripted (the account has no user-verification key, so no step asks it).
class GatewickRoadHarness {
public:
    GatewickRoadHarness() {
        auto shared = AuthenticationManager::Shared::withApplicationChecks(
            velk::sdk::VelkAuthenticator::shared(), VelkConfigManager::shared(), metrics, log, users, suite);
        shared.validateToken = [validate = std::move(shared.validateToken), counted = tokenValidations](
                                   const std::string& issuer, const std::string& token) {
            ++*counted;
            return validate(issuer, token);
        };
        authenticationManager =
            std::make_shared<AuthenticationManager>(devicesSDK, enrollmentManager, orgs, accountList, std::move(shared));

        AuthenticationViewController::Services services;
        services.log = log;
        services.metricsLogger = metrics;
        services.processPath = [] { return std::optional<std::string>("/usr/bin/gatewick"); };
        services.version = "1.0.0 (1)";
        services.makeRequestServices = [this] {
            AuthenticationViewController::RequestServices made;
            made.authenticationManager = authenticationManager;
            made.initializeSDK = [sdk = devicesSDK](const auto& logger) { (void)sdk->initializeSDK(logger); };
            made.biometricsManager = std::make_shared<ScriptedBiometrics>();
            made.enrollmentManager = enrollmentManager;
            made.userDataStorageManager = users;
            made.orgStorageManager = orgs;
            return made;
        };
        handler = std::make_shared<AuthenticationViewController>(std::move(services));
    }

    struct Road {
        std::vector<RoadRecording::Station> stations;
        Json answer;        // the one answer frame
        Json verification;  // the org's check of the signed answer
        int orgRecordReads = 0;
        int userRecordReads = 0;
        int tokenValidations = 0;
    };

    // One request with a challenge the org minted with these claims, from its frame to its answer frame.
    Road roadOf(const Json& claims) {
        const auto minted = world.mint(claims);
        testing::Pipe input;
        testing::Pipe output;
        const Json headers = Json::array({Json::array({"WWW-Authenticate", R"(VelkDeviceJWT realm="Velk Device")"}),
                                          Json::array({"challengeRequest", minted["token"]})});
        input.writeFrame(
            Json{{"id", "signed"}, {"url", world.org->base() + "/app/sso"}, {"headers", headers}, {"operation", ""}}
                .dump());
        input.closeWriteEnd();
        suite->forget();
        *tokenValidations = 0;

        Road road;
        {
            // The test thread is the host's main thread while it runs.
            const auto mainLoop = std::make_shared<platform::RunLoopExecutor>();
            platform::MainQueue::setExecutor(mainLoop);
            const RoadRecording recording;
            NativeMessagingHost::Settings settings;
            settings.grace = std::chrono::seconds(60);
            NativeMessagingHost host(
                input.readEnd(), output.writeEnd(), kBrowserOrigin,
                [handler = handler](std::shared_ptr<BrowserAuthorizationRequest> request) {
                    handler->beginAuthorization(request);
                },
                log, std::move(settings));
            EXPECT_EQ(host.run(*mainLoop), 0);
            road.stations = recording.stations();
            platform::MainQueue::setExecutor(nullptr);
        }
        road.orgRecordReads = suite->decryptedReads(world.orgId);
        road.userRecordReads = suite->decryptedReads(kUserId);
        road.tokenValidations = *tokenValidations;

        output.closeWriteEnd();
        const auto frames = readAllFrames(output.readEnd());
        if (frames.size() != 1) throw std::runtime_error("not one answer frame: " + std::to_string(frames.size()));
        road.answer = Json::parse(frames[0].dump());
        if (road.answer.value("answer", "") == "headers") {
            world.control("POST", kOrgVerifyPath,
                          {{"method", "signed_nonce"}, {"challengeResponse", road.answer["headers"]["challengeResponse"]}});
            road.verification = world.control("GET", "/test/verifications").back();
        }
        return road;
    }

    EnrolledHome world;
    std::shared_ptr<velk::logger::testing::RecordingLogger> log =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::shared_ptr<CountingSuite> suite = std::make_shared<CountingSuite>(world.userDefaults);
    std::shared_ptr<OrgStorageManager> orgs = makeApplicationOrgStorage(suite);
    std::shared_ptr<UserDataStorageManager> users = makeApplicationUserStorage(suite);
    std::shared_ptr<DevicesSDkWrapper> devicesSDK = makeApplicationDevicesSDK(orgs, suite);
    std::shared_ptr<EnrollmentManager> enrollmentManager = std::make_shared<EnrollmentManager>(
        nullptr, nullptr, devicesSDK, std::make_shared<ScriptedOidc>(), std::make_unique<ScriptedLogo>(),
        std::make_shared<ScriptedMetadata>(), orgs, users,
        EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(velk::sdk::VelkAuthenticator::shared()),
                                  metrics, log});
    std::shared_ptr<AccountList> accountList =
        std::make_shared<AccountList>(enrollmentManager, users, orgs, devicesSDK, log);
    std::shared_ptr<std::atomic<int>> tokenValidations = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AuthenticationManager> authenticationManager;
    std::shared_ptr<AuthenticationViewController> handler;
};

// The stations a signed answer passes whether or not consent is asked, in order.
const std::vector<std::string> kEveryRoadPasses{
    "gatewick: frame read",
    "gatewick: request",
    "manager: binding event",
    "sdk: signal plug-ins and key read",
    "sdk: signing",
    "gatewick: answer written",
};

TEST(GatewickRoadThreadHopsTest, ARequestHopsBetweenThreadsThisOftenFromItsFrameToItsSignedAnswer) {
    GatewickRoadHarness harness;
    struct Row {
        const char* label;
        Json claims;
        int hops;
        // Where the main thread works for the request.
        std::vector<std::string> stationsOnMain;
        int orgRecordReads;
        int userRecordReads;
    };
    const std::vector<Row> rows = {
        {"no consent", {{"userMediation", "NONE"}}, 1, {}, 1, 1},
        {"consent", Json::object(), 3, {"gatewick: consent"}, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto road = harness.roadOf(row.claims);

        ASSERT_EQ(road.answer["answer"], "headers") << road.answer.dump();
        EXPECT_TRUE(road.verification.value("ok", false)) << road.verification.dump();
        ASSERT_TRUE(RoadRecording::passesInOrder(road.stations, kEveryRoadPasses))
            << RoadRecording::describe(road.stations);
        EXPECT_EQ(RoadRecording::hops(road.stations), row.hops) << RoadRecording::describe(road.stations);
        EXPECT_EQ(RoadRecording::onMain(road.stations), row.stationsOnMain) << RoadRecording::describe(road.stations);
        EXPECT_EQ(road.orgRecordReads, row.orgRecordReads);
        EXPECT_EQ(road.userRecordReads, row.userRecordReads);
        // The device SDK checks the token once more on its own; that check is not counted here.
        EXPECT_EQ(road.tokenValidations, 1);
        ::testing::Test::RecordProperty(std::string("road.") + row.label, RoadRecording::describe(road.stations));
    }
}

}  // namespace
}  // namespace quarnel
