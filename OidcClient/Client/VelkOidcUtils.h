#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velk::oidc {

class VelkOidcUtils {
public:
    VelkOidcUtils() = delete;

    // The configured scope text split at every space (empty pieces kept), with "openid" appended, and a warning
    // logged, when no piece is exactly "openid". No text: no scopes.
    [[nodiscard]] static std::vector<std::string> scopes(const std::optional<std::string>& from);
};

}  // namespace velk::oidc
