#pragma once

#include <cstdint>
#include <optional>

namespace velk::sdk {

// The HTTP methods the SDK sends. (`delete` is a C++ keyword, hence `delete_`.)
enum class VelkHTTPMethod : std::int64_t { get = 0, post = 1, put = 2, delete_ = 3 };

// 0 to 3 give the cases; any other raw value gives none.
std::optional<VelkHTTPMethod> velkHTTPMethodFromRawValue(std::int64_t rawValue);
// "GET", "POST", "PUT", "DELETE".
const char* toString(VelkHTTPMethod method);

}  // namespace velk::sdk
