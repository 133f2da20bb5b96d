/*
 * Stores an enrolled push method: its key tags, transaction types and links, on top of the shared
 * identifier and kind. Reading builds the record through the public constructor and then applies
 * the stored kind. The user-verification tag and the transaction types can change while other
 * holders use the record, so their accessors copy them under the base class's lock; the remaining
 * members are constant and are handed out by reference.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

VelkFactorMetadataPush::Links VelkFactorMetadataPush::Links::fromJson(const nlohmann::json& json) {
    return {platform::json::optionalString(json, "pendingLink")};
}

nlohmann::ordered_json VelkFactorMetadataPush::Links::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (pendingLink) json["pendingLink"] = *pendingLink;
    return json;
}

VelkFactorMetadataPush::VelkFactorMetadataPush(std::string id, std::string proofOfPossessionKeyTag,
                                               std::optional<std::string> userVerificationKeyTag,
                                               std::optional<Links> pushLinks,
                                               std::optional<TransactionType> transactionTypes)
    : VelkFactorMetadata(std::move(id), AuthenticationMethodType::push),
      proofOfPossessionKeyTag_(std::move(proofOfPossessionKeyTag)),
      userVerificationKeyTag_(std::move(userVerificationKeyTag)),
      transactionTypes_(transactionTypes),
      pushLinks_(std::move(pushLinks)) {}

std::shared_ptr<VelkFactorMetadataPush> VelkFactorMetadataPush::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "push method record");
    // The record's own keys are read before the base keys, so when both a key tag and "id" are
    // missing, the error names the key tag.
    std::string proofOfPossessionKeyTag = platform::json::requireString(json, "proofOfPossessionKeyTag");
    std::optional<std::string> userVerificationKeyTag = platform::json::optionalString(json, "pushUserVerificationKey");
    const auto transactionTypes = platform::json::optionalInt64(json, "transactionTypes");
    BaseFields base = decodeBaseFields(json);

    // A missing transaction type becomes the raw value 1, while a stored 0 stays 0. A record whose
    // types are absent is written with null and so comes back with 1, not absent.
    auto record = std::make_shared<VelkFactorMetadataPush>(std::move(base.id), std::move(proofOfPossessionKeyTag),
                                                           std::move(userVerificationKeyTag), std::nullopt,
                                                           TransactionType(transactionTypes.value_or(1)));
    // The constructor has set the kind to push; the stored kind replaces it, so the record keeps
    // what the document says even where that differs. VelkEnrollmentMetadata::toJson later sorts
    // the record by this value.
    record->setType(base.type);
    return record;
}

// Returns a copy made under the lock. A reference would let the caller read the text while a
// setter on another thread replaces it.
std::optional<std::string> VelkFactorMetadataPush::userVerificationKeyTag() const {
    std::lock_guard lock(fieldsMutex());
    return userVerificationKeyTag_;
}

// Passing no tag is how the key is forgotten; encode then writes null for it.
void VelkFactorMetadataPush::setUserVerificationKeyTag(std::optional<std::string> tag) {
    std::lock_guard lock(fieldsMutex());
    userVerificationKeyTag_ = std::move(tag);
}

std::optional<TransactionType> VelkFactorMetadataPush::transactionTypes() const {
    std::lock_guard lock(fieldsMutex());
    return transactionTypes_;
}

void VelkFactorMetadataPush::setTransactionTypes(std::optional<TransactionType> transactionTypes) {
    std::lock_guard lock(fieldsMutex());
    transactionTypes_ = transactionTypes;
}

void VelkFactorMetadataPush::encode(nlohmann::ordered_json& json) const {
    // The base keys go first, which places "id" and "type" at the head of the ordered object.
    VelkFactorMetadata::encode(json);
    json["pushToken"] = "";
    json["links"] = nlohmann::ordered_json::object();
    json["proofOfPossessionKeyTag"] = proofOfPossessionKeyTag_;
    // One copy is taken and then both tested and dereferenced, so a tag cleared by another thread
    // in between cannot break the line below. The getters lock by themselves, so the lock must not
    // be held here.
    const auto userVerificationKey = userVerificationKeyTag();
    // The explicit JSON type on one branch lets nullptr on the other convert to it, which yields a
    // JSON null.
    json["pushUserVerificationKey"] = userVerificationKey ? nlohmann::ordered_json(*userVerificationKey) : nullptr;
    const auto types = transactionTypes();
    json["transactionTypes"] = types ? nlohmann::ordered_json(types->rawValue()) : nullptr;
}

}  // namespace velk::sdk
