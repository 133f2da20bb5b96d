#pragma once

#include <optional>
#include <string>

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "Platform/Url.h"

// Pieces of the core's printed descriptions, which go into log lines: each renders one value the same way
// everywhere, with outside text escaped.
namespace velk::oidc::describing {

// An object's identity, "0x…".
std::string identity(const void* object);
// Text with quotes, backslashes and control characters escaped as in JSON; "(null)" for no value.
std::string text(const std::optional<std::string>& value);
// A URL's text, or "(null)".
std::string url(const std::optional<platform::Url>& value);
// ISO 8601 UTC, or "(null)".
std::string date(const std::optional<platform::Date>& value);
// Compact JSON.
std::string json(const platform::json::Json& value);

}  // namespace velk::oidc::describing
