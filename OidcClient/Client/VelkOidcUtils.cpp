/*
 * Turns a configured scope text into the list of scopes for a request and makes sure that "openid"
 * is among them.
 */
#include "OidcClient/Client/VelkOidcUtils.h"

#include <algorithm>

#include "OidcClient/Core/VLKLog.h"

namespace velk::oidc {

std::vector<std::string> VelkOidcUtils::scopes(const std::optional<std::string>& from) {
    if (!from) return {};
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (auto space = from->find(' '); space != std::string::npos; space = from->find(' ', start)) {
        pieces.push_back(from->substr(start, space - start));
        start = space + 1;
    }
    // The rest after the last space, or the whole text without one: "a  b" gives "a", "", "b", and
    // then "openid" is added.
    pieces.push_back(from->substr(start));
    if (std::find(pieces.begin(), pieces.end(), "openid") != pieces.end()) return pieces;
    pieces.emplace_back("openid");
    log::write(platform::SystemLog::Priority::defaultPriority, "VelkOidcUtils",
               "WARNING: openID scope was not included. Adding 'openid' to request scopes.");
    return pieces;
}

}  // namespace velk::oidc
