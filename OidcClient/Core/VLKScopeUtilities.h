#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::oidc {

// Conversions between a list of scopes and the space-separated scope text of OAuth.
class VLKScopeUtilities {
public:
    VLKScopeUtilities() = delete;

    // The characters that may not stand in a scope token (RFC 6749 section 3.3): everything but "!", "#" to "["
    // and "]" to "~".
    class ScopeCharacterSet {
    public:
        [[nodiscard]] bool contains(char32_t character) const;
    };

    // The scopes joined with one space.
    [[nodiscard]] static std::string scopesWithArray(const std::vector<std::string>& scopes);
    // The text split at every single space: two spaces in a row give an empty scope between them.
    [[nodiscard]] static std::vector<std::string> scopesArrayWithString(std::string_view scopes);
    [[nodiscard]] static ScopeCharacterSet disallowedScopeCharacters() { return {}; }
};

}  // namespace velk::oidc
