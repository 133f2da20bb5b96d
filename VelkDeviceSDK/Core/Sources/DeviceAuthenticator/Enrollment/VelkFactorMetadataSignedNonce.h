#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"

namespace velk::sdk {

// The stored data of an enrolled signed-nonce method.
class VelkFactorMetadataSignedNonce : public VelkFactorMetadata {
public:
    VelkFactorMetadataSignedNonce(std::string id, std::string proofOfPossessionKeyTag,
                                  std::optional<std::string> userVerificationKeyTag);

    // Reads "proofOfPossessionKeyTag" (required) and "userVerificationKeyTag" (optional), then "id" and
    // "type". Throws platform::json::DecodingError.
    static std::shared_ptr<VelkFactorMetadataSignedNonce> fromJson(const nlohmann::json& json);

    const std::string& proofOfPossessionKeyTag() const { return proofOfPossessionKeyTag_; }
    std::optional<std::string> userVerificationKeyTag() const;
    void setUserVerificationKeyTag(std::optional<std::string> tag);

protected:
    // Writes, after the base keys, "proofOfPossessionKeyTag" and "userVerificationKeyTag" (null when absent).
    void encode(nlohmann::ordered_json& json) const override;

private:
    const std::string proofOfPossessionKeyTag_;
    std::optional<std::string> userVerificationKeyTag_;
};

}  // namespace velk::sdk
