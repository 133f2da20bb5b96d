#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DeviceSignalsModel.h"

namespace velk::sdk {

// The org's answer to an enroll or update request: the enrollment, its user, the device and the methods
// the org enrolled. Stored enrollments keep it (without shared secrets) and write it back with the same
// members.
struct EnrolledAuthenticatorModel {
    struct User {
        std::string id;
        std::optional<std::string> username;
    };

    struct Device {
        std::string id;
        std::string status;
        std::optional<std::string> createdDate;
        std::optional<std::string> lastUpdated;
        // Must be an object when present.
        std::optional<DeviceSignalsModel> profile;
        std::string clientInstanceId;
    };

    // One enrolled method.
    struct AuthenticatorMethods {
        struct Links {
            struct ActualLink {
                std::string href;
            };
            // Where the method's pending challenges are fetched.
            std::optional<ActualLink> pending;
        };

        std::string id;
        // An unfamiliar method name is kept as an unknown method.
        AuthenticatorMethod type;
        // The one-time-password secret in Base32. A secret: never logged, never stored in plain JSON.
        std::optional<std::string> sharedSecret;
        std::optional<std::string> status;
        std::optional<std::string> createdDate;
        std::optional<std::string> lastUpdated;
        std::optional<Links> links;
    };

    std::string id;
    std::string authenticatorId;
    std::string key;
    std::string status;
    std::optional<std::string> type;
    User user;
    // Kept as text; see creationDateFromText.
    std::optional<std::string> createdDate;
    std::optional<std::string> lastUpdated;
    Device device;
    std::optional<std::vector<AuthenticatorMethods>> methods;

    // A required member that is missing, null or of another kind, or an optional member of another kind,
    // throws platform::json::DecodingError; unknown members are ignored.
    static EnrolledAuthenticatorModel fromJson(const nlohmann::json& json);
    // Members in order; absent optional members are left out, never written as null.
    nlohmann::ordered_json toJson() const;
};

// The instant an enrollment's "createdDate" text names: an internet date-time with or without fractional
// seconds, in UTC or with an offset. No text, or one that is not such a date-time, gives the distant past.
platform::Date creationDateFromText(const std::optional<std::string>& createdDate);

}  // namespace velk::sdk
