#include "Authenticator/Manager/AuthenticationInput.h"

#include "Platform/Json.h"

namespace quarnel {

namespace {
constexpr std::size_t kMaxBodyNesting = 32;
}  // namespace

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
    auto challenge = Challenge::fromToken(challengeRequest);
    if (!challenge) {
        return std::nullopt;
    }
    return AuthenticationInput{
        .challenge = std::move(*challenge),
        .postBody = std::nullopt,
        .request = std::move(challengeRequest),
        .headers = std::nullopt,
        .loginHint = std::move(loginHint),
        .flow = AuthenticationFlow::customURLScheme,
    };
}

std::optional<LoopbackParameters> LoopbackParameters::decode(std::string_view body) {
    if (!platform::json::nestingWithin(body, kMaxBodyNesting)) {
        return std::nullopt;
    }
    try {
        const auto json = platform::json::parse(body);
        if (!json.is_object()) {
            return std::nullopt;
        }
        return LoopbackParameters{
            .challengeRequest = platform::json::requireString(json, "challengeRequest"),
            .loginHint = platform::json::optionalString(json, "loginHint"),
        };
    } catch (const platform::json::DecodingError&) {
        return std::nullopt;
    }
}

std::string LoopbackParameters::encode() const {
    platform::json::OrderedJson json = platform::json::OrderedJson::object();
    json["challengeRequest"] = challengeRequest;
    if (loginHint) {
        json["loginHint"] = *loginHint;
    }
    return json.dump();
}

std::optional<std::string> LoopbackParameters::challengeRequestOfBody(std::string_view body) {
    auto parameters = decode(body);
    if (!parameters) {
        return std::nullopt;
    }
    return std::move(parameters->challengeRequest);
}

}  // namespace quarnel
