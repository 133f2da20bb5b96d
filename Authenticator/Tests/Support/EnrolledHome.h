#pragma once
// A private XDG home with the fake org and an account enrolled there through the enrollment manager: the keychain,
// the defaults and the records that a process started in this home (gatewick, or the application's own services
// made anew in this process) reads are the ones on disk. The services that enrolled it stay, for tests that sign in
// within this process. Shared by the end-to-end suites and the benchmark.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Authenticator/Tests/Support/ApplicationDevicesSDK.h"
#include "Authenticator/Tests/Support/ApplicationStores.h"
#include "Authenticator/Tests/Accounts/EnrollmentManagerTestSupport.h"
#include "Authenticator/Utils/Logger.h"
#include "IntegrationTests/Support/CallRecorder.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "Platform/AppMetadata.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Tests/Facade/FacadeTestSupport.h"
#include "VelkDeviceSDK/Tests/Networking/FakeOrgTestSupport.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::testing {

struct EnrolledHome {
    // Whether the enrollment registers a user-verification key; one that does asks the process's presence
    // provider, so a test installs a scripted one first.
    enum class UserVerification { off, on };

    testsupport::PrivateXdgHome home;
    std::shared_ptr<velk::sdk::testing::FakeOrg> org;
    std::shared_ptr<platform::HttpSession> session = platform::HttpSession::create();
    std::shared_ptr<velk::logger::testing::RecordingLogger> logger =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    std::shared_ptr<UserDefaultsManager> userDefaults = makeApplicationUserDefaults();
    std::shared_ptr<OrgStorageManager> orgs = makeApplicationOrgStorage(userDefaults);
    std::shared_ptr<UserDataStorageManager> users = makeApplicationUserStorage(userDefaults);
    std::shared_ptr<DevicesSDkWrapper> devicesSDK = makeApplicationDevicesSDK(orgs, userDefaults);
    std::shared_ptr<EnrollmentManager> manager;
    std::string orgId;
    std::string enrollmentId;

    // Enrolls at the given org, or at a fake org of its own when none is given. The application's shared HTTP
    // sessions keep trusting the authority of the org they first met, so the tests of one process share one org.
    // The home is a fresh one, or the home under the given folder as it is (kept at the end).
    explicit EnrolledHome(UserVerification userVerification = UserVerification::off,
                          std::shared_ptr<velk::sdk::testing::FakeOrg> sharedOrg = nullptr,
                          const std::optional<std::filesystem::path>& homeFolder = std::nullopt)
        : home(homeFolder),
          org(sharedOrg ? std::move(sharedOrg) : velk::sdk::testing::FakeOrg::start(velk::sdk::testing::kFakeOrgConfig)) {
        if (const auto failed = devicesSDK->initializeSDK(logger)) throw std::runtime_error(failed->debugDescription());
        manager = std::make_shared<EnrollmentManager>(
            nullptr, nullptr, devicesSDK, std::make_shared<ScriptedOidc>(), std::make_unique<ScriptedLogo>(),
            std::make_shared<ScriptedMetadata>(), orgs, users,
            EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(velk::sdk::VelkAuthenticator::shared()),
                                      MetricsCollector::shared(), Logger::shared()});
        const auto url = *platform::Url::parse(org->base());
        const EnrollmentParameters parameters{url,
                                              url,
                                              false,
                                              tinyPng(),
                                              velk::sdk::testing::kAccessToken,
                                              UserInfo{"Ada", "ada@example.test", "", "00u-user"},
                                              userVerification == UserVerification::on,
                                              "00u-user",
                                              velk::sdk::UserVerificationPolicySetting::Kind::preferred,
                                              std::nullopt};
        testsupport::CallRecorder<std::shared_ptr<VelkAccount>, std::optional<EnrollmentError>> calls;
        auto done = calls.callback();
        manager->enroll(
            parameters, [done](std::shared_ptr<VelkAccount> account) { done(std::move(account), std::nullopt); },
            [done](EnrollmentError error) { done(nullptr, error); });
        done = nullptr;
        auto [account, error] = calls.first();
        if (!account) throw std::runtime_error("enrollment failed: " + (error ? error->reason() : std::string("?")));
        orgId = account->orgId();
        enrollmentId = devicesSDK->enrollment("00u-user")->enrollmentId();
    }

    // A request to one of the org's test routes; its JSON answer.
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
        return velk::sdk::testing::controlFakeOrg(*session, *org, method, path, body);
    }
    // A challenge for this application ("aud" its client identifier), minted and signed by the org.
    nlohmann::json mint(nlohmann::json claims = nlohmann::json::object()) {
        claims["aud"] = platform::AppMetadata::publicClientIdentifier();
        return control("POST", "/test/challenges", {{"claims", claims}});
    }
};

}  // namespace quarnel::testing
