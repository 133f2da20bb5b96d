/*
 * Converts an org's device enrollment between its in-memory value and one JSON object. Reading
 * takes the members one by one into locals and builds the value only after all of them have
 * passed, so a failed read throws and leaves nothing half made. Writing leaves out an absent
 * optional member, and reading takes a missing one as absent, so the two directions agree.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkDeviceEnrollment.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

VelkDeviceEnrollment::VelkDeviceEnrollment(std::string id, std::optional<platform::Url> orgURL,
                                           std::optional<std::string> orgId, std::string clientInstanceId,
                                           std::string clientInstanceKeyTag)
    : id_(std::move(id)),
      orgURL_(std::move(orgURL)),
      orgId_(std::move(orgId)),
      clientInstanceId_(std::move(clientInstanceId)),
      clientInstanceKeyTag_(std::move(clientInstanceKeyTag)) {}

VelkDeviceEnrollment VelkDeviceEnrollment::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "device enrollment");
    std::string id = platform::json::requireString(json, "id");
    std::optional<platform::Url> orgURL;
    // Absent text leaves the URL empty and is accepted. Text that is present but does not parse
    // fails the whole read, so a damaged URL is not mistaken for an absent one.
    if (auto text = platform::json::optionalString(json, "orgURL")) {
        orgURL = platform::Url::parse(*text);
        if (!orgURL) {
            throw platform::json::DecodingError("member \"orgURL\": not a URL");
        }
    }
    std::optional<std::string> orgId = platform::json::optionalString(json, "orgId");
    std::string clientInstanceId = platform::json::requireString(json, "clientInstanceId");
    std::string clientInstanceKeyTag = platform::json::requireString(json, "clientInstanceKeyTag");
    return VelkDeviceEnrollment(std::move(id), std::move(orgURL), std::move(orgId), std::move(clientInstanceId),
                                std::move(clientInstanceKeyTag));
}

nlohmann::ordered_json VelkDeviceEnrollment::toJson() const {
    // An ordered object keeps insertion order, so the assignments below fix the order of the keys
    // in the text.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id_;
    if (orgURL_) json["orgURL"] = orgURL_->string();
    if (orgId_) json["orgId"] = *orgId_;
    json["clientInstanceId"] = clientInstanceId_;
    json["clientInstanceKeyTag"] = clientInstanceKeyTag_;
    return json;
}

}  // namespace velk::sdk
