#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactor.h"

namespace velk::sdk {

// What the org enrolled, from its answer to an enroll or update request.
struct EnrollmentSummary {
    std::string enrollmentId;
    std::string userId;
    std::optional<std::string> username;
    std::string deviceId;
    std::string clientInstanceId;
    platform::Date creationDate;
    // One object per enrolled method that the device could use, in the answer's order; never empty.
    std::vector<std::shared_ptr<VelkFactor>> factors;
};

}  // namespace velk::sdk
