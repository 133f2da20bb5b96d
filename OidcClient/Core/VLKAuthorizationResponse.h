#pragma once

#include <map>
#include <optional>
#include <string>

#include "OidcClient/Core/VLKAuthorizationRequest.h"
#include "OidcClient/Core/VLKFieldMapping.h"
#include "OidcClient/Core/VLKKeyedArchive.h"
#include "OidcClient/Core/VLKTokenRequest.h"
#include "Platform/Date.h"

namespace velk::oidc {

// The parameters of an authorization redirect, with the request they answer. Immutable.
class VLKAuthorizationResponse {
public:
    static constexpr const char* kClassName = "VLKAuthorizationResponse";

    // Never fails: parameters outside the field map, or of another kind than their field, stay in
    // additionalParameters. "expires_in" counts from the clock's now when it is a number.
    VLKAuthorizationResponse(VLKAuthorizationRequest request, const Json& parameters,
                             const platform::Clock& clock = platform::Clock::system());

    static const VLKFieldMap<VLKAuthorizationResponse>& fieldMap();

    const VLKAuthorizationRequest& request() const { return request_; }
    const std::optional<std::string>& authorizationCode() const { return authorizationCode_; }
    const std::optional<std::string>& state() const { return state_; }
    const std::optional<std::string>& accessToken() const { return accessToken_; }
    const std::optional<platform::Date>& accessTokenExpirationDate() const { return accessTokenExpirationDate_; }
    const std::optional<std::string>& tokenType() const { return tokenType_; }
    const std::optional<std::string>& idToken() const { return idToken_; }
    const std::optional<std::string>& scope() const { return scope_; }
    // A JSON object.
    const Json& additionalParameters() const { return additionalParameters_; }

    // The exchange of the code for tokens. Throws VLKProgrammingError when the response has no code.
    [[nodiscard]] VLKTokenRequest tokenExchangeRequest() const;
    [[nodiscard]] VLKTokenRequest tokenExchangeRequestWithAdditionalParameters(
        std::optional<std::map<std::string, std::string>> additionalParameters) const;

    // The code and the tokens are redacted.
    [[nodiscard]] std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKAuthorizationResponse> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKAuthorizationResponse&) const = default;

private:
    VLKAuthorizationRequest request_;
    std::optional<std::string> authorizationCode_;
    std::optional<std::string> state_;
    std::optional<std::string> accessToken_;
    std::optional<platform::Date> accessTokenExpirationDate_;
    std::optional<std::string> tokenType_;
    std::optional<std::string> idToken_;
    std::optional<std::string> scope_;
    Json additionalParameters_;
};

}  // namespace velk::oidc
