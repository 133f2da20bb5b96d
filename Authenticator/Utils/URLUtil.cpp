/*
 * Brings org URLs typed or received in different forms to one text, and cuts them down to the part
 * that identifies the org. Parsing goes through normalizeOrgURL first and then drops path, query
 * and fragment. The comparison has its own, weaker rule and does not normalise its arguments.
 */
#include "Authenticator/Utils/URLUtil.h"

#include <algorithm>
#include <cctype>

#include "Authenticator/Utils/Logger.h"

namespace quarnel {

namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr const char* kOrgURLLogEvent = "Parse Org URL";

// Takes unsigned char because std::isspace is undefined for negative values, which a plain char
// above 127 can be.
bool isWhitespaceOrNewline(unsigned char character) {
    return std::isspace(character) != 0;
}

std::string withHttpsPrefix(std::string text) {
    return text.starts_with(kHttps) ? text : std::string(kHttps) + text;
}

}  // namespace

std::optional<std::string> URLUtil::normalizeOrgURL(std::string_view url) {
    while (!url.empty() && isWhitespaceOrNewline(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && isWhitespaceOrNewline(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    std::string text(url);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    if (text.empty()) {
        return std::nullopt;
    }
    for (auto at = text.find(kHttp); at != std::string::npos; at = text.find(kHttp, at + kHttps.size())) {
        text.replace(at, kHttp.size(), kHttps);
    }
    return withHttpsPrefix(std::move(text));
}

std::optional<platform::Url> URLUtil::parseOrgURL(std::string_view url) {
    return parseOrgURL(url, *Logger::shared());
}

std::optional<platform::Url> URLUtil::parseOrgURL(std::string_view url, velk::logger::VelkLoggerProtocol& log) {
    const auto normalized = normalizeOrgURL(url);
    if (!normalized) {
        return std::nullopt;
    }
    auto components = platform::UrlComponents::fromString(*normalized);
    if (!components) {
        VELK_LOG_ERROR(&log, kOrgURLLogEvent, "Not able to convert to URL object " + std::string(url));
        return std::nullopt;
    }
    if (!components->host() || components->host()->empty()) {
        VELK_LOG_ERROR(&log, kOrgURLLogEvent, "Host not found in URL object " + std::string(url));
        return std::nullopt;
    }
    components->setPercentEncodedPath("");
    components->setPercentEncodedQuery(std::nullopt);
    components->setFragment(std::nullopt);
    auto result = components->url();
    if (!result) {
        VELK_LOG_ERROR(&log, kOrgURLLogEvent, "URLComponents nil after parsing " + std::string(url));
    }
    return result;
}

bool URLUtil::isSameOrgURL(std::string_view first, std::string_view second) {
    const auto canonical = [](std::string_view text) {
        if (text.ends_with('/')) text.remove_suffix(1);
        return withHttpsPrefix(std::string(text));
    };
    return canonical(first) == canonical(second);
}

}  // namespace quarnel
