#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Authenticator/Manager/AuthenticationManagerProtocol.h"
#include "Authenticator/Manager/Challenge.h"

namespace quarnel {

// How a sign-in request reached the application.
enum class AuthenticationFlow { customURLScheme, loopbackRequest };

// The binding type named in usage events and message steps: "CUS" or "Loopback".
const char* bindingTypeName(AuthenticationFlow flow);

// One sign-in request as its owner hands it to a new authentication flow; never changed afterwards.
struct AuthenticationInput {
    Challenge challenge;
    std::optional<std::string> postBody;  // loopback: the request body
    std::string request;                  // the compact challenge-request token
    std::optional<HeaderMap> headers;     // loopback: the request's header fields
    std::optional<std::string> loginHint; // custom URL: the link's login hint
    AuthenticationFlow flow = AuthenticationFlow::loopbackRequest;

    // A link's input: the token's payload decoded into the challenge; none when it does not decode.
    static std::optional<AuthenticationInput> customURL(std::string challengeRequest,
                                                        std::optional<std::string> loginHint);
};

// The JSON object a page posts to the loopback port: "challengeRequest" required, "loginHint" optional.
struct LoopbackParameters {
    std::string challengeRequest;
    std::optional<std::string> loginHint;

    // Strict: a JSON object whose "challengeRequest" is text, "loginHint" text when present. None otherwise.
    static std::optional<LoopbackParameters> decode(std::string_view body);
    std::string encode() const;

    // The challenge-request token of a loopback body, the login hint dropped; none on any failure, logging nothing.
    static std::optional<std::string> challengeRequestOfBody(std::string_view body);
};

}  // namespace quarnel
