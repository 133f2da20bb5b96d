#pragma once

#include <memory>

#include "Authenticator/View/DeviceHealth/DeviceHealthViewModel.h"

namespace quarnel {

// Makes the model of one showing of the device-health screen; the model starts its first load at once. Main
// thread.
class DeviceHealthModelFactory {
public:
    virtual ~DeviceHealthModelFactory() = default;
    virtual std::shared_ptr<DeviceHealthViewModel> makeModel() = 0;
};

// The application's: every model over the composition root's attribute and health managers.
class ApplicationDeviceHealthModelFactory : public DeviceHealthModelFactory {
public:
    ApplicationDeviceHealthModelFactory(std::shared_ptr<DeviceAttributeManagerProtocol> attributeManager,
                                        std::shared_ptr<DeviceHealthManagerProtocol> healthManager);

    std::shared_ptr<DeviceHealthViewModel> makeModel() override;

private:
    const std::shared_ptr<const DeviceHealthDependencies> dependencies_;
};

}  // namespace quarnel
