#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/TransactionType.h"

namespace velk::sdk {

// The stored data of an enrolled push method.
class VelkFactorMetadataPush : public VelkFactorMetadata {
public:
    // The links the org gave the method.
    struct Links {
        // Where pending push challenges are fetched.
        std::optional<std::string> pendingLink;

        // {"pendingLink": ...}, the member left out when absent; missing and null read as absent.
        static Links fromJson(const nlohmann::json& json);
        nlohmann::ordered_json toJson() const;

        bool operator==(const Links&) const = default;
    };

    VelkFactorMetadataPush(std::string id, std::string proofOfPossessionKeyTag,
                           std::optional<std::string> userVerificationKeyTag, std::optional<Links> pushLinks,
                           std::optional<TransactionType> transactionTypes);

    // Reads "proofOfPossessionKeyTag" (required), "pushUserVerificationKey" and "transactionTypes"
    // (optional; none gives LOGIN), then "id" and "type". The links are not part of the stored record and
    // come back absent. Throws platform::json::DecodingError.
    static std::shared_ptr<VelkFactorMetadataPush> fromJson(const nlohmann::json& json);

    const std::string& proofOfPossessionKeyTag() const { return proofOfPossessionKeyTag_; }
    std::optional<std::string> userVerificationKeyTag() const;
    void setUserVerificationKeyTag(std::optional<std::string> tag);
    std::optional<TransactionType> transactionTypes() const;
    void setTransactionTypes(std::optional<TransactionType> transactionTypes);
    const std::optional<Links>& pushLinks() const { return pushLinks_; }

protected:
    // Writes, after the base keys: "pushToken" as "" and "links" as {} (both kept for readers of older
    // records), "proofOfPossessionKeyTag", "pushUserVerificationKey" and "transactionTypes" (null when
    // absent).
    void encode(nlohmann::ordered_json& json) const override;

private:
    const std::string proofOfPossessionKeyTag_;
    std::optional<std::string> userVerificationKeyTag_;
    std::optional<TransactionType> transactionTypes_;
    const std::optional<Links> pushLinks_;
};

}  // namespace velk::sdk
