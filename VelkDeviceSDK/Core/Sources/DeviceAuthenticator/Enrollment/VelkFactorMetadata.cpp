/*
 * Holds the part that every stored method record shares, the identifier and the kind, with their
 * JSON reading and writing. Writing starts in the base and calls a virtual step that a subclass
 * extends, while reading offers the base keys as a helper for the subclass readers. The kind may
 * change after construction and is accessed under the record's lock; the identifier is constant
 * and needs none.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

VelkFactorMetadata::VelkFactorMetadata(std::string id)
    : VelkFactorMetadata(std::move(id), AuthenticationMethodType::unknown) {}

VelkFactorMetadata::VelkFactorMetadata(std::string id, AuthenticationMethodType type)
    : id_(std::move(id)), type_(type) {}

std::shared_ptr<VelkFactorMetadata> VelkFactorMetadata::fromJson(const nlohmann::json& json) {
    auto fields = decodeBaseFields(json);
    // Plain new is needed because the two-argument constructor is protected, and std::make_shared
    // could not call it.
    return std::shared_ptr<VelkFactorMetadata>(new VelkFactorMetadata(std::move(fields.id), fields.type));
}

nlohmann::ordered_json VelkFactorMetadata::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    encode(json);
    return json;
}

AuthenticationMethodType VelkFactorMetadata::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

void VelkFactorMetadata::setType(AuthenticationMethodType type) {
    std::lock_guard lock(mutex_);
    type_ = type;
}

void VelkFactorMetadata::encode(nlohmann::ordered_json& json) const {
    json["id"] = id_;
    // The kind is stored as its integer value. type() takes the record's lock, and std::mutex is
    // not recursive, so encode must not be called with that lock held.
    json["type"] = static_cast<std::int64_t>(type());
}

VelkFactorMetadata::BaseFields VelkFactorMetadata::decodeBaseFields(const nlohmann::json& json) {
    coding::asObject(json, "method record");
    std::string id = platform::json::requireString(json, "id");
    auto found = json.find("type");
    // The iterator must be checked before it is dereferenced for the kind decoder below.
    if (found == json.end()) {
        throw platform::json::DecodingError("member \"type\": missing");
    }
    const auto type = authenticationMethodTypeFromJson(*found, "member \"type\"");
    return {std::move(id), type};
}

}  // namespace velk::sdk
