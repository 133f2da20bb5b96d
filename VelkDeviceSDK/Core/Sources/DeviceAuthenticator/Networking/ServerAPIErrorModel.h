#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"

namespace velk::sdk {

// The body of an org's error answer. Every member may be absent.
struct ServerAPIErrorModel {
    std::optional<ServerErrorCode> errorCode;
    std::optional<std::string> errorSummary;
    std::optional<std::string> errorLink;
    std::optional<std::string> errorId;
    std::optional<std::string> status;
    std::optional<std::vector<std::map<std::string, std::string>>> errorCauses;

    // Reads a JSON object: a missing member and null are both absent; unknown members are ignored. A
    // member of the wrong kind (or a cause that is not an object of strings) throws
    // platform::json::DecodingError, and so does a value that is not an object.
    static ServerAPIErrorModel fromJson(const nlohmann::json& json);
    // The model of an error answer's body; none when there is no body or it does not decode.
    static std::optional<ServerAPIErrorModel> decode(const std::optional<platform::Bytes>& body);

    // The present members, in declaration order; absent ones are left out.
    nlohmann::ordered_json toJson() const;

    // "ServerAPIErrorModel(errorCode: \"E0000154\", errorSummary: \"...\")", present members only.
    std::string debugDescription() const;

    bool operator==(const ServerAPIErrorModel&) const = default;
};

}  // namespace velk::sdk
