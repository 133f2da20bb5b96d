#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velk::sdk {

// The credential a request to the org carries, and its authorization scheme. The token texts are secrets:
// never log them.
class ServerAPIToken {
public:
    enum class Kind {
        authenticationToken,  // "TKWS": a token the device signs with an enrollment's key
        accessToken,          // "Bearer": the user's OAuth access token
        activationToken,      // "VTDT": an enrollment activation token
        none,                 // "Basic": no credential
    };

    static ServerAPIToken authenticationToken(std::string token) {
        return ServerAPIToken(Kind::authenticationToken, std::move(token));
    }
    static ServerAPIToken accessToken(std::string token) { return ServerAPIToken(Kind::accessToken, std::move(token)); }
    static ServerAPIToken activationToken(std::string token) {
        return ServerAPIToken(Kind::activationToken, std::move(token));
    }
    static ServerAPIToken none() { return ServerAPIToken(Kind::none, std::nullopt); }

    Kind kind() const { return kind_; }
    // The carried text; none for `none`.
    const std::optional<std::string>& token() const { return token_; }

    // "TKWS", "Bearer", "VTDT" or "Basic".
    static const char* authorizationScheme(Kind kind);
    // The "Authorization" value: the scheme, one blank and the token ("Basic " for none).
    std::string authorizationHeaderValue() const;

private:
    ServerAPIToken(Kind kind, std::optional<std::string> token) : kind_(kind), token_(std::move(token)) {}

    Kind kind_;
    std::optional<std::string> token_;
};

}  // namespace velk::sdk
