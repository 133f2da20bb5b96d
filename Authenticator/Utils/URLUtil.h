#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Url.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// The one rule by which org URLs are written and compared. Stored records, token issuers and audiences are
// matched on the texts these functions make, so the rules are kept exactly, quirks included.
class URLUtil {
public:
    URLUtil() = delete;

    // Trimmed, lower-cased, every "http://" made "https://", and "https://" put in front when it does not
    // begin so. Blank text gives none.
    static std::optional<std::string> normalizeOrgURL(std::string_view url);

    // The normalised URL with only scheme, user information, host and port. None, logged under
    // "Parse Org URL" through the given logger (the shared one by default), when it is no URL or has no host.
    static std::optional<platform::Url> parseOrgURL(std::string_view url);
    static std::optional<platform::Url> parseOrgURL(std::string_view url, velk::logger::VelkLoggerProtocol& log);

    // Equal after removing one trailing "/" and putting "https://" in front of a text that does not begin
    // with it; letter case counts.
    static bool isSameOrgURL(std::string_view first, std::string_view second);
};

}  // namespace quarnel
