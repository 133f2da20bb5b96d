// The handler's services: a smaller set than the application's, over the same application group, keychain and
// device SDK. Built once per process, in this order; those over the stores, the keychain and the device SDK when the
// first request needs them.
#include <unistd.h>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/ProcessInfoUtil.h"
#include "Platform/HttpEngine.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"

namespace quarnel {

namespace {

// A crash-reporting manager over its own device-SDK HTTP client on the shared session, the process's report
// service, consent rule, trace identifier and log files.
std::shared_ptr<CrashReportingManager> makeCrashReportingManager(
    const std::shared_ptr<velk::logger::VelkLoggerProtocol>& log) {
    return std::make_shared<CrashReportingManager>(
        std::make_shared<velk::sdk::VelkHTTPClient>(nullptr, log, velk::sdk::VelkDeviceUserAgent::sdkUserAgent()),
        CrashReportingManager::Services::standard(platform::CrashReporter::shared(),
                                                  AdminConfigManager::shared()->userDefaults(),
                                                  RemoteConfigManager::shared()->configCollection(),
                                                  TraceId::overApplicationGroup(log), Logger::fileDestination()));
}

}  // namespace

std::shared_ptr<AuthenticationViewController> AuthenticationViewController::make() {
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log = Logger::shared();
    const std::shared_ptr<MetricsCollectorProtocol> metrics = MetricsCollector::shared();
    Services services;
    services.log = log;
    services.metricsLogger = metrics;
    services.processPath = [log] { return ProcessInfoUtil::processPath(::getpid(), log); };
    services.version = AppMetadata::version();
    services.makeRequestServices = [log, metrics] {
        const auto& sdkFacade = velk::sdk::VelkAuthenticator::shared();
        auto laContext = std::make_shared<platform::LAContext>();
        auto userDefaults = std::make_shared<UserDefaultsManager>(
            UserDefaultsManager::kAppGroupId, UserDefaultsManager::makeRecordKeyStore(nullptr, log, metrics),
            makeCrashReportingManager(log), log);
        auto orgStorage = std::make_shared<OrgStorageManager>(userDefaults, log, metrics);
        const auto& velkConfig = VelkConfigManager::shared();
        const auto& httpClient = VelkHttpClientWrapper::shared();
        auto devicesSDK = std::make_shared<DevicesSDkWrapper>(orgStorage, sdkFacade, log, velkConfig, userDefaults,
                                                              httpClient);
        auto userStorage = std::make_shared<UserDataStorageManager>(userDefaults, log, metrics);
        auto biometrics = BiometricsManager::make(laContext, devicesSDK,
                                                  BiometricsManager::Services::onThisDesktop(metrics, log));
        auto enrollmentManager = std::make_shared<EnrollmentManager>(
            biometrics, makeCrashReportingManager(log), devicesSDK, std::make_shared<OidcSDKWrapper>(OidcSDKWrapper::Services::standard(log, metrics)),
            std::make_shared<OrgImageFetcher>(OrgImageFetcher::kLogoPath, platform::HttpSession::shared(),
                                              ImageDecoderProtocol::shared()),
            std::make_shared<OrgMetadataFetcher>(httpClient, log), orgStorage, userStorage,
            EnrollmentManager::Shared{std::make_shared<VelkAuthenticatorFacade>(sdkFacade), metrics, log});
        auto accountList = std::make_shared<AccountList>(enrollmentManager, userStorage, orgStorage, devicesSDK, log);
        auto authenticationManager = std::make_shared<AuthenticationManager>(
            devicesSDK, enrollmentManager, orgStorage, accountList,
            AuthenticationManager::Shared::withApplicationChecks(sdkFacade, velkConfig, metrics, log, userStorage,
                                                                 userDefaults));

        RequestServices made;
        made.authenticationManager = std::move(authenticationManager);
        made.initializeSDK = [devicesSDK](const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
            // A failed set-up is logged by the wrapper; the request then fails in the manager, which declines it.
            (void)devicesSDK->initializeSDK(logger);
            // The request will have its challenge validated against the org's keys: the HTTP engine loads while the
            // account is looked up and the challenge read. Not sooner: loading it holds the dynamic loader's lock,
            // and the set-up above (the keychain's first unsealing, the records' first decryption) binds
            // libcrypto's functions one by one as it first calls them, each waiting for that lock.
            platform::loadHttpEngineAhead();
        };
        made.biometricsManager = std::move(biometrics);
        made.enrollmentManager = std::move(enrollmentManager);
        made.userDataStorageManager = std::move(userStorage);
        made.orgStorageManager = std::move(orgStorage);
        made.accountList = std::move(accountList);
        return made;
    };
    return std::make_shared<AuthenticationViewController>(std::move(services));
}

}  // namespace quarnel
