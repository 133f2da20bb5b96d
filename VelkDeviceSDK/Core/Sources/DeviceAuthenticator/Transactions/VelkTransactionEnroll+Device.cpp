// The device object that an enroll or update request carries.

#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/VelkDeviceModelBuilder.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Transactions/VelkTransactionEnroll.h"

namespace velk::sdk {

DeviceSignalsModel VelkTransactionEnroll::buildDeviceModelData(
    const std::optional<DeviceSignals>& customDeviceSignals) {
    VelkDeviceModelBuilder builder(enrollmentContext().orgHost.string(), applicationConfig(), {}, customDeviceSignals,
                                   cryptoManager(), jwtGenerator(), jwkGenerator(), logger());
    if (deviceEnrollment()) {
        VELK_LOG_INFO(logger(), logEventName(), "Building device model based on existing device object");
        return builder.buildForUpdateEnrollment(*deviceEnrollment());
    }
    VELK_LOG_INFO(logger(), logEventName(), "Registering new device object");
    const std::string tag = platform::Uuid().uuidString();
    auto model = builder.buildForCreateEnrollment(tag);
    // Recorded even when the builder could not make the key: rollback() deletes whatever the tag holds.
    clientInstanceKeyTag_ = tag;
    return model;
}

}  // namespace velk::sdk
