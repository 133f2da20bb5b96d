#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorSettingsModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/MethodResponseModel.h"

namespace velk::sdk {

// The device's picture of one authenticator an org offers: as the org's authenticator list delivers it,
// as policies and stored enrollments keep it, and as the app-authenticator configuration is turned into.
// Stored copies decode by the same strict rules as network answers.
struct AuthenticatorMetaDataModel {
    // Travels as "ACTIVE" or "INACTIVE", exactly; any other text fails decoding.
    enum class Status { active, inactive };

    struct Links {
        // Where devices enroll with this authenticator.
        struct EnrollLink {
            std::string href;
        };
        // One logo of the authenticator; every member is required.
        struct LogoLink {
            std::string name;
            std::string href;
            std::string type;
        };

        std::optional<EnrollLink> enroll;
        std::optional<std::vector<LogoLink>> logos;
    };

    struct Embedded {
        // In the order the org gave them.
        std::vector<MethodResponseModel> methods;
    };

    std::string id;
    std::string key;
    // Free text, for example "app".
    std::string type;
    std::optional<Status> status;
    std::optional<std::string> name;
    std::optional<AuthenticatorSettingsModel> settings;
    Links _links;
    Embedded _embedded;

    // Reads one record: "id", "key", "type", "_links" and "_embedded" required; the other members
    // optional (missing and null are absent); unknown members ignored. Any failure inside, one bad
    // method included, throws platform::json::DecodingError naming where it was.
    static AuthenticatorMetaDataModel fromJson(const nlohmann::json& json);
    // Reads an array of records; one bad record fails the whole list.
    static std::vector<AuthenticatorMetaDataModel> listFromJson(const nlohmann::json& json);
    // Members in order; absent optional members are left out.
    nlohmann::ordered_json toJson() const;
};

const char* toString(AuthenticatorMetaDataModel::Status status);
// Exactly "ACTIVE" or "INACTIVE"; none for any other text.
std::optional<AuthenticatorMetaDataModel::Status> authenticatorStatusFromString(std::string_view text);

}  // namespace velk::sdk
