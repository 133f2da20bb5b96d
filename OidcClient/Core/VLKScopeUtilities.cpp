/*
 * Joins and splits scope text and tells which characters a scope may not contain.
 */
#include "OidcClient/Core/VLKScopeUtilities.h"

namespace velk::oidc {

bool VLKScopeUtilities::ScopeCharacterSet::contains(char32_t character) const {
    // The gaps between the ranges are the double quote and the backslash. Space, control
    // characters and everything above "~" fall outside too, so contains answers true for them.
    const bool allowed =
        character == U'!' || (character >= U'#' && character <= U'[') || (character >= U']' && character <= U'~');
    return !allowed;
}

std::string VLKScopeUtilities::scopesWithArray(const std::vector<std::string>& scopes) {
    std::string joined;
    for (std::size_t i = 0; i < scopes.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += scopes[i];
    }
    return joined;
}

std::vector<std::string> VLKScopeUtilities::scopesArrayWithString(std::string_view scopes) {
    std::vector<std::string> list;
    std::size_t start = 0;
    for (;;) {
        // "a b" finds the space at 1, adds "a" and restarts at 2. Empty text gives one empty
        // scope, not an empty list.
        const std::size_t space = scopes.find(' ', start);
        list.emplace_back(
            scopes.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) return list;
        start = space + 1;
    }
}

}  // namespace velk::oidc
