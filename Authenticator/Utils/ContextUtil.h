#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Authenticator/Manager/Biometrics/BiometricsManager.h"
#include "Authenticator/Manager/Storage/AccountRecords.h"
#include "Authenticator/Manager/Storage/OrgStorageManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollmentProtocol.h"

namespace quarnel {

// What the org lookup needs of an enrollment manager: the org identifier of the account that a device-SDK
// enrollment belongs to, when both its user and org records exist.
class EnrollmentAccountLookupProtocol {
public:
    virtual ~EnrollmentAccountLookupProtocol() = default;
    virtual std::optional<std::string> accountOrgId(
        const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment) = 0;
};

// How the default service graphs are made. The composition root installs the makers of the classes that live
// in the application shell (the device-SDK wrapper, the enrollment manager); until then the lookup finds no
// account and the biometrics manager holds no wrapper.
struct DefaultServiceMakers {
    std::function<std::shared_ptr<DevicesSDKWrapperProtocol>(std::shared_ptr<OrgStorageProtocol>)> devicesSDKWrapper;
    // An enrollment manager over the default collaborators and the given biometrics manager.
    std::function<std::shared_ptr<EnrollmentAccountLookupProtocol>(std::shared_ptr<BiometricManagerProtocol>)>
        enrollmentManager;
    std::function<std::shared_ptr<OrgStorageProtocol>()> orgStorage;
    std::function<std::shared_ptr<platform::LAContext>()> laContext;
    BiometricsManager::Services biometricsServices;  // empty fields: the process's own

    // OrgStorageManager, a fresh LAContext over the process's presence provider, the process's services.
    static DefaultServiceMakers standard();
    static DefaultServiceMakers current();
    static void install(DefaultServiceMakers makers);
};

// A new biometrics manager over a new device-SDK wrapper (over a new org storage) and a fresh context.
std::shared_ptr<BiometricManagerProtocol> makeDefaultBiometricsManager();

// The org of an enrollment's account, for the usage context of the flows that hold only the enrollment.
class ContextUtil {
public:
    ContextUtil() = delete;
    // Builds a new enrollment manager each call and reads the records afresh; nothing when the enrollment's user
    // or org record is missing.
    static std::optional<Org> org(const velk::sdk::QuarnelAuthenticatorEnrollmentProtocol& enrollment);
};

}  // namespace quarnel
