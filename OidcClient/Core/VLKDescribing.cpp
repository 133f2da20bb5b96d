/*
 * Renders single values as text for descriptions, with one shared placeholder for those that are
 * absent.
 */
#include "OidcClient/Core/VLKDescribing.h"

#include <cstdio>

namespace velk::oidc::describing {

namespace {
constexpr const char* kNull = "(null)";
}

std::string identity(const void* object) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", object);
    return buffer;
}

std::string text(const std::optional<std::string>& value) {
    if (!value) return kNull;
    const std::string quoted = platform::json::write(platform::json::Json(*value));
    // Writing the value as a JSON string does the escaping; the outer quotes are then cut off, so
    // a"b is written as "a\"b" and returned as a\"b.
    return quoted.substr(1, quoted.size() - 2);
}

std::string url(const std::optional<platform::Url>& value) {
    return value ? value->string() : kNull;
}

std::string date(const std::optional<platform::Date>& value) {
    return value ? platform::iso8601::format(*value) : kNull;
}

std::string json(const platform::json::Json& value) {
    return platform::json::write(value);
}

}  // namespace velk::oidc::describing
