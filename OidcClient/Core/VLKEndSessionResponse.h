#pragma once

#include <optional>
#include <string>

#include "OidcClient/Core/VLKEndSessionRequest.h"
#include "OidcClient/Core/VLKFieldMapping.h"
#include "OidcClient/Core/VLKKeyedArchive.h"

namespace velk::oidc {

// The parameters of a post-logout redirect, with the request they answer. Immutable.
class VLKEndSessionResponse {
public:
    static constexpr const char* kClassName = "VLKEndSessionResponse";

    // Never fails: every parameter but "state" stays in additionalParameters.
    VLKEndSessionResponse(VLKEndSessionRequest request, const Json& parameters);

    static const VLKFieldMap<VLKEndSessionResponse>& fieldMap();

    const VLKEndSessionRequest& request() const { return request_; }
    const std::optional<std::string>& state() const { return state_; }
    // A JSON object.
    const Json& additionalParameters() const { return additionalParameters_; }

    // "<VLKEndSessionResponse: %p, state: \"%@\", additionalParameters: %@, request: %@>"
    [[nodiscard]] std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKEndSessionResponse> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKEndSessionResponse&) const = default;

private:
    VLKEndSessionRequest request_;
    std::optional<std::string> state_;
    Json additionalParameters_;
};

}  // namespace velk::oidc
