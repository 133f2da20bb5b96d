#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Platform/Url.h"

namespace velk::sdk {

// This device's own enrollment at one org: the device's identifier there, the client instance the org
// assigned to this installation and the keychain tag of that instance's key pair. Every store keeps one
// per org. Immutable once made.
struct VelkDeviceEnrollment {
public:
    VelkDeviceEnrollment(std::string id, std::optional<platform::Url> orgURL, std::optional<std::string> orgId,
                         std::string clientInstanceId, std::string clientInstanceKeyTag);

    // Reads "id", "orgURL", "orgId", "clientInstanceId" and "clientInstanceKeyTag" in that order and fails
    // at the first required key that is missing or malformed; "orgURL" and "orgId" are optional (records
    // made before the org identifier was kept lack it), and "orgURL" must be a URL when present. Throws
    // platform::json::DecodingError.
    static VelkDeviceEnrollment fromJson(const nlohmann::json& json);
    // The absent optional keys are left out.
    nlohmann::ordered_json toJson() const;

    const std::string& id() const { return id_; }
    const std::optional<platform::Url>& orgURL() const { return orgURL_; }
    const std::optional<std::string>& orgId() const { return orgId_; }
    const std::string& clientInstanceId() const { return clientInstanceId_; }
    const std::string& clientInstanceKeyTag() const { return clientInstanceKeyTag_; }

private:
    std::string id_;
    std::optional<platform::Url> orgURL_;
    std::optional<std::string> orgId_;
    std::string clientInstanceId_;
    std::string clientInstanceKeyTag_;
};

}  // namespace velk::sdk
