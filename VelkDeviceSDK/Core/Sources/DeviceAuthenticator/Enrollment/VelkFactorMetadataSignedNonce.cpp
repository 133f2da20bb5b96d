/*
 * Stores an enrolled signed-nonce method: the required proof-of-possession key tag and an optional
 * user-verification key tag, beside the shared identifier and kind. Reading collects all values
 * first, constructs the record and then applies the stored kind. Only the user-verification tag
 * can change among the members added here, so it alone goes through the base class's lock.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

VelkFactorMetadataSignedNonce::VelkFactorMetadataSignedNonce(std::string id, std::string proofOfPossessionKeyTag,
                                                             std::optional<std::string> userVerificationKeyTag)
    : VelkFactorMetadata(std::move(id), AuthenticationMethodType::signedNonce),
      proofOfPossessionKeyTag_(std::move(proofOfPossessionKeyTag)),
      userVerificationKeyTag_(std::move(userVerificationKeyTag)) {}

std::shared_ptr<VelkFactorMetadataSignedNonce> VelkFactorMetadataSignedNonce::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "signed-nonce method record");
    std::string proofOfPossessionKeyTag = platform::json::requireString(json, "proofOfPossessionKeyTag");
    // The key differs from the push record's "pushUserVerificationKey", so the two record formats
    // are not interchangeable. An absent tag is accepted and means the record names no such key.
    std::optional<std::string> userVerificationKeyTag = platform::json::optionalString(json, "userVerificationKeyTag");
    BaseFields base = decodeBaseFields(json);

    auto record = std::make_shared<VelkFactorMetadataSignedNonce>(
        std::move(base.id), std::move(proofOfPossessionKeyTag), std::move(userVerificationKeyTag));
    // Replaces the signed-nonce kind set by the constructor with the one from the document, so a
    // read followed by a write keeps the stored kind.
    record->setType(base.type);
    return record;
}

std::optional<std::string> VelkFactorMetadataSignedNonce::userVerificationKeyTag() const {
    std::lock_guard lock(fieldsMutex());
    return userVerificationKeyTag_;
}

// The new tag replaces the old one under the lock, so a concurrent reader gets either the old or
// the new text whole.
void VelkFactorMetadataSignedNonce::setUserVerificationKeyTag(std::optional<std::string> tag) {
    std::lock_guard lock(fieldsMutex());
    userVerificationKeyTag_ = std::move(tag);
}

void VelkFactorMetadataSignedNonce::encode(nlohmann::ordered_json& json) const {
    VelkFactorMetadata::encode(json);
    json["proofOfPossessionKeyTag"] = proofOfPossessionKeyTag_;
    // The getter locks and returns a copy, so the test and the use below see the same value.
    // Taking the lock around this call would deadlock, as the mutex is not recursive.
    const auto userVerificationKey = userVerificationKeyTag();
    json["userVerificationKeyTag"] = userVerificationKey ? nlohmann::ordered_json(*userVerificationKey) : nullptr;
}

}  // namespace velk::sdk
