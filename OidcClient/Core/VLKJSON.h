#pragma once

#include <optional>

#include "Platform/Bytes.h"
#include "Platform/Json.h"
#include "Platform/Result.h"

// Reading the JSON that servers and tokens send the core.
namespace velk::oidc::json {

// Strict parsing: the top level must be an object or a list, the text UTF-8, and nesting at most 256 levels
// deep (deeper documents are refused before they are parsed, so nothing recurses on them later). Failure: the
// general-domain error -7 with the parser's account as description and as underlying error.
[[nodiscard]] platform::Result<platform::json::Json> parseObjectOrList(const platform::Bytes& data);

}  // namespace velk::oidc::json
