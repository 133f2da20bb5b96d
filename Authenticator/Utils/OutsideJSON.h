#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/Bytes.h"
#include "Platform/Json.h"

namespace quarnel {

// JSON that came from outside (an org's document, a token's payload): nested at most kMaximumNesting deep, since
// copying and comparing a value recurse once per level, then parsed. Throws platform::json::DecodingError.
inline constexpr std::size_t kMaximumOutsideJSONNesting = 64;
platform::json::Json parseOutsideJSON(std::string_view text);
platform::json::Json parseOutsideJSON(const platform::Bytes& bytes);

}  // namespace quarnel
