#pragma once

#include <optional>
#include <string>

#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Challenge.h"
#include "VelkDeviceSDK/Sources/Linux/VelkBindingEventLoopback.h"

namespace quarnel {

// How a sign-in request reached the application.
enum class AuthenticationFlow { customURLScheme, loopbackRequest };

// The binding type named in usage events and message steps: "CUS" or "Loopback".
const char* bindingTypeName(AuthenticationFlow flow);

// One sign-in request as its owner hands it to a new authentication flow; never changed afterwards.
struct AuthenticationInput {
    Challenge challenge;
    std::optional<std::string> postBody;  // loopback: the request body
    std::optional<velk::sdk::LoopbackParameters> parameters;  // loopback: the body, decoded once by its handler
    std::string request;                  // the compact challenge-request token
    std::optional<HeaderMap> headers;     // loopback: the request's header fields
    std::optional<std::string> loginHint; // custom URL: the link's login hint
    AuthenticationFlow flow = AuthenticationFlow::loopbackRequest;

    // A link's input: the token's payload decoded into the challenge; none when it does not decode.
    static std::optional<AuthenticationInput> customURL(std::string challengeRequest,
                                                        std::optional<std::string> loginHint);
};

// The JSON object a page posts to the loopback port: "challengeRequest" required, "loginHint" optional. One type
// and one strict decoding serve the request handler and the device SDK's loopback event.
using LoopbackParameters = velk::sdk::LoopbackParameters;

}  // namespace quarnel
