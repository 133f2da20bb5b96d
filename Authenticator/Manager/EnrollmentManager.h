#pragma once

#include <memory>
#include <vector>

namespace quarnel {

// One account as the screens see it, joined from the device SDK's enrollment and the stored records.
class VelkAccount;

// The application's service between the account flows and the device SDK. Declared with what its callers use
// so far; the manager itself comes with the account flows.
class EnrollmentManagerProtocol {
public:
    virtual ~EnrollmentManagerProtocol() = default;

    // Every account on this device, in the order of the device SDK's stored enrollments; empty while the SDK is
    // not set up.
    virtual std::vector<std::shared_ptr<VelkAccount>> getAccounts() = 0;
};

}  // namespace quarnel
