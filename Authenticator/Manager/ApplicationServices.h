#pragma once

#include <memory>

namespace velk::logger {
class VelkLoggerProtocol;
}  // namespace velk::logger

namespace velk::sdk {
class VelkAuthenticator;
}  // namespace velk::sdk

namespace platform {
class CrashReporter;
}  // namespace platform

namespace quarnel {

class AccountList;
class AdminConfigManager;
class AuthenticationManager;
class BiometricsManager;
class CrashReportingManager;
class DevicesSDkWrapper;
class EnrollmentManager;
class KeychainManager;
class MetricsCollectorProtocol;
class OrgMetadataFetcher;
class OrgStorageManager;
class RemoteConfigManager;
class UserDataStorageManager;
class UserDefaultsManager;
class VelkConfigManager;

// The services that the application and Gatewick both stand on: the application group's stores, the keychain's
// record keys, the device SDK, biometrics, the enrollments, the account list, authentication and crash reporting,
// with the process's logger, usage metrics and configuration they are built over. Made together by
// makeApplicationServices; the caller owns the object, and each executable builds what is its own over it, taking
// only what it uses.
//
// Making them reads nothing from the stores, the keychain or the device SDK (the account list, built at once, stays
// empty until the SDK is set up): their users first touch them, the application's launch checking the keys before
// the stores are read and Gatewick's first request setting up the SDK.
struct ApplicationServices {
    std::shared_ptr<velk::logger::VelkLoggerProtocol> log;
    std::shared_ptr<MetricsCollectorProtocol> metricsLogger;
    // The process's configuration: the managed preferences, the remote configuration and what is read over both.
    std::shared_ptr<AdminConfigManager> adminConfig;
    std::shared_ptr<RemoteConfigManager> remoteConfig;
    std::shared_ptr<VelkConfigManager> velkConfig;
    // The device SDK and the process's crash-report service, under everything below.
    std::shared_ptr<velk::sdk::VelkAuthenticator> sdkFacade;
    std::shared_ptr<platform::CrashReporter> crashReporter;
    std::shared_ptr<CrashReportingManager> crashReporting;
    // The record-encryption pair that the stores use, which the launch checks and the key recovery makes anew.
    std::shared_ptr<KeychainManager> keychain;
    std::shared_ptr<UserDefaultsManager> userDefaults;
    std::shared_ptr<OrgStorageManager> orgStorage;
    std::shared_ptr<UserDataStorageManager> userStorage;
    std::shared_ptr<DevicesSDkWrapper> devicesSDK;
    std::shared_ptr<BiometricsManager> biometrics;
    std::shared_ptr<OrgMetadataFetcher> orgMetadataFetcher;
    std::shared_ptr<EnrollmentManager> enrollmentManager;
    std::shared_ptr<AccountList> accountList;
    std::shared_ptr<AuthenticationManager> authenticationManager;
};

// Builds the shared services in order over this process's shared instances (its logger, usage metrics,
// configuration, HTTP session, crash reporter, image decoder and device SDK), which are read here and nowhere else
// in the composition. Crash reporting asks no one before a report is sent until the caller gives it an alert.
ApplicationServices makeApplicationServices();

}  // namespace quarnel
