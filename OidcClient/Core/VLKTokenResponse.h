#pragma once

#include <optional>
#include <string>

#include "OidcClient/Core/VLKFieldMapping.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKTokenRequest.h"
#include "Platform/Date.h"

namespace velk::oidc {

// The token endpoint's JSON answer. No member is required: members of the wrong kind stay out of the typed
// fields and end in additionalParameters with everything else. Immutable.
class VLKTokenResponse {
public:
    static constexpr const char* kClassName = "VLKTokenResponse";

    // "expires_in" counts from the clock's now.
    VLKTokenResponse(VLKTokenRequest request, const Json& parameters,
                     const platform::Clock& clock = platform::Clock::system());

    static const VLKFieldMap<VLKTokenResponse>& fieldMap();

    const VLKTokenRequest& request() const { return request_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::optional<platform::Date>& accessTokenExpirationDate() const { return accessTokenExpirationDate_; }
    const std::optional<std::string>& tokenType() const { return tokenType_; }
    const std::optional<std::string>& idToken() const { return idToken_; }
    const std::optional<std::string>& refreshToken() const { return refreshToken_; }
    const std::optional<std::string>& scope() const { return scope_; }
    // A JSON object.
    const Json& additionalParameters() const { return additionalParameters_; }

    // The tokens are redacted.
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKTokenResponse> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKTokenResponse&) const = default;

private:
    VLKTokenRequest request_;
    std::optional<std::string> accessToken_;
    std::optional<platform::Date> accessTokenExpirationDate_;
    std::optional<std::string> tokenType_;
    std::optional<std::string> idToken_;
    std::optional<std::string> refreshToken_;
    std::optional<std::string> scope_;
    Json additionalParameters_;
};

}  // namespace velk::oidc
