#pragma once

#include <optional>
#include <string>

#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/IdentityStepTypes.h"

namespace quarnel {

// What the authentication flow knows of one sign-in challenge, and the consents the user gave along the way.
// Made by the flow on the main queue and used there only; the flow reads the two consents, the other fields
// record the challenge as it arrived.
class AuthChallengeContext {
public:
    AuthChallengeContext(std::string request, std::string issuer, std::optional<HeaderMap> headers,
                         std::optional<std::string> hint)
        : challengeRequest(std::move(request)),
          orgURL(std::move(issuer)),
          httpHeaders(std::move(headers)),
          loginHint(std::move(hint)) {}

    const std::string challengeRequest;
    const std::string orgURL;
    const std::optional<HeaderMap> httpHeaders;
    const std::optional<std::string> loginHint;
    std::optional<UserConsentResult> clamshellConsent;
    std::optional<UserConsentResult> inlineConsent;
    bool multiAccountFlow = false;
};

}  // namespace quarnel
