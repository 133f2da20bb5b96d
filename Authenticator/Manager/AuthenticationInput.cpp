/*
 * Names the binding type of a sign-in flow and builds the input for a sign-in that came by link,
 * leaving the loopback fields empty.
 */
#include "Authenticator/Manager/AuthenticationInput.h"

namespace quarnel {

const char* bindingTypeName(AuthenticationFlow flow) {
    switch (flow) {
        case AuthenticationFlow::customURLScheme:
            return "CUS";
        case AuthenticationFlow::loopbackRequest:
            return "Loopback";
    }
    return "Loopback";
}

std::optional<AuthenticationInput> AuthenticationInput::customURL(std::string challengeRequest,
                                                                  std::optional<std::string> loginHint) {
    // Decoded before the token is moved into the result below. A token that does not decode gives
    // no input, so a returned input has a decoded challenge.
    auto challenge = Challenge::fromToken(challengeRequest);
    if (!challenge) {
        return std::nullopt;
    }
    return AuthenticationInput{
        .challenge = std::move(*challenge),
        .postBody = std::nullopt,
        .parameters = std::nullopt,
        .request = std::move(challengeRequest),
        .headers = std::nullopt,
        .loginHint = std::move(loginHint),
        .flow = AuthenticationFlow::customURLScheme,
    };
}

}  // namespace quarnel
