/*
 * Composes the application's long-lived services into one struct, in order of dependency: logger,
 * metrics, SDK and configuration first, then crash reporting, the key store with the stores over
 * it, the device SDK wrapper, biometrics, enrollments, the account list and, last, authentication.
 * Process-wide objects come from their shared() calls, and the others are made here. Many steps
 * read members that earlier steps filled in the same struct, so a statement moved above one it
 * depends on still compiles but passes on a null pointer.
 */
#include "Authenticator/Manager/ApplicationServices.h"

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Config/AdminConfigManager.h"
#include "Authenticator/Manager/Config/RemoteConfigManager.h"
#include "Authenticator/Manager/Config/VelkConfigManager.h"
#include "Authenticator/Manager/DeviceSDKFacade.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OidcSDKWrapper.h"
#include "Authenticator/Manager/OrgImageFetcher.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "Authenticator/Manager/Storage/TraceId.h"
#include "Authenticator/Manager/Storage/UserDataStorageManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Utils/Image.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/CrashReporter.h"
#include "Platform/HttpSession.h"
#include "Platform/LocalAuthentication.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/VelkHTTPClient.h"
#include "VelkDeviceSDK/Sources/VelkAuthenticator.h"

namespace quarnel {

ApplicationServices makeApplicationServices() {
    ApplicationServices made;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log = Logger::shared();
    const std::shared_ptr<MetricsCollectorProtocol> metricsLogger = MetricsCollector::shared();
    made.log = log;
    made.metricsLogger = metricsLogger;
    made.sdkFacade = velk::sdk::VelkAuthenticator::shared();
    // An alias of the member, not another owner. It is usable only within this function, and the
    // constructors below receive the SDK through it.
    const auto& sdkFacade = made.sdkFacade;
    made.crashReporter = platform::CrashReporter::shared();
    made.adminConfig = AdminConfigManager::shared();
    made.remoteConfig = RemoteConfigManager::shared();

    // Made ahead of made.userDefaults, which takes crash reporting as an argument. That is why the
    // defaults passed here come from adminConfig instead. The HTTP client is a unique_ptr owned by
    // this manager alone, apart from the httpClient shared further down.
    made.crashReporting = std::make_shared<CrashReportingManager>(
        std::make_unique<velk::sdk::VelkHTTPClient>(nullptr, log, velk::sdk::VelkDeviceUserAgent::sdkUserAgent()),
        CrashReportingManager::Services::standard(made.crashReporter, made.adminConfig->userDefaults(),
                                                  made.remoteConfig->configCollection(),
                                                  TraceId::overApplicationGroup(log), Logger::fileDestination()));
    auto laContext = std::make_shared<platform::LAContext>();
    // One key store for the stores, the launch's check and the key recovery.
    made.keychain = UserDefaultsManager::makeRecordKeyStore(nullptr, log, metricsLogger);
    // Both stores below and the authentication checks get this one object, so they all work
    // through the same key store.
    made.userDefaults = std::make_shared<UserDefaultsManager>(UserDefaultsManager::kAppGroupId, made.keychain,
                                                              made.crashReporting, log);
    made.orgStorage = std::make_shared<OrgStorageManager>(made.userDefaults, log, metricsLogger);
    made.userStorage = std::make_shared<UserDataStorageManager>(made.userDefaults, log, metricsLogger);
    made.velkConfig = VelkConfigManager::shared();
    const auto& httpClient = VelkHttpClientWrapper::shared();
    // Needs orgStorage, velkConfig and userDefaults filled in already. Biometrics, enrollments,
    // the account list and authentication all take this same wrapper.
    made.devicesSDK = std::make_shared<DevicesSDkWrapper>(made.orgStorage, sdkFacade, log, made.velkConfig,
                                                          made.userDefaults, httpClient);
    made.biometrics = BiometricsManager::make(laContext, made.devicesSDK,
                                              BiometricsManager::Services::onThisDesktop(metricsLogger, log));
    made.orgMetadataFetcher = std::make_shared<OrgMetadataFetcher>(httpClient, log);
    // The OIDC wrapper, the image fetcher and the facade object are made inline and have no member
    // in the struct, so they are handed to the enrollment manager and to nobody else here.
    made.enrollmentManager = std::make_shared<EnrollmentManager>(
        made.biometrics, made.crashReporting, made.devicesSDK,
        std::make_shared<OidcSDKWrapper>(OidcSDKWrapper::Services::standard(log, metricsLogger)),
        std::make_unique<OrgImageFetcher>(OrgImageFetcher::kLogoPath, platform::HttpSession::shared(),
                                          ImageDecoderProtocol::shared()),
        made.orgMetadataFetcher, made.orgStorage, made.userStorage,
        EnrollmentManager::Shared{std::make_unique<VelkAuthenticatorFacade>(sdkFacade), metricsLogger, log});
    made.accountList =
        std::make_shared<AccountList>(made.enrollmentManager, made.userStorage, made.orgStorage, made.devicesSDK, log);
    // Comes last because it takes the enrollment manager and the account list. userStorage goes to
    // the identity steps, and userDefaults backs the key store of the token checks.
    made.authenticationManager = std::make_shared<AuthenticationManager>(
        made.devicesSDK, made.enrollmentManager, made.orgStorage, made.accountList,
        AuthenticationManager::Shared::withApplicationChecks(sdkFacade, made.velkConfig, metricsLogger, log,
                                                             made.userStorage, made.userDefaults));
    return made;
}

}  // namespace quarnel
