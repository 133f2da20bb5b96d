// The handler's services: those it shares with the application, over the same application group, keychain and
// device SDK, built when the first request needs them.
#include <unistd.h>

#include "Authenticator/Gatewick/AuthenticationViewController.h"
#include "Authenticator/Manager/ApplicationServices.h"
#include "Authenticator/Manager/AuthenticationManager.h"
#include "Authenticator/Manager/DevicesSDkWrapper.h"
#include "Authenticator/Utils/AppMetadata.h"
#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/ProcessInfoUtil.h"
#include "Platform/HttpEngine.h"

namespace quarnel {

std::shared_ptr<AuthenticationViewController> AuthenticationViewController::make() {
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log = Logger::shared();
    Services services;
    services.log = log;
    services.metricsLogger = MetricsCollector::shared();
    services.processPath = [log] { return ProcessInfoUtil::processPath(::getpid(), log); };
    services.version = AppMetadata::version();
    services.makeRequestServices = [] {
        const ApplicationServices shared = makeApplicationServices();
        RequestServices made;
        made.authenticationManager = shared.authenticationManager;
        made.initializeSDK = [devicesSDK = shared.devicesSDK](const auto& logger) {
            // A failed set-up is logged by the wrapper; the request then fails in the manager, which declines it.
            (void)devicesSDK->initializeSDK(logger);
            // The request will have its challenge validated against the org's keys: the HTTP engine loads while the
            // account is looked up and the challenge read. Not sooner: loading it holds the dynamic loader's lock,
            // and the set-up above (the keychain's first unsealing, the records' first decryption) binds
            // libcrypto's functions one by one as it first calls them, each waiting for that lock.
            platform::loadHttpEngineAhead();
        };
        made.biometricsManager = shared.biometrics;
        made.enrollmentManager = shared.enrollmentManager;
        made.userDataStorageManager = shared.userStorage;
        made.orgStorageManager = shared.orgStorage;
        return made;
    };
    return std::make_shared<AuthenticationViewController>(std::move(services));
}

}  // namespace quarnel
