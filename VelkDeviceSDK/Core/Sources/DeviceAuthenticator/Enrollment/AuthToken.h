#pragma once

#include <string>
#include <utility>

namespace velk::sdk {

// A credential for pulling pending challenges: an access token sent with the "Bearer" scheme.
// It is a secret: never log it.
class AuthToken {
public:
    enum class Kind { bearer };

    static AuthToken bearer(std::string accessToken) { return AuthToken(std::move(accessToken)); }

    Kind kind() const { return Kind::bearer; }
    const std::string& token() const { return token_; }

private:
    explicit AuthToken(std::string token) : token_(std::move(token)) {}

    std::string token_;
};

}  // namespace velk::sdk
