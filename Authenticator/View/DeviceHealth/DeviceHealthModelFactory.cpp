/*
 * Keeps the two managers in one shared const bundle and passes it to every model;
 * DeviceHealthViewModel::make() also starts the first load, so each makeModel() call begins a new
 * evaluation.
 */
#include "Authenticator/View/DeviceHealth/DeviceHealthModelFactory.h"

#include <utility>

namespace quarnel {

ApplicationDeviceHealthModelFactory::ApplicationDeviceHealthModelFactory(
    std::shared_ptr<DeviceAttributeManagerProtocol> attributeManager,
    std::shared_ptr<DeviceHealthManagerProtocol> healthManager)
    : dependencies_(std::make_shared<const DeviceHealthDependencies>(std::move(attributeManager),
                                                                     std::move(healthManager))) {}

std::shared_ptr<DeviceHealthViewModel> ApplicationDeviceHealthModelFactory::makeModel() {
    return DeviceHealthViewModel::make(dependencies_);
}

}  // namespace quarnel
