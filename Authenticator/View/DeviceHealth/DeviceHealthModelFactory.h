#pragma once

#include <functional>
#include <memory>

#include "Authenticator/Manager/EnrollmentManager.h"
#include "Authenticator/View/DeviceHealth/DeviceHealthViewModel.h"

namespace quarnel {

// Makes the model of one showing of the device-health screen, together with the services it works with; the
// model starts its first load at once. Main thread.
class DeviceHealthModelFactory {
public:
    virtual ~DeviceHealthModelFactory() = default;
    virtual std::shared_ptr<DeviceHealthViewModel> makeModel() = 0;
};

// The application's: the process-wide attribute manager (made once, on first use) and, for every model, a new
// health manager over a new cache of the org's versions, a new enrollment manager and a new org-document reader
// over the shared HTTP client.
class ApplicationDeviceHealthModelFactory : public DeviceHealthModelFactory {
public:
    // The application shell makes its enrollment managers; each model gets a new one.
    using EnrollmentManagerMaker = std::function<std::shared_ptr<EnrollmentManagerProtocol>()>;

    explicit ApplicationDeviceHealthModelFactory(EnrollmentManagerMaker makeEnrollmentManager);

    std::shared_ptr<DeviceHealthViewModel> makeModel() override;

    static const std::shared_ptr<DeviceAttributeManagerProtocol>& sharedAttributeManager();

private:
    const EnrollmentManagerMaker makeEnrollmentManager_;
};

}  // namespace quarnel
