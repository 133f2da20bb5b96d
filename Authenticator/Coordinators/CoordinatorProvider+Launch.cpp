/*
 * Hands the provider's services to three new coordinators and returns each without storing it, so
 * its lifetime is up to the caller. The launch and root coordinators also receive the provider,
 * through which they can ask for further coordinators; the key-recovery one gets no provider. The
 * launch and recovery makers read loopbackServer_ as it stands at the call, so setLoopbackServer
 * has to run before them.
 */
#include "Authenticator/Coordinators/AppLaunchCoordinator.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/KeysCorruptedCoordinator.h"
#include "Authenticator/Coordinators/RootViewCoordinator.h"

// The launch, the root screen and the key recovery.
namespace quarnel {

std::shared_ptr<KeysCorruptedCoordinatorProtocol> CoordinatorProvider::makeKeysCorruptedCoordinator() {
    // Designated fields have to follow the order in which Dependencies declares them. A pointer
    // field left out is still valid C++ and simply arrives null.
    return std::make_shared<KeysCorruptedCoordinator>(KeysCorruptedCoordinator::Dependencies{
        .mainWindow = services_.mainWindow,
        .presenter = services_.screens,
        .application = services_.application,
        .userDefaults = services_.userDefaults,
        .keychain = services_.keychain,
        .devicesSDK = services_.devicesSDK,
        .settingsStorage = services_.settingsStorage,
        .velkConfig = services_.velkConfig,
        .loopbackServer = loopbackServer_,
        .crashReporting = services_.crashReporting,
        .log = services_.log,
        .metricsLogger = services_.metricsLogger,
        .traceIds = std::make_shared<TraceId>(services_.userDefaults, services_.log),
    });
}

std::shared_ptr<RootViewCoordinatorProtocol> CoordinatorProvider::makeRootViewCoordinator() {
    return std::make_shared<RootViewCoordinator>(services_.screens,
                                                 services_.keychain, services_.velkConfig, services_.accountList,
                                                 self());
}

std::shared_ptr<AppLaunchCoordinatorProtocol> CoordinatorProvider::makeAppLaunchCoordinator() {
    // The TraceId made here is a separate object from the one the key recovery gets, though both
    // are built over the same user defaults and log.
    return std::make_shared<AppLaunchCoordinator>(AppLaunchCoordinator::Dependencies{
        .application = services_.application,
        .mainWindow = services_.mainWindow,
        .enrollmentManager = services_.enrollmentManager,
        .settingsStorage = services_.settingsStorage,
        .adminConfig = services_.adminConfig,
        .remoteConfig = services_.remoteConfig,
        .velkConfig = services_.velkConfig,
        .devicesSDK = services_.devicesSDK,
        .keychain = services_.keychain,
        .loopbackServer = loopbackServer_,
        .accountList = services_.accountList,
        .coordinators = self(),
        .log = services_.log,
        .metricsLogger = services_.metricsLogger,
        .analytics = services_.analytics,
        .traceIds = std::make_shared<TraceId>(services_.userDefaults, services_.log),
        .userDefaults = services_.userDefaults,
    });
}

}  // namespace quarnel
