#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"

#include "Authenticator/Manager/Health/DeviceAttributeManager.h"
#include "Authenticator/Manager/Health/DeviceHealthStorageManager.h"
#include "Authenticator/Manager/Metrics/CrashReportingManager.h"
#include "Authenticator/Manager/Metrics/MetricsCollector.h"
#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OrgMetadataFetcher.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Authenticator/Utils/ContextUtil.h"
#include "Authenticator/Utils/Logger.h"
#include "Platform/HttpSession.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/UserAgent.h"

namespace quarnel {

ApplicationDeviceHealthModelFactory::ApplicationDeviceHealthModelFactory(EnrollmentManagerMaker makeEnrollmentManager)
    : makeEnrollmentManager_(std::move(makeEnrollmentManager)) {}

const std::shared_ptr<DeviceAttributeManagerProtocol>& ApplicationDeviceHealthModelFactory::sharedAttributeManager() {
    static const auto* manager = new std::shared_ptr<DeviceAttributeManagerProtocol>(
        std::make_shared<DeviceAttributeManager>(std::make_shared<velk::sdk::QuarnelBasicSignalsHelper>(Logger::shared()),
                                                 makeDefaultBiometricsManager(), Logger::shared(),
                                                 MetricsCollector::shared()));
    return *manager;
}

std::shared_ptr<DeviceHealthViewModel> ApplicationDeviceHealthModelFactory::makeModel() {
    // The cache of the org's published versions, in the application's unencrypted store.
    auto crashReporting = std::make_shared<CrashReportingManager>(std::make_shared<velk::sdk::VelkHTTPClient>(
        platform::HttpSession::shared(), Logger::shared(), velk::sdk::VelkDeviceUserAgent::sdkUserAgent()));
    auto storage = std::make_shared<DeviceHealthStorageManager>(
        Logger::shared(), std::make_shared<UserDefaultsManager>(std::move(crashReporting)), false);
    auto health = std::make_shared<DeviceHealthManager>(
        std::move(storage), makeEnrollmentManager_(), std::make_shared<OrgMetadataFetcher>(VelkHttpClientWrapper::shared()));
    return DeviceHealthViewModel::make(
        std::make_shared<const DeviceHealthDependencies>(sharedAttributeManager(), std::move(health)));
}

}  // namespace quarnel
